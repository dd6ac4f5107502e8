package vatix.jvmtest;

import com.norq.sysmgt.tesk.VorelAgent.Accumulator;
import com.norq.sysmgt.tesk.VorelAgent.AgentEvents;
import com.norq.sysmgt.tesk.VorelAgent.monitor.AgentRunner;
import com.norq.sysmgt.tesk.VorelAgent.VorelSubagent;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Random;
import java.util.concurrent.atomic.AtomicLong;

/** The trend viewer's five natives against a running agent. */
public class ViewerTest extends JvmTest {
    private final VorelSubagent viewer = new VorelSubagent();

    private static final String LABEL_TRUE =
        "limit(x) = 1.000000e+02\n set label '@ 1000, 12.50 hours to exhaustion, hinge regression, notif level=80.00'"
        + " at graph .1,.5\nshow label\nplot '../data/Swap_TotalBMPRD.gnp' with lines, '../data/Swap_TotalBMSMP.gnp'"
        + " with linespoints, limit(x)";

    /** The file-safe form of an instance name, as the trend files are named. */
    static String clean(String instance) {
        StringBuilder b = new StringBuilder();
        for (char c : instance.toCharArray()) b.append("/: *?\"><|".indexOf(c) >= 0 ? '_' : c);
        return b.toString();
    }

    static String declaration(String object, String instance, String counter, String name) {
        return "BeginResourceInput\n FindObject (" + object + ")\n FindInstance (" + instance + ")\n FindCounter ("
            + counter + ")\n WindowSize 24.\n NameIs (" + name + ")\n AnalyticalMethod 1\n UpperLimitAbs 100.\n"
            + " UpperLimitCalc 0.\n LowerLimitAbs -1.\n LowerLimitCalc -1.\n CulpritMarker (none)\nEndResourceInput\n";
    }

    /** Declares swap and file handles, and with disks the file-system family. */
    void writeDeclarations(boolean disks) throws Exception {
        String text = "BeginResourceDeclaration\n"
            + declaration("PercentSwapSpaceUsed", "_Total", "Pct", "Swap")
            + declaration("PercentFileDescriptorsUsed", "_Total", "Pct", "Handles")
            + (disks ? declaration("LogicalDisk", "_Total", "PercentFreeSpaceUsed", "Disk") : "")
            + "EndResourceDeclaration\n";
        write("data/res.txt", text);
    }

    /** What one call of trendViewerLockAndGetTimeStampLabel gave. */
    static final class Label {
        int rc;
        final Accumulator ints = new Accumulator(), texts = new Accumulator(), floats = new Accumulator();

        boolean appendedNothing() {
            return ints.ints().isEmpty() && texts.texts().isEmpty() && floats.floats().isEmpty();
        }

        @Override
        public String toString() {
            return rc + " " + ints.ints() + " " + texts.texts() + " " + floats.floats();
        }
    }

    Label label(String name, String instance) {
        Label l = new Label();
        l.rc = viewer.trendViewerLockAndGetTimeStampLabel(name, instance, l.ints, l.texts, l.floats);
        return l;
    }

    void checkAllNoResources(String when) {
        Accumulator acc = new Accumulator();
        checkEquals(1, viewer.trendViewerGetDescriptors(acc), "descriptors " + when);
        Label l = label("Swap", "_Total");
        checkEquals(1, l.rc, "label " + when);
        checkEquals(1, viewer.trendViewerGetLimit("Swap", "_Total", acc), "limit " + when);
        checkEquals(1, viewer.trendViewerGetXYPairs("Swap", "_Total", "PRD", acc), "points " + when);
        check(acc.texts().isEmpty() && acc.ints().isEmpty() && l.appendedNothing(), "nothing appended " + when);
    }

    /** Before the agent has read its declarations and after it ended, every query answers 1. */
    public void noResourcesOutsideARun() throws Exception {
        checkAllNoResources("before the first run");
        writeDeclarations(false);
        startAgent(writeConfig(3600 * 1000));
        awaitCycle(10000);
        Accumulator acc = new Accumulator();
        checkEquals(0, viewer.trendViewerGetDescriptors(acc), "descriptors while running");
        checkEquals(List.of("Swap", "_Total", "Handles", "_Total"), acc.texts(), "descriptors in RID order");
        checkEquals(0, stopAgent(10000), "research_main's result");
        checkAllNoResources("after the run");
    }

    /** One chart in the calling order of the host, and the label defaults. */
    public void readsAChart() throws Exception {
        writeDeclarations(false);
        startAgent(writeConfig(3600 * 1000));
        awaitCycle(10000);
        // The agent sleeps for an hour after its first cycle; these files
        // are the only trend files it has.
        write("data/Swap_TotalBM.ini", LABEL_TRUE);
        write("data/Swap_TotalBMPRD.gnp", "0.000000 12.500000 \n60.000000 13.000000 \n120.000000 99.900000 \n");
        write("data/Handles_TotalBM.ini", "limit(x) = -2.5\nplot 'x' with lines, limit(x)");

        Label l = label("Swap", "_Total");
        checkEquals(0, l.rc, "label " + l);
        checkEquals(List.of(1000), l.ints.ints(), "time stamp");
        checkEquals(List.of("Algorithm: hinge regression.      12.50 hours to exhaustion."), l.texts.texts(), "label");
        checkEquals(List.of(80.0f), l.floats.floats(), "level");
        Accumulator limit = new Accumulator();
        checkEquals(0, viewer.trendViewerGetLimit("Swap", "_Total", limit), "limit");
        checkEquals(List.of(100), limit.ints(), "limit appended");
        Accumulator points = new Accumulator();
        checkEquals(6, viewer.trendViewerGetXYPairs("Swap", "_Total", "PRD", points), "predicted points");
        checkEquals(List.of("0.000000", "12.500000", "60.000000", "13.000000", "120.000000", "99.900000"),
                    points.texts(), "predicted points in file order");
        Accumulator samples = new Accumulator();
        checkEquals(3, viewer.trendViewerGetXYPairs("Swap", "_Total", "SMP", samples), "missing sample file");
        checkEquals(List.of(), samples.texts(), "nothing appended for a missing file");
        checkEquals(0, viewer.trendViewerUnlockFiles(), "unlock");

        l = label("Handles", "_Total");
        checkEquals(0, l.rc, "label without a label line");
        checkEquals(List.of(-1), l.ints.ints(), "default time stamp");
        checkEquals(List.of("Unknown hours to exhaustion."), l.texts.texts(), "default label");
        checkEquals(List.of(-2.0f), l.floats.floats(), "default level");
        limit = new Accumulator();
        checkEquals(0, viewer.trendViewerGetLimit("Handles", "_Total", limit), "limit");
        checkEquals(List.of(-2), limit.ints(), "-2.5 truncated toward zero");
        checkEquals(0, viewer.trendViewerUnlockFiles(), "unlock");

        l = label("Nothing", "_Total");
        checkEquals(3, l.rc, "label of a resource without trend files");
        check(l.appendedNothing(), "nothing appended: " + l);
        Accumulator none = new Accumulator();
        checkEquals(3, viewer.trendViewerGetLimit("Nothing", "_Total", none), "limit without BM.ini");
        check(none.ints().isEmpty(), "no limit appended");
        checkEquals(0, viewer.trendViewerUnlockFiles(), "the lock was held after 3");
        checkEquals(0, stopAgent(10000), "research_main's result");
    }

    /** A viewer holding the lock keeps a second viewer out for three seconds, with nothing appended. */
    public void busyLockGivesFive() throws Exception {
        writeDeclarations(false);
        startAgent(writeConfig(3600 * 1000));
        awaitCycle(10000);
        write("data/Swap_TotalBM.ini", LABEL_TRUE);
        checkEquals(0, label("Swap", "_Total").rc, "first viewer takes the lock");
        Label[] second = new Label[1];
        long started = System.nanoTime();
        Thread other = new Thread(() -> second[0] = label("Swap", "_Total"));
        other.start();
        other.join(60000);
        long waitedMillis = (System.nanoTime() - started) / 1_000_000L;
        checkEquals(5, second[0].rc, "second viewer while the lock is held");
        check(second[0].appendedNothing(), "nothing appended: " + second[0]);
        check(waitedMillis >= 2900, "the second viewer tried for three seconds, not " + waitedMillis + " ms");
        checkEquals(0, viewer.trendViewerUnlockFiles(), "unlock");
        checkEquals(0, label("Swap", "_Total").rc, "free again");
        checkEquals(0, viewer.trendViewerUnlockFiles(), "unlock");
        checkEquals(0, stopAgent(10000), "research_main's result");
    }

    /** Cycles so far: one archive line each (the debug log is replaced at every accepted event). */
    private int cyclesLogged() throws Exception {
        String text = read(data.resolve("arch.dat"));
        int n = 0;
        for (int at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) n++;
        return n;
    }

    /** A viewer that keeps the lock delays each prediction pass by three seconds but does not stop the cycle. */
    public void agentProceedsWhileAViewerHoldsTheLock() throws Exception {
        writeDeclarations(false);
        write("conf/AutoConfig.ini",
              "../data/ arch.dat ../data/scratch.txt analysis.log ../data/res.txt 1000 24 168 10 0 0\n");
        startAgent("../conf/AutoConfig.ini");
        awaitCycle(10000);
        write("data/Swap_TotalBM.ini", LABEL_TRUE);
        // The agent holds the lock for its prediction passes; a viewer gets
        // it between them (within its three seconds of tries, as a rule).
        Label l = label("Swap", "_Total");
        for (int attempt = 0; attempt < 3 && l.rc == 5; attempt++) l = label("Swap", "_Total");
        checkEquals(0, l.rc, "the viewer takes the lock");
        long held = System.nanoTime();
        int before = cyclesLogged();
        waitFor("two more cycles while the lock is held", 60000, () -> {
            try {
                return cyclesLogged() >= before + 2;
            } catch (Exception e) {
                return false;
            }
        });
        long millis = (System.nanoTime() - held) / 1_000_000L;
        check(millis >= 2900, "a cycle waited three seconds for the lock, not " + millis + " ms");
        checkEquals(0, viewer.trendViewerUnlockFiles(), "unlock");
        checkEquals(0, stopAgent(20000), "research_main's result");
    }

    /**
     * Once the host asked the agent to stop, the lock is refused with 2 while
     * the agent finishes its cycle and its sleep; the resources are still listed.
     */
    public void stoppingAgentRefusesTheLock() throws Exception {
        writeDeclarations(false);
        write("data/Swap_TotalBM.ini", LABEL_TRUE);
        // The start-up's "Improper Arguments" event (argc 3) asks for the
        // stop from another thread, so the stop comes during the work.
        hostEvents.setHandler(event -> {
            Thread stopper = new Thread(() -> new VorelSubagent().javaThreadSyncPleaseStop());
            stopper.start();
            try {
                stopper.join();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            return true;
        });
        startAgent(new AgentEvents(), 3, "VorelAgent", writeConfig(2500));
        awaitCycle(10000);
        Label l = label("Swap", "_Total");
        checkEquals(2, l.rc, "label while the agent is stopping");
        check(l.appendedNothing(), "nothing appended: " + l);
        Accumulator acc = new Accumulator();
        checkEquals(0, viewer.trendViewerGetDescriptors(acc), "descriptors while stopping");
        checkEquals(4, acc.texts().size(), "both resources listed: " + acc.texts());
        checkEquals(0, awaitResult(10000), "research_main's result");
    }

    /** An accumulator whose method throws. */
    public static class ThrowingAccumulator {
        int calls;

        public void AppendCompUnicode(String text) {
            calls++;
            throw new IllegalStateException("refused " + text);
        }

        public void AppendInt(int value) { calls++; }

        public void AppendFloat(float value) { calls++; }
    }

    /**
     * Texts that would leave the data directory, null texts and accumulators
     * that lack methods or throw: no crash, no JNI warning, and the lock is
     * held exactly when the result says so.
     */
    public void unsafeOrBrokenArguments() throws Exception {
        writeDeclarations(false);
        startAgent(writeConfig(3600 * 1000));
        awaitCycle(10000);
        write("data/Swap_TotalBM.ini", LABEL_TRUE);
        write("Swap_TotalBM.ini", LABEL_TRUE);  // one directory above the data directory

        for (String[] args : new String[][] {{"../Swap", "_Total"}, {null, "_Total"}, {"Swap", null}}) {
            Label l = label(args[0], args[1]);
            checkEquals(3, l.rc, "label of " + args[0] + " " + args[1]);
            check(l.appendedNothing(), "nothing appended: " + l);
            checkEquals(0, viewer.trendViewerUnlockFiles(), "a result of 3 leaves the lock held");
            Accumulator acc = new Accumulator();
            checkEquals(3, viewer.trendViewerGetLimit(args[0], args[1], acc), "limit of " + args[0] + " " + args[1]);
            check(acc.ints().isEmpty(), "no limit appended");
        }
        Accumulator acc = new Accumulator();
        checkEquals(3, viewer.trendViewerGetXYPairs("Swap", "_Total", null, acc), "no series");
        checkEquals(3, viewer.trendViewerGetXYPairs("Swap", "_Total", "/../../PRD", acc), "series with a slash");
        check(acc.texts().isEmpty(), "no points appended");
        checkEquals(1, viewer.trendViewerGetDescriptors(null), "no accumulator");

        try {
            viewer.trendViewerGetDescriptors(new Object());
            throw new AssertionError("an accumulator without AppendCompUnicode raised nothing");
        } catch (NoSuchMethodError expected) {
            // the failed lookup reaches the host; nothing was called
        }
        try {
            viewer.trendViewerLockAndGetTimeStampLabel("Swap", "_Total", new Object(), new Accumulator(),
                                                       new Accumulator());
            throw new AssertionError("an int accumulator without AppendInt raised nothing");
        } catch (NoSuchMethodError expected) {
            // looked up before the lock is taken, so the lock stays free
        }
        long started = System.nanoTime();
        checkEquals(0, label("Swap", "_Total").rc, "the lock is free after the failed lookup");
        check(System.nanoTime() - started < 900_000_000L, "taken at the first attempt");
        checkEquals(0, viewer.trendViewerUnlockFiles(), "unlock");

        ThrowingAccumulator thrower = new ThrowingAccumulator();
        try {
            viewer.trendViewerGetDescriptors(thrower);
            throw new AssertionError("the accumulator's exception did not reach the host");
        } catch (IllegalStateException expected) {
            checkEquals(1, thrower.calls, "no call after the exception");
        }
        thrower = new ThrowingAccumulator();
        try {
            viewer.trendViewerLockAndGetTimeStampLabel("Swap", "_Total", thrower, thrower, thrower);
            throw new AssertionError("the accumulator's exception did not reach the host");
        } catch (IllegalStateException expected) {
            checkEquals(2, thrower.calls, "AppendInt, then the throwing AppendCompUnicode, and no AppendFloat");
        }
        checkEquals(0, viewer.trendViewerUnlockFiles(), "the lock was taken before the appends");
        checkEquals(0, stopAgent(10000), "research_main's result");
    }

    // ---- several viewers against an agent that discovers and retires disks ----

    private final AtomicLong failures = new AtomicLong();
    private final AtomicLong chartsRead = new AtomicLong();
    private final AtomicLong listsRead = new AtomicLong();
    private final List<String> problems = Collections.synchronizedList(new ArrayList<>());
    private volatile boolean viewing = true;

    private void problem(String text) {
        failures.incrementAndGet();
        if (problems.size() < 20) problems.add(text);
    }

    /** One chart in the host's calling order, checking every status and what came with it. */
    private void viewChart(String name, String instance) {
        Label l = label(name, instance);
        switch (l.rc) {
            case 1: case 2: case 5:
                if (!l.appendedNothing()) problem("appended with " + l);
                return;
            case 3:
                if (!l.appendedNothing()) problem("appended with " + l);
                break;
            case 0:
                if (l.ints.ints().size() != 1 || l.texts.texts().size() != 1 || l.floats.floats().size() != 1)
                    problem("label " + l);
                else if (!l.texts.texts().get(0).startsWith("Algorithm: ")
                         && !l.texts.texts().get(0).equals("Unknown hours to exhaustion."))
                    problem("label text " + l);
                Accumulator limit = new Accumulator();
                int rc = viewer.trendViewerGetLimit(name, instance, limit);
                if (!(rc == 0 && limit.ints().size() == 1) && !((rc == 1 || rc == 3) && limit.ints().isEmpty()))
                    problem("limit " + rc + " " + limit.ints());
                for (String series : new String[] {"PRD", "SMP"}) {
                    Accumulator points = new Accumulator();
                    int n = viewer.trendViewerGetXYPairs(name, instance, series, points);
                    int got = points.texts().size();
                    if (!(n == got && n % 2 == 0) && !((n == 1 || n == 3) && got == 0))
                        problem("points " + series + " " + n + " with " + got + " texts");
                }
                chartsRead.incrementAndGet();
                break;
            default:
                problem("label status " + l);
                return;
        }
        int unlocked = viewer.trendViewerUnlockFiles();
        if (unlocked != 0) problem("unlock " + unlocked);
    }

    private void viewLoop(long seed) {
        Random random = new Random(seed);
        while (viewing) {
            Accumulator acc = new Accumulator();
            int rc = viewer.trendViewerGetDescriptors(acc);
            List<String> texts = acc.texts();
            if (rc == 0) {
                listsRead.incrementAndGet();
                if (texts.isEmpty() || texts.size() % 2 != 0) problem("descriptors " + texts);
                else {
                    int i = random.nextInt(texts.size() / 2);
                    viewChart(texts.get(2 * i), clean(texts.get(2 * i + 1)));
                }
            } else if (rc != 1 || !texts.isEmpty()) {
                problem("descriptors status " + rc + " with " + texts);
            }
            try {
                Thread.sleep(5);
            } catch (InterruptedException e) {
                return;
            }
        }
    }

    /**
     * Four viewers call all five natives in a loop while the agent discovers
     * a new file system and retires it again in every cycle (a df whose
     * rows change, first on PATH), and the agent is stopped and started
     * three times.
     */
    public void stressWithDiscoveryAndRestarts() throws Exception {
        String df = System.getenv("PATH").split(":")[0] + "/df";
        check(Files.isExecutable(Path.of(df)) && read(Path.of(df)).contains("vatix-gone"),
              "the changing df is first on PATH: " + df);
        writeDeclarations(true);
        // The configuration lies in a directory of its own, apart from the
        // data directory whose trend files the agent removes at start and stop.
        write("conf/AutoConfig.ini",
              "../data/ arch.dat ../data/scratch.txt analysis.log ../data/res.txt 500 24 168 10 0 0\n");
        String config = "../conf/AutoConfig.ini";
        List<Thread> viewers = new ArrayList<>();
        for (int i = 0; i < 4; i++) {
            long seed = i;
            Thread t = new Thread(() -> viewLoop(seed), "viewer-" + i);
            viewers.add(t);
            t.start();
        }
        long countBefore = 0;
        for (int run = 0; run < 3; run++) {
            AgentRunner runner = startAgent(config);
            awaitCycle(10000);
            // A chart the agent itself has no data for yet, written under
            // the lock so that no viewer reads it half written.
            Label l = label("Swap", "_Total");
            if (l.rc == 0 || l.rc == 3) {
                write("data/Swap_TotalBM.ini", LABEL_TRUE);
                write("data/Swap_TotalBMPRD.gnp", "0.000000 1.000000 \n60.000000 2.000000 \n");
                viewer.trendViewerUnlockFiles();
            }
            // The viewers meet several cycles of this run and read its charts.
            long enough = countBefore + 3;
            long charts = chartsRead.get();
            long lists = listsRead.get();
            waitFor("more than three df calls, a chart and a list read in run " + run, 60000,
                    () -> dfCalls() > enough && chartsRead.get() > charts && listsRead.get() > lists);
            checkEquals(0, stopAgent(20000), "research_main's result in run " + run);
            check(runner.failure() == null, "research_main threw in run " + run);
            long count = dfCalls();
            check(count > countBefore + 3, "df ran during run " + run + ": " + count);
            countBefore = count;
        }
        viewing = false;
        for (Thread t : viewers) t.join(20000);
        for (Thread t : viewers) check(!t.isAlive(), "viewer " + t.getName() + " ended");

        System.out.println("charts " + chartsRead + ", lists " + listsRead + ", df calls " + countBefore);
        checkEquals(0L, failures.get(), "invalid answers " + problems);
        check(chartsRead.get() > 0 && listsRead.get() > 0, "the viewers read charts and lists");
        String scratchPad = read(data.resolve("scratch.txt"));
        checkContains(scratchPad, "vatix-gone-", "discovered file systems recorded");
        for (AgentEvents.Event e : events())
            check(e.kind != AgentEvents.Kind.FATAL, "no fatal event in the last run: " + e);
    }

    /** The calls of the changing df so far (0 before the first, or while it writes the count). */
    private long dfCalls() {
        try {
            return Files.size(tempdata.resolve("fakedf.calls"));
        } catch (IOException e) {
            return 0;
        }
    }

    public static void main(String[] args) { JvmTest.main(new ViewerTest(), args); }
}
