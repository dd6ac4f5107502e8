package vatix.jvmtest;

import com.norq.sysmgt.tesk.VorelAgent.AgentEvents;

import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.List;

/**
 * The agent in a real JVM with a df that misbehaves. The JVM's PATH is the
 * scratch directory's bin/ alone (run with SCRATCH_PATH), where the test
 * puts a fake df whose behaviour it sets through tempdata/fakedf.mode:
 * "ok" prints one file system mounted on "/", "sleep" sleeps for ever,
 * "half" prints half a row and hangs, "child" prints a capture and leaves a
 * child that holds its output open, "setsid" hangs after starting a child in
 * a session of its own. Each cycle still ends, the log says what happened,
 * and no df, child of df or zombie is left.
 */
public class DfCaptureTest extends JvmTest {
    private static final String DECLARATIONS = "BeginResourceDeclaration\n"
        + "BeginResourceInput\nFindObject (LogicalDisk)\nFindInstance (_Total)\nFindCounter (PercentFreeSpaceUsed)\n"
        + "WindowSize 1.0\nNameIs (Disk)\nAnalyticalMethod 0\nUpperLimitAbs 0\nUpperLimitCalc 0\n"
        + "LowerLimitAbs -1\nLowerLimitCalc -1\nCulpritMarker ()\nEndResourceInput\n"
        + "EndResourceDeclaration\n";

    private final Path bin = root.resolve("bin");
    private final Path archive = data.resolve("arch.dat");

    /** The fake df; sleep is found on the PATH the test was given. */
    private void installFakeDf() throws IOException {
        String sleep = tool("sleep");
        String setsid = tool("setsid");
        String header = "Filesystem 1K-blocks Used Available Use%% Mounted on\\n";
        // Shell built-ins only, but for sleep. A mode line "MODE N" holds
        // from the N-th call on; the calls before it are "ok".
        String script = "#!/bin/sh\n"
            + "n=0\n"
            + "[ -f ../tempdata/fakedf.count ] && read -r n < ../tempdata/fakedf.count\n"
            + "n=$((n + 1))\n"
            + "echo $n > ../tempdata/fakedf.count\n"
            + "mode=ok from=1\n"
            + "[ -f ../tempdata/fakedf.mode ] && read -r mode from < ../tempdata/fakedf.mode\n"
            + "[ $n -lt ${from:-1} ] && mode=ok\n"
            + "case \"$mode\" in\n"
            + "  ok) printf '" + header + "fakedev 1000 250 750 25%% /\\n' ;;\n"
            + "  sleep) echo $$ > ../tempdata/fakedf.hanging; " + sleep + " 600 ;;\n"
            + "  half) printf '" + header + "fakedev 1000 25'; echo $$ > ../tempdata/fakedf.hanging; "
            + sleep + " 600 ;;\n"
            + "  child) printf '" + header + "fakedev 1000 500 500 50%% /\\n'; " + sleep + " 600 & exit 0 ;;\n"
            + "  setsid) " + setsid + " " + sleep + " 600 & echo $$ > ../tempdata/fakedf.hanging; " + sleep + " 600 ;;\n"
            + "esac\n";
        Path temporary = bin.resolve("df.new");
        write("bin/df.new", script);
        check(temporary.toFile().setExecutable(true), "the fake df is executable");
        Files.move(temporary, bin.resolve("df"), StandardCopyOption.ATOMIC_MOVE);
    }

    private static String tool(String name) {
        for (String dir : System.getProperty("vatix.path", "/usr/bin:/bin").split(File.pathSeparator)) {
            File candidate = new File(dir, name);
            if (candidate.canExecute()) return candidate.getAbsolutePath();
        }
        throw new AssertionError(name + " is not on the test's PATH");
    }

    private void mode(String mode) throws IOException {
        write("tempdata/fakedf.mode.new", mode + "\n");
        Files.move(tempdata.resolve("fakedf.mode.new"), tempdata.resolve("fakedf.mode"),
                   StandardCopyOption.ATOMIC_MOVE);
    }

    private List<String> archiveLines() throws IOException {
        List<String> lines = new ArrayList<>();
        for (String line : read(archive).split("\n")) if (!line.isEmpty()) lines.add(line);
        return lines;
    }

    private void awaitArchiveLines(int count, long timeoutMillis) throws InterruptedException {
        waitFor(count + " archive lines", timeoutMillis, () -> {
            try {
                return archiveLines().size() >= count;
            } catch (IOException e) {
                return false;
            }
        });
    }

    /**
     * Runs with a working df, then switches to the misbehaviour for two
     * cycles. Each of the logged texts must be in the log; with none, the log
     * says nothing of a capture.
     */
    private void misbehaving(String misbehaviour, String lastValue, String... logged) throws Exception {
        installFakeDf();
        write("data/res.txt", DECLARATIONS);
        startAgent(writeConfig(1000));
        awaitCycle(20000);
        awaitArchiveLines(1, 20000);
        checkContains(archiveLines().get(0), " 0 25.00 ", "the disk read while df works");
        if (misbehaviour.equals("missing")) {
            Files.delete(bin.resolve("df"));
        } else {
            mode(misbehaviour);
        }
        int before = archiveLines().size();
        awaitArchiveLines(before + 2, 30000);
        check(agent.isRunning(), "the agent goes on");
        checkEquals(0, stopAgent(20000), "research_main's result");

        String log = read(debugLog);
        for (String text : logged) checkContains(log, text, "the log says what happened to the capture");
        if (logged.length == 0) checkNotContains(log, "df capture", "the log");
        List<String> lines = archiveLines();
        checkContains(lines.get(lines.size() - 1) + "\n", lastValue, "the disk's value in the last cycle");
        for (AgentEvents.Event e : events()) check(e.kind != AgentEvents.Kind.FATAL, "event " + e);
        checkEquals("", leftoversAfterSettling(), "processes left behind");
    }

    /**
     * The first hung cycle waits the whole deadline for the discovery's
     * capture and skips the disk's own; the next ones wait a fifth of the
     * second's sleep.
     */
    public void sleepsForEver() throws Exception {
        misbehaving("sleep", " 0 25.00 \n", "df capture \"df\" for disk discovery: no end within 1000 ms; df killed",
                    "df captures: df hangs; until a capture ends in time, the captures of a cycle get 200 ms together\n",
                    "df captures: 1 more of this cycle skipped",
                    "df capture \"df\" for disk discovery: no end within 200 ms; df killed");
    }

    public void halfRowThenHangs() throws Exception {
        misbehaving("half", " 0 25.00 \n", "df capture \"df\" for disk discovery: no end within 1000 ms; df killed");
    }

    public void childHoldsOutputOpen() throws Exception {
        // The capture itself is whole: the disk's new value is read.
        misbehaving("child", " 0 50.00 \n");
    }

    /** The child left df's process group; it is killed all the same. */
    public void childInASessionOfItsOwn() throws Exception {
        misbehaving("setsid", " 0 25.00 \n", "df capture \"df\" for disk discovery: no end within 1000 ms; df killed",
                    "df capture \"df\" for disk discovery: 1 process(es) that df started outside its process group "
                        + "killed\n");
    }

    public void missingFromPath() throws Exception {
        misbehaving("missing", " 0 25.00 \n",
                    "df capture \"df\" for disk discovery: cannot run df (No such file or directory), df is not on PATH");
    }

    /**
     * A stop request while df hangs, with a deadline of 10 s (one minute per
     * sample): the capture ends, the sleep after the cycle is left out, and
     * research_main returns within 1.5 s of the request.
     */
    public void stopDuringCapture() throws Exception {
        // the start-up's two captures work, the first cycle's discovery hangs
        long[] millis = new long[1];
        Integer result = stopWhileDfHangs("sleep 3", millis);
        checkEquals(0, result, "research_main's result");
        check(millis[0] < 1500, "research_main returned " + millis[0] + " ms after the stop request");
        checkContains(read(debugLog), "df capture \"df\" for disk discovery: ended by a stop request; df killed\n",
                      "the log");
        checkContains(read(debugLog), "Ending prediction. timeOfDay=", "the shutdown");
        checkEquals(0, events().size(), "events " + events());
        checkEquals("", leftoversAfterSettling(), "processes left behind");
    }

    /** A stop request while the start-up's discovery waits for df: no cycle, no fatal event. */
    public void stopDuringStartup() throws Exception {
        long[] millis = new long[1];
        Integer result = stopWhileDfHangs("sleep", millis);
        check(result != null && millis[0] < 1500, "research_main returned " + millis[0] + " ms after the stop request");
        checkEquals(0, events().size(), "events " + events());
        checkEquals("", leftoversAfterSettling(), "processes left behind");
    }

    /**
     * Starts the agent with the fake df in the given mode, waits until df
     * hangs and asks the agent to stop. Returns research_main's result (null
     * when it did not return within 5 s), with the milliseconds from the
     * request to the return in millis[0].
     */
    private Integer stopWhileDfHangs(String dfMode, long[] millis) throws Exception {
        installFakeDf();
        mode(dfMode);
        write("data/res.txt", DECLARATIONS);
        startAgent(writeConfig(60000));
        Path hanging = tempdata.resolve("fakedf.hanging");
        waitFor("df to hang", 20000, () -> Files.exists(hanging));
        long asked = System.nanoTime();
        agent.requestStop();
        Integer result = agent.await(5000);
        millis[0] = (System.nanoTime() - asked) / 1_000_000L;
        return result;
    }

    /**
     * Other processes in the scratch directory (every process df starts
     * inherits it), and children of this JVM (zombies included), once a
     * killed process had its moment to go.
     */
    private String leftoversAfterSettling() throws Exception {
        String found = "";
        for (int i = 0; i < 100; ++i) {
            found = leftovers();
            if (found.isEmpty()) return "";
            Thread.sleep(20);
        }
        return found;
    }

    private String leftovers() throws IOException {
        long self = ProcessHandle.current().pid();
        // The script that started this JVM works in the same directory.
        java.util.Set<Long> ancestors = new java.util.HashSet<>();
        for (var p = ProcessHandle.current().parent(); p.isPresent(); p = p.get().parent()) ancestors.add(p.get().pid());
        Path workDir = work.toRealPath();
        StringBuilder found = new StringBuilder();
        File[] entries = new File("/proc").listFiles();
        if (entries == null) return "/proc cannot be listed";
        for (File entry : entries) {
            String name = entry.getName();
            if (!name.matches("\\d+") || Long.parseLong(name) == self || ancestors.contains(Long.parseLong(name)))
                continue;
            try {
                if (Files.readSymbolicLink(entry.toPath().resolve("cwd")).equals(workDir))
                    found.append(name).append(" in the scratch directory; ");
            } catch (IOException | SecurityException e) {
                // another user's process, or gone
            }
            String stat;
            try {
                stat = read(entry.toPath().resolve("stat"));
            } catch (IOException e) {
                continue;  // gone meanwhile
            }
            int close = stat.lastIndexOf(')');
            if (close < 0) continue;
            String[] fields = stat.substring(close + 1).trim().split(" ");
            if (fields.length > 1 && fields[1].equals(Long.toString(self)))
                found.append(name).append(" a child in state ").append(fields[0]).append("; ");
        }
        return found.toString();
    }

    public static void main(String[] args) { JvmTest.main(new DfCaptureTest(), args); }
}
