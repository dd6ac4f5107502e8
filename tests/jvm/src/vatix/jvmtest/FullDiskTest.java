package vatix.jvmtest;

import java.io.IOException;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileTime;
import java.util.Collections;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * The agent on a real full disk: the data directory (or the debug log's
 * directory) is a tmpfs of 256 KiB (mounted by run-jvm-test.sh), which the
 * test fills while the agent runs. A second file system appears meanwhile,
 * so a new scratch-pad record is due while there is no room for it. The
 * agent must go on cycling, log each failure once rather than at every
 * cycle, keep its declarations and scratch-pad records whole, and write
 * archive lines, trend files and the missing record again once there is
 * room. The fake df first on PATH (tests/fixtures/acquisition/fulldisk-df)
 * lists the second file system once tempdata/second-disk exists.
 */
public class FullDiskTest extends JvmTest {
    private static final String SECOND_DISK = "2 LogicalDisk /dev/vatix2 /proc PercentFreeSpaceUsed -2";

    private final Path archive = data.resolve("arch.dat");
    private final Path scratchPad = data.resolve("scratch.txt");
    private final Path declarations = data.resolve("res.txt");
    private final Path handlesScript = data.resolve("Handles_TotalBM.ini");

    public static void main(String[] args) { JvmTest.main(new FullDiskTest(), args); }

    private String prepare() throws IOException {
        String df = System.getenv("PATH").split(":")[0] + "/df";
        check(Files.isExecutable(Path.of(df)) && read(Path.of(df)).contains("second-disk"),
            "the full-disk df is first on PATH: " + df);
        check(Files.getFileStore(data).getTotalSpace() < (1 << 20) || Files.getFileStore(log).getTotalSpace() < (1 << 20),
            "the data or the log directory is the small tmpfs");
        write("data/res.txt", "BeginResourceDeclaration\n"
            + "BeginResourceInput FindObject (PercentFileDescriptorsUsed) FindInstance (_Total) FindCounter (None)\n"
            + "  WindowSize -1. NameIs (Handles) AnalyticalMethod 1 UpperLimitAbs 0 UpperLimitCalc 0\n"
            + "  LowerLimitAbs 0 LowerLimitCalc 0 CulpritMarker () EndResourceInput\n"
            + "BeginResourceInput FindObject (LogicalDisk) FindInstance (_Total) FindCounter (PercentFreeSpaceUsed)\n"
            + "  WindowSize -1. NameIs (Disk) AnalyticalMethod 1 UpperLimitAbs 0 UpperLimitCalc 0\n"
            + "  LowerLimitAbs 0 LowerLimitCalc 0 CulpritMarker () EndResourceInput\n"
            + "EndResourceDeclaration\n");
        // The configuration lies outside the data directory, so that it is
        // not the file that fills it; the interval is below a second, so the
        // agent cycles without sleeping.
        write("conf/AutoConfig.ini", "../data/ arch.dat ../data/scratch.txt analysis.log ../data/res.txt 100 0 1 1 0 0\n");
        return "../conf/AutoConfig.ini";
    }

    /** Fills the directory's file system to the last byte; returns the filler. */
    private Path fill(Path dir) throws IOException {
        Path filler = dir.resolve("filler");
        byte[] block = new byte[4096];
        try (OutputStream out = Files.newOutputStream(filler, StandardOpenOption.CREATE_NEW)) {
            while (true) out.write(block);
        } catch (IOException full) {
            // no space left
        }
        try (OutputStream out = Files.newOutputStream(filler, StandardOpenOption.APPEND)) {
            while (true) {
                out.write(0);
                out.flush();
            }
        } catch (IOException full) {
            // not a byte more
        }
        check(Files.getFileStore(dir).getUsableSpace() == 0, "the file system of " + dir + " is full");
        return filler;
    }

    /**
     * Pads the scratch-pad with blank lines to the end of its last page, so
     * that a tmpfs without free pages cannot take even a short record into
     * it. Blank lines between records are allowed.
     */
    private void padScratchPadToItsPage() throws IOException {
        long size = Files.size(scratchPad);
        int missing = (int) ((4096 - size % 4096) % 4096);
        Files.write(scratchPad, "\n".repeat(missing).getBytes(), StandardOpenOption.APPEND);
    }

    private Map<String, Integer> records(String when) throws IOException {
        return FileChecks.scratchPadRecords(read(scratchPad), when);
    }

    private int cycles() throws IOException {
        String text = read(debugLog);
        int n = 0;
        for (int at = text.indexOf("TimeStamp = "); at >= 0; at = text.indexOf("TimeStamp = ", at + 1)) ++n;
        return n;
    }

    private long archiveLineCount() throws IOException { return FileChecks.archiveLines(read(archive)).size(); }

    private void awaitCycles(int more) throws Exception {
        int target = cycles() + more;
        waitFor(more + " more cycles", 60000, () -> {
            try {
                return cycles() >= target;
            } catch (IOException e) {
                return false;
            }
        });
    }

    private void awaitArchiveLines(long more) throws Exception {
        long target = archiveLineCount() + more;
        waitFor(more + " more archive lines", 60000, () -> {
            try {
                return archiveLineCount() >= target;
            } catch (IOException e) {
                return false;
            }
        });
    }

    private static boolean modifiedSince(Path file, FileTime time) {
        try {
            return Files.exists(file) && Files.getLastModifiedTime(file).compareTo(time) > 0;
        } catch (IOException e) {
            return false;
        }
    }

    /**
     * The files are whole: the same declarations, whole records, whole
     * archive lines and trend files. Archive lines hold recorded RIDs only,
     * except while a record waits for room (`pending`): its RID is handed
     * out, and recorded once there is room.
     */
    private void checkWhole(String when, List<Map<String, String>> expected, boolean pending) throws IOException {
        checkEquals(expected, FileChecks.declarations(read(declarations)), when + ": the declarations");
        java.util.Set<Integer> rids = new java.util.HashSet<>(records(when).values());
        if (pending) rids.add(Collections.max(rids) + 1);
        for (String line : FileChecks.archiveLines(read(archive))) {
            String problem = FileChecks.archiveLineProblem(line, rids);
            check(problem == null, when + ": archive line " + problem + ": <" + line + ">");
        }
        for (Path file : FileChecks.trendFiles(data)) {
            String problem = FileChecks.trendFileProblem(file.getFileName().toString(), read(file));
            check(problem == null, when + ": " + file.getFileName() + " " + problem);
        }
    }

    /** No failure is logged more than once in a row of cycles: every such line of the log is distinct. */
    private void checkEachFailureLoggedOnce(String when) throws IOException {
        Map<String, Integer> seen = new HashMap<>();
        for (String line : read(debugLog).split("\n"))
            if (line.matches(".*(errno|Error|[Cc]annot|[Ff]ail).*")) seen.merge(line, 1, Integer::sum);
        for (Map.Entry<String, Integer> e : seen.entrySet())
            check(e.getValue() == 1, when + ": logged " + e.getValue() + " times: " + e.getKey());
    }

    private static int count(String text, String part) {
        int n = 0;
        for (int at = text.indexOf(part); at >= 0; at = text.indexOf(part, at + 1)) ++n;
        return n;
    }

    public void dataDirectoryFull() throws Exception {
        String config = prepare();
        List<Map<String, String>> expected = FileChecks.declarations(read(declarations));
        startAgent(config);
        waitFor("the first trend files", 60000, () -> Files.exists(handlesScript));
        checkWhole("before the disk is full", expected, false);
        Map<String, Integer> before = records("before the disk is full");

        padScratchPadToItsPage();
        Path filler = fill(data);
        Files.createFile(tempdata.resolve("second-disk"));
        awaitCycles(100);
        check(agent.isRunning(), "the agent runs on a full disk");
        checkWhole("on the full disk", expected, true);
        checkEquals(before, records("on the full disk"), "the records on the full disk");
        String full = read(debugLog);
        checkEquals(1, count(full, "this cycle's line dropped"), "archive failures logged");
        checkEquals(1, count(full, "cannot write the record of RID"), "scratch-pad failures logged");
        // A trend file whose new content fits into the blocks it has may
        // still be written on the full disk; one that must grow fails.
        checkEachFailureLoggedOnce("on the full disk");

        FileTime freed = FileTime.fromMillis(System.currentTimeMillis());
        Files.delete(filler);
        awaitArchiveLines(20);
        waitFor("a new plot script", 30000, () -> modifiedSince(handlesScript, freed));
        checkWhole("after space was freed", expected, false);
        Map<String, Integer> after = records("after space was freed");
        check(after.containsKey(SECOND_DISK), "the second file system is recorded: " + after);
        checkEquals(before.size() + 1, after.size(), "records after space was freed");
        int rid = after.get(SECOND_DISK);
        List<String> lines = FileChecks.archiveLines(read(archive));
        checkContains(lines.get(lines.size() - 1), " " + rid + " 0 ", "the newest archive line");
        String freedLog = read(debugLog);
        for (String recovery : new String[] {"takes lines again", "takes records again"})
            checkEquals(1, count(freedLog, recovery), "logged: " + recovery);
        for (Path file : FileChecks.trendFiles(data)) {
            String path = "../data/" + file.getFileName();
            checkEquals(count(freedLog, "Error writing result file " + path + " "),
                count(freedLog, "Result file " + path + " is written again"), "recoveries of " + path);
        }
        checkEachFailureLoggedOnce("after space was freed");
        checkEquals(0, stopAgent(10000), "research_main's result");

        // The next run finds every RID again and records nothing new.
        startAgent(config);
        awaitCycle(30000);
        awaitArchiveLines(5);
        checkEquals(after, records("in the next run"), "the records in the next run");
        lines = FileChecks.archiveLines(read(archive));
        checkContains(lines.get(lines.size() - 1), " " + rid + " 0 ", "the newest archive line of the next run");
        checkEquals(0, stopAgent(10000), "research_main's result");
    }

    public void logDirectoryFull() throws Exception {
        String config = prepare();
        List<Map<String, String>> expected = FileChecks.declarations(read(declarations));
        startAgent(config);
        awaitCycle(30000);
        Path filler = fill(log);
        long logSize = Files.size(debugLog);
        Files.createFile(tempdata.resolve("second-disk"));

        // Without a log the agent does all its work.
        awaitArchiveLines(250);
        waitFor("the first trend files", 60000, () -> Files.exists(handlesScript));
        check(agent.isRunning(), "the agent runs while its log is full");
        checkWhole("while the log is full", expected, false);
        check(records("while the log is full").containsKey(SECOND_DISK), "the second file system is recorded");
        long fullSize = Files.size(debugLog);
        check(fullSize - logSize < 4096, "the log did not grow beyond its last page: " + logSize + " -> " + fullSize);

        Files.delete(filler);
        waitFor("the log to take messages again", 30000, () -> {
            try {
                return Files.size(debugLog) > fullSize + 4096;
            } catch (IOException e) {
                return false;
            }
        });
        checkContains(read(debugLog).substring((int) fullSize), "TimeStamp = ", "the log after space was freed");
        checkWhole("after the log's space was freed", expected, false);
        checkEquals(0, stopAgent(10000), "research_main's result");
    }
}
