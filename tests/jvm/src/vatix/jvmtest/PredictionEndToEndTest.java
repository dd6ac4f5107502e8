package vatix.jvmtest;

import com.norq.sysmgt.tesk.VorelAgent.Accumulator;
import com.norq.sysmgt.tesk.VorelAgent.AgentEvents;
import com.norq.sysmgt.tesk.VorelAgent.VorelSubagent;

import java.io.BufferedReader;
import java.io.FileInputStream;
import java.io.IOException;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.file.Files;
import java.nio.file.StandardOpenOption;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * The whole road of a sample to an exhaustion event, on this machine: the
 * agent samples "PercentFileDescriptorsUsed" once a second against a limit a
 * few thousand handles above the present use, while this JVM opens handles
 * at a steady rate.
 */
public class PredictionEndToEndTest extends JvmTest {
    private static final String NAME = "PercentFileDescriptorsUsed";
    private static final String INSTANCE = "_Total";
    /** Handles opened per second, and the limit's distance above the present use. */
    private static final int RATE = 15;
    private static final int HEADROOM = 3500;

    private static long allocatedHandles() throws IOException {
        String line;
        try (BufferedReader in = Files.newBufferedReader(Paths.get("/proc/sys/fs/file-nr"))) {
            line = in.readLine();
        }
        String[] fields = line == null ? new String[0] : line.trim().split("\\s+");
        check(fields.length == 3, "/proc/sys/fs/file-nr: " + line);
        return Long.parseLong(fields[0]) - Long.parseLong(fields[1]);
    }

    /** Opens RATE handles a second until stopped; closes them all at the end. */
    private static final class Leaker extends Thread {
        final List<FileInputStream> open = new ArrayList<>();
        volatile boolean running = true;

        Leaker() {
            super("leaker");
            setDaemon(true);
        }

        @Override
        public void run() {
            long start = System.nanoTime();
            try {
                while (running) {
                    long due = (System.nanoTime() - start) * RATE / 1_000_000_000L;
                    synchronized (open) {
                        while (open.size() < due) open.add(new FileInputStream("/dev/null"));
                    }
                    Thread.sleep(20);
                }
            } catch (IOException | InterruptedException e) {
                System.out.println("leaker stopped: " + e);
            }
        }

        int count() {
            synchronized (open) {
                return open.size();
            }
        }

        void closeAll() throws Exception {
            running = false;
            join(5000);
            synchronized (open) {
                for (FileInputStream in : open) in.close();
                open.clear();
            }
        }
    }

    /** The text the agent gives a duration in seconds: days, hours, minutes, seconds. */
    private static String days(double seconds) {
        int d = (int) (seconds / 86400.0);
        int rest = (int) (seconds - d * 86400.0);
        int h = rest / 3600;
        rest -= h * 3600;
        int m = rest / 60;
        return d + " day(s) " + h + " hr(s) " + m + " min(s) and " + (rest - m * 60) + " sec(s)";
    }

    public void fileHandleLeak() throws Exception {
        // The file table is the whole machine's: a second copy of this test
        // running at the same time (another build tree) would leak into this
        // one's samples and then drop them all at its end. Copies take turns.
        try (FileChannel lockFile = FileChannel.open(Paths.get("/tmp/vatix-file-handle-leak-test.lock"),
                                                     StandardOpenOption.CREATE, StandardOpenOption.WRITE)) {
            FileLock turn = lockFile.lock();
            try {
                runLeak();
            } finally {
                turn.release();
            }
        }
    }

    private void runLeak() throws Exception {
        long limit = allocatedHandles() + HEADROOM;
        write("data/res.txt", "BeginResourceDeclaration\n"
            + "BeginResourceInput\n\tFindObject (" + NAME + ")\n\tFindInstance (" + INSTANCE + ")\n"
            + "\tFindCounter (None)\n\tWindowSize -1.\n\tNameIs (" + NAME + ")\n"
            + "\tAnalyticalMethod 1\n\tUpperLimitAbs " + limit + ".0\n\tUpperLimitCalc 0.0\n"
            + "\tLowerLimitAbs 0.0\n\tLowerLimitCalc 0.0\n\tCulpritMarker ()\n"
            + "EndResourceInput\n\nEndResourceDeclaration\n");
        // one-second samples, an alert horizon of 0 to 1 hour, windows of 0.1 hour (360 samples)
        String config = writeConfig("../data/ arch.dat ../data/scratch.txt analysis.log ../data/res.txt 1000 0 1 10 0 0\n");
        final List<AgentEvents.Event> exhaustion = new ArrayList<>();
        // The debug log as it stands when a fatal event arrives (taking the
        // event moves the log to the saved event log right after).
        final List<String> logAtFatal = new ArrayList<>();
        hostEvents.setHandler(event -> {
            synchronized (exhaustion) {
                if (event.kind == AgentEvents.Kind.EXHAUSTION) exhaustion.add(event);
                if (event.kind == AgentEvents.Kind.FATAL) {
                    try {
                        logAtFatal.add(read(debugLog));
                    } catch (IOException e) {
                        logAtFatal.add("unreadable: " + e);
                    }
                }
            }
            return true;
        });
        Leaker leaker = new Leaker();
        startAgent(new AgentEvents(), 2, "VorelAgent", config);
        awaitCycle(10000);
        leaker.start();

        // 200 samples make the first model; the level is reached some cycles later.
        waitFor("an exhaustion event", 480_000, () -> {
            synchronized (exhaustion) {
                return !exhaustion.isEmpty();
            }
        });
        int leaked = leaker.count();
        AgentEvents.Event event;
        synchronized (exhaustion) {
            event = exhaustion.get(0);
        }
        for (AgentEvents.Event e : events())
            check(e.kind != AgentEvents.Kind.FATAL, "no fatal event before the exhaustion: " + e);

        // The event: its text, seconds, names and culprits.
        checkEquals(NAME, event.name, "resource name");
        checkEquals(INSTANCE, event.instance, "instance name");
        check(event.seconds > 0 && event.seconds <= 3600, "seconds to exhaustion within the horizon: " + event.seconds);
        checkEquals(days(event.seconds), event.text, "time to exhaustion as text");
        long pid = ProcessHandle.current().pid();
        check(event.culprit != null, "a culprit text");
        Matcher item = Pattern.compile(" java\\(" + pid + "\\)(\\d+)").matcher(event.culprit);
        check(item.find(), "this JVM among the top consumers of descriptors: " + event.culprit);
        int counted = Integer.parseInt(item.group(1));
        check(counted >= leaked / 2 && counted < leaked + 4096, "its descriptors counted (" + counted + ", "
            + leaked + " leaked)");

        // The debug log up to the event was saved with it: the onset came first, in an earlier cycle.
        String saved = read(eventLog);
        int onset = saved.indexOf("Onset of exhaustion detected, setting notification level to ");
        check(onset >= 0, "the onset in the saved event log");
        int pending = saved.indexOf("Exhaustion notification pending, prediction is TRUE, will fire event at level ", onset);
        check(pending > onset, "a pending cycle after the onset");
        checkContains(saved.substring(pending), "exhaustion imminent\n", "saved event log");
        checkContains(saved, "EXHAUSTION will occur within " + event.text + "\tfrom ", "saved event log");
        checkContains(read(debugLog), "VorelAgent.log.event saved. Opening new log file.\n", "new debug log");

        // The culprit report names the same process.
        checkContains(read(data.resolve(NAME + ".cul")), "\t(java) \tPID " + pid + " \t#FDs ", "culprit report");

        // The trend files, through the viewer's own queries while the agent runs.
        VorelSubagent viewer = new VorelSubagent();
        Accumulator ints = new Accumulator(), texts = new Accumulator(), floats = new Accumulator();
        checkEquals(0, viewer.trendViewerLockAndGetTimeStampLabel(NAME, INSTANCE, ints, texts, floats), "label");
        checkEquals(0, viewer.trendViewerUnlockFiles(), "unlock");
        String label = texts.texts().get(0);
        check(label.matches("Algorithm: [a-z0-9 -]+[.]      \\d+[.]\\d\\d hours to exhaustion[.]"), "label: " + label);
        check(ints.ints().get(0) > 1_600_000_000, "time stamp: " + ints.ints());
        float level = floats.floats().get(0);
        // halfway from the newest sample at the onset to 100; other processes of the machine may have
        // taken the system's use past the limit by then
        check(level >= 50, "notification level: " + level);
        Accumulator limitInts = new Accumulator();
        checkEquals(0, viewer.trendViewerGetLimit(NAME, INSTANCE, limitInts), "limit");
        checkEquals(List.of(100), limitInts.ints(), "limit");
        Accumulator prd = new Accumulator(), smp = new Accumulator();
        checkEquals(400, viewer.trendViewerGetXYPairs(NAME, INSTANCE, "PRD", prd), "predicted points");
        int samples = viewer.trendViewerGetXYPairs(NAME, INSTANCE, "SMP", smp);
        check(samples >= 400 && samples <= 720 && samples % 2 == 0, "sample points: " + samples);
        checkEquals("0.000000", smp.texts().get(0), "first sample time");
        for (int i = 1; i < prd.texts().size(); i += 2) {
            double value = Double.parseDouble(prd.texts().get(i));
            check(value >= 0 && value <= 100, "predicted value clipped to the scale: " + value);
        }
        String ini = read(data.resolve(NAME + INSTANCE + "BM.ini"));
        check(ini.matches("limit\\(x\\) = 1[.]000000e\\+02\n set label '@ \\d+, \\d+[.]\\d\\d hours to exhaustion, "
            + "[a-z0-9 -]+, notif level=\\d+[.]\\d\\d' at graph [.]1,[.]5\nshow label\nplot '[.][.]/data/" + NAME
            + INSTANCE + "BMPRD[.]gnp' with lines, '[.][.]/data/" + NAME + INSTANCE
            + "BMSMP[.]gnp' with linespoints, limit\\(x\\)"), "BM.ini: " + ini);

        // A point file that cannot be written: logged, and its fatal event reaches the host.
        // (replaced by a directory under the trend-file lock, so the agent is not writing it meanwhile)
        Accumulator ignored = new Accumulator();
        checkEquals(0, viewer.trendViewerLockAndGetTimeStampLabel(NAME, INSTANCE, ignored, ignored, ignored), "lock");
        Files.delete(data.resolve(NAME + INSTANCE + "BMPRD.gnp"));
        Files.createDirectory(data.resolve(NAME + INSTANCE + "BMPRD.gnp"));
        checkEquals(0, viewer.trendViewerUnlockFiles(), "unlock");
        final String fatal = "Cannot Open BMPRD.gnp File for Writing";
        waitFor("the fatal event of an unwritable point file", 20_000, () -> {
            // The host records an event before its handler runs: wait for both.
            synchronized (exhaustion) {
                if (logAtFatal.isEmpty()) return false;
            }
            for (AgentEvents.Event e : events())
                if (e.kind == AgentEvents.Kind.FATAL && fatal.equals(e.name)) return true;
            return false;
        });
        synchronized (exhaustion) {
            checkContains(logAtFatal.get(logAtFatal.size() - 1),
                          "Error opening result file ../data/" + NAME + INSTANCE + "BMPRD.gnp.\n", "debug log");
        }

        leaker.closeAll();
        checkEquals(0, stopAgent(20000), "research_main's result");
    }

    public static void main(String[] args) { JvmTest.main(new PredictionEndToEndTest(), args); }
}
