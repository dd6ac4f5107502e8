package vatix.jvmtest;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.FileTime;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.TreeMap;

/**
 * The reference host, running the agent on a fast cycle, is killed with
 * SIGKILL at random moments, 50 times, and started again after each kill.
 * The moments are aimed at the phases of the cycle in turn: start-up, any
 * point of the cycle, the archive trimming (the archive is padded so that
 * the next cycle trims it), the rewrite of the declaration file, and the
 * prediction with its trend files. After every kill the files must be sound:
 * the declaration file reads to the same declarations, the scratch-pad holds
 * whole records and gives every resource one RID, the archive exists, holds
 * only whole lines (a part line at its very end is what the kill left; the
 * next start cuts it off, which the next check sees; such part lines are
 * also put there before some starts) and has lost none of its newest lines,
 * and each trend file is whole.
 *
 * The kills are drawn from a seed that is printed; VATIX_CRASH_SEED repeats
 * a run.
 */
public class CrashSafetyTest extends JvmTest {
    private static final int MAX_ARCHIVE_MB = 2;
    private static final long LIMIT = (long) MAX_ARCHIVE_MB << 20;
    private static final long TRIM_THRESHOLD = (long) (1.1 * LIMIT);

    private enum Aim {
        STARTUP(12), CYCLE(10), TRIM(10), REWRITE(10), PREDICTION(8);
        final int kills;
        Aim(int kills) { this.kills = kills; }
    }

    private final Path bin = root.resolve("bin");
    private final Path runs = root.resolve("runs");
    private final Path archive = data.resolve("arch.dat");
    private final Path scratchPad = data.resolve("scratch.txt");
    private final Path declarations = data.resolve("res.txt");

    private Random random;
    private int runNumber = 0;
    /** Every identity recorded so far and its RID. */
    private final Map<String, Integer> ridOf = new HashMap<>();
    /** The declarations as first read; every later reading must give the same. */
    private List<Map<String, String>> expectedDeclarations;
    /** The time of the newest whole archive line seen at the last check. */
    private long newestLine = 0;
    /** The archive has been seen, and has been padded beyond the trimming threshold. */
    private boolean archiveSeen = false, archivePadded = false;
    private int partLinesSeen = 0, partLinesLeft = 0, trendFilesSeen = 0;
    private final Map<Aim, Integer> caught = new TreeMap<>();
    private final Map<Aim, Long> millis = new TreeMap<>();

    public static void main(String[] args) { JvmTest.main(new CrashSafetyTest(), args); }

    public void killsAtRandomMoments() throws Exception {
        String seedText = System.getenv("VATIX_CRASH_SEED");
        long seed = seedText != null && !seedText.isEmpty() ? Long.parseLong(seedText) : System.nanoTime();
        System.out.println("seed " + seed + " (VATIX_CRASH_SEED=" + seed + " repeats these kills)");
        random = new Random(seed);
        prepare();

        List<Aim> plan = new ArrayList<>();
        for (Aim aim : Aim.values())
            for (int i = 0; i < aim.kills; ++i) plan.add(aim);
        Collections.shuffle(plan, random);
        // The first run starts from the hand-written files; whatever it is
        // killed at, the declarations must read back the same.
        expectedDeclarations = FileChecks.declarations(read(declarations));
        check(expectedDeclarations.size() == 2, "the fixture declares two resources: " + expectedDeclarations);

        for (Aim aim : plan) {
            // Without a whole line to pad with (no cycle has ended yet) the
            // trimming cannot be aimed at; the kill falls in the cycle instead.
            if (aim == Aim.TRIM && !padArchiveBeyondTheThreshold()) aim = Aim.CYCLE;
            // A line is appended with one write, which a kill does not cut
            // in practice; a line of many resources takes several, and then
            // a kill leaves the part line that this puts in its place.
            if ((aim == Aim.STARTUP || aim == Aim.CYCLE) && random.nextBoolean()) leavePartLine();
            long started = System.nanoTime();
            killOnce(aim);
            millis.merge(aim, (System.nanoTime() - started) / 1_000_000L, Long::sum);
            checkFiles("after kill " + runNumber + " (" + aim + ")");
        }

        // A last run that ends normally: it cuts off any part line, finds
        // every RID again and cycles on.
        Process last = launch("--seconds", "2");
        check(last.waitFor(60, java.util.concurrent.TimeUnit.SECONDS), "the last run ended");
        checkEquals(0, last.exitValue(), "exit status of the last run");
        checkContains(read(runOutput(runNumber)), "research_main returned 0", "the last run's output");
        checkFiles("after the last run");
        check(!archiveText().isEmpty() && archiveText().endsWith("\n"), "the archive ends with a whole line");
        for (String identity : new String[] {"1 PercentFileDescriptorsUsed _Total None -2",
                                             "1 PercentProcessesUsed _Total None -2"})
            check(ridOf.containsKey(identity), "the scratch-pad records " + identity + ": " + ridOf);
        checkJniWarnings();
        System.out.println("kills " + runNumber + ", aimed phases caught " + caught + ", part lines left " + partLinesLeft
            + ", part lines found after a kill " + partLinesSeen + ", trend files checked " + trendFilesSeen + ", milliseconds per phase " + millis);
    }

    // ---- the fixture ----

    private void prepare() throws IOException {
        Files.createDirectories(bin);
        Files.createDirectories(runs);
        // df stands first on PATH, so that no real file system (a slow or
        // changing one) takes part; the declarations have no disk family, so
        // that a cycle takes about a millisecond and the 200 cycles before
        // the first prediction pass quickly.
        write("bin/df", "#!/bin/sh\necho 'Filesystem 1K-blocks Used Available Use% Mounted on'\n");
        bin.resolve("df").toFile().setExecutable(true);
        // A sampling interval below a second: the agent cycles without sleeping.
        writeConfig("../data/ arch.dat ../data/scratch.txt analysis.log ../data/res.txt 100 0 1 " + MAX_ARCHIVE_MB
            + " 0 0\n");
        write("data/res.txt", "BeginResourceDeclaration\n"
            + "BeginResourceInput FindObject (PercentFileDescriptorsUsed) FindInstance (_Total) FindCounter (None)\n"
            + "  WindowSize -1. NameIs (Handles) AnalyticalMethod 1 UpperLimitAbs 0 UpperLimitCalc 0\n"
            + "  LowerLimitAbs 0 LowerLimitCalc 0 CulpritMarker () EndResourceInput\n"
            + "BeginResourceInput FindObject (PercentProcessesUsed) FindInstance (_Total) FindCounter (None)\n"
            + "  WindowSize -1. NameIs (Tasks) AnalyticalMethod 1 UpperLimitAbs 0 UpperLimitCalc 0\n"
            + "  LowerLimitAbs 0 LowerLimitCalc 0 CulpritMarker () EndResourceInput\n"
            + "EndResourceDeclaration\n");
    }

    /** Ends the archive in the first part of a copy of its newest whole line, as a kill would leave it. */
    private void leavePartLine() throws IOException {
        String text = archiveText();
        int end = text.lastIndexOf('\n');
        if (end < 0 || end + 1 < text.length()) return;  // no whole line, or a part line already
        String line = text.substring(text.lastIndexOf('\n', end - 1) + 1, end);
        String part = line.substring(0, 1 + random.nextInt(line.length() - 1));
        Files.write(archive, part.getBytes(StandardCharsets.ISO_8859_1), java.nio.file.StandardOpenOption.APPEND);
        ++partLinesLeft;
    }

    /** Appends copies of the archive's newest whole line until the next cycle trims it. */
    private boolean padArchiveBeyondTheThreshold() throws IOException {
        String text = archiveText();
        int end = text.lastIndexOf('\n');
        if (end < 0) return false;  // no whole line yet: nothing to copy
        String line = text.substring(text.lastIndexOf('\n', end - 1) + 1, end + 1);
        long size = text.length();
        archivePadded = true;
        if (size > TRIM_THRESHOLD) return true;
        StringBuilder padding = new StringBuilder();
        // Just past the threshold, so that the cycle's own line tips nothing.
        while (size + padding.length() <= TRIM_THRESHOLD + 64) padding.append(line);
        // The part line a kill left stays at the end, where the next start
        // looks for it.
        String head = text.substring(0, end + 1), tail = text.substring(end + 1);
        Files.write(archive, (head + padding + tail).getBytes(StandardCharsets.ISO_8859_1));
        return true;
    }

    // ---- running and killing ----

    private Path runOutput(int n) { return runs.resolve("run-" + n + ".txt"); }

    private Process launch(String... options) throws IOException {
        ++runNumber;
        List<String> command = new ArrayList<>();
        command.add(Path.of(System.getProperty("java.home"), "bin", "java").toString());
        Collections.addAll(command, "-Xcheck:jni", "-Xmx64m", "-XX:+UseSerialGC", "-XX:TieredStopAtLevel=1", "-cp",
            System.getProperty("java.class.path"), "com.norq.sysmgt.tesk.VorelAgent.cli.Launcher", "--library",
            System.getProperty("vatix.library"));
        Collections.addAll(command, options);
        command.add("../data/AutoConfig.ini");
        ProcessBuilder builder = new ProcessBuilder(command).directory(work.toFile()).redirectErrorStream(true)
            .redirectOutput(runOutput(runNumber).toFile());
        builder.environment().put("PATH", bin + File.pathSeparator + System.getenv("PATH"));
        return builder.start();
    }

    private void killOnce(Aim aim) throws Exception {
        long launched = System.currentTimeMillis();
        Process agent = launch();
        boolean hit = false;
        switch (aim) {
            case STARTUP:
                Thread.sleep(100 + random.nextInt(800));
                break;
            case CYCLE:
                awaitInRun(agent, "the first cycle", 20000, () -> logHas("Before setInitialEventStates()"));
                Thread.sleep(random.nextInt(120));
                break;
            case TRIM:
                // "temp" exists while the kept part is copied, until it is renamed.
                hit = killWhenSeen(agent, work.resolve("temp"), 5000);
                break;
            case REWRITE:
                hit = killWhenSeen(agent, data.resolve("res.txt.new"), 5000);
                break;
            case PREDICTION:
                awaitInRun(agent, "the first trend files", 30000,
                    () -> modifiedSince(data.resolve("Handles_TotalBM.ini"), launched));
                if (random.nextBoolean())
                    hit = killWhileWritten(agent, data.resolve("Handles_TotalBMSMP.gnp"), 2000);
                else
                    Thread.sleep(random.nextInt(100));
                break;
        }
        // A kill aimed at a file has been sent already, and the run may be
        // gone by now; any other run must still be going when it is killed.
        check(hit || agent.isAlive(), "run " + runNumber + " ended before it was killed:\n" + read(runOutput(runNumber)));
        agent.destroyForcibly();  // SIGKILL
        agent.waitFor();
        checkEquals(137, agent.exitValue(), "exit status of run " + runNumber + " (128 + SIGKILL)");
        if (hit) caught.merge(aim, 1, Integer::sum);
    }

    /** Waits for a condition while the run goes on; fails when the run ends or the time is up. */
    private void awaitInRun(Process agent, String what, long timeoutMillis, java.util.function.BooleanSupplier done)
        throws Exception {
        long deadline = System.nanoTime() + timeoutMillis * 1_000_000L;
        while (!done.getAsBoolean()) {
            check(agent.isAlive(), "run " + runNumber + " ended before " + what + ":\n" + read(runOutput(runNumber)));
            check(System.nanoTime() < deadline, "run " + runNumber + ": no " + what + " within " + timeoutMillis
                + " ms; debug log:\n" + tail(read(debugLog)));
            Thread.sleep(2);
        }
    }

    /** Kills the run as soon as the file appears (true), or at the end of the time (false). */
    private boolean killWhenSeen(Process agent, Path file, long timeoutMillis) {
        long deadline = System.nanoTime() + timeoutMillis * 1_000_000L;
        while (System.nanoTime() < deadline && agent.isAlive()) {
            if (Files.exists(file)) {
                agent.destroyForcibly();
                return true;
            }
        }
        return false;
    }

    /**
     * Kills the run while a trend file is being written (true), or at the end
     * of the time (false): its new file, written over and then exchanged
     * with it, is then newer than the file itself.
     */
    private boolean killWhileWritten(Process agent, Path file, long timeoutMillis) {
        Path written = file.resolveSibling(file.getFileName() + ".new");
        long deadline = System.nanoTime() + timeoutMillis * 1_000_000L;
        while (System.nanoTime() < deadline && agent.isAlive()) {
            try {
                if (Files.getLastModifiedTime(written).compareTo(Files.getLastModifiedTime(file)) > 0) {
                    agent.destroyForcibly();
                    return true;
                }
            } catch (IOException e) {
                // one of the two is not there yet
            }
        }
        return false;
    }

    private boolean logHas(String text) {
        try {
            return read(debugLog).contains(text);
        } catch (IOException e) {
            return false;
        }
    }

    private static boolean modifiedSince(Path file, long millis) {
        try {
            return Files.exists(file) && Files.getLastModifiedTime(file).compareTo(FileTime.fromMillis(millis)) >= 0;
        } catch (IOException e) {
            return false;
        }
    }

    private static String tail(String text) { return text.substring(Math.max(0, text.length() - 2000)); }

    // ---- the checks ----

    private String archiveText() throws IOException { return read(archive); }

    private void checkFiles(String when) throws IOException {
        checkDeclarations(when);
        checkScratchPad(when);
        checkArchive(when);
        checkTrendFiles(when);
    }

    private void checkDeclarations(String when) throws IOException {
        String text = read(declarations);
        checkEquals(expectedDeclarations, FileChecks.declarations(text), when + ": the declarations in\n" + text);
    }

    private void checkScratchPad(String when) throws IOException {
        Map<String, Integer> records = FileChecks.scratchPadRecords(read(scratchPad), when);
        for (Map.Entry<String, Integer> r : records.entrySet()) {
            Integer before = ridOf.putIfAbsent(r.getKey(), r.getValue());
            check(before == null || before.equals(r.getValue()),
                when + ": " + r.getKey() + " had RID " + before + ", now " + r.getValue());
        }
        for (String identity : ridOf.keySet())
            check(records.containsKey(identity), when + ": the record of " + identity + " is gone");
    }

    private void checkArchive(String when) throws IOException {
        if (archiveSeen) check(Files.exists(archive), when + ": the archive is gone");
        archiveSeen = Files.exists(archive);
        String text = archiveText();
        int end = text.lastIndexOf('\n') + 1;  // whole lines end here; the rest is a part line
        if (end < text.length()) ++partLinesSeen;
        // Trimming keeps the newest whole lines of at most the limit's size.
        if (archivePadded)
            check(end >= LIMIT - 1024, when + ": the archive lost its history: " + end + " bytes of whole lines");
        long newest = 0;
        int offset = 0;
        for (String line : FileChecks.archiveLines(text)) {
            String problem = FileChecks.archiveLineProblem(line, ridOf.values());
            check(problem == null, when + ": archive line at offset " + offset + " " + problem + ": <" + line + ">");
            newest = Long.parseLong(line.substring(0, line.indexOf(' ')));
            offset += line.length() + 1;
        }
        if (newestLine > 0) check(newest >= newestLine, when + ": the newest archive line went from " + newestLine
            + " to " + newest);
        newestLine = Math.max(newestLine, newest);
    }

    private void checkTrendFiles(String when) throws IOException {
        for (Path file : FileChecks.trendFiles(data)) {
            String name = file.getFileName().toString();
            String text = read(file);
            ++trendFilesSeen;
            String problem = FileChecks.trendFileProblem(name, text);
            check(problem == null, when + ": " + name + " " + problem + ": <" + tail(text) + ">");
        }
    }

    private void checkJniWarnings() throws IOException {
        for (int n = 1; n <= runNumber; ++n)
            for (String line : read(runOutput(n)).split("\n"))
                check(!line.startsWith("WARNING") && !line.contains("WARNING in native method")
                        && !line.contains("FATAL ERROR in native method"),
                    "run " + n + " reported a JNI problem: " + line);
    }
}
