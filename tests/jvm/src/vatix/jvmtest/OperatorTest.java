package vatix.jvmtest;

import com.norq.sysmgt.tesk.VorelAgent.VorelSubagent;
import com.norq.sysmgt.tesk.VorelAgent.cli.Demo;
import com.norq.sysmgt.tesk.VorelAgent.cli.StartupCheck;
import com.norq.sysmgt.tesk.VorelAgent.cli.WorkingTree;

import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * What the launcher does for an operator around the agent: the warnings of
 * meaningless limits and the working tree of --init, both on small fixture
 * proc trees for exact figures, and the chart recipes that work after a run
 * and without a display.
 */
public class OperatorTest extends JvmTest {
    private static final String LONG_MAX = "9223372036854775807";

    /** A fixture proc tree with file-nr, meminfo and self/limits; a null text leaves that file out. */
    private Path proc(String name, String fileNr, String swapTotalKb, String openFilesSoft) throws Exception {
        Path p = root.resolve("proc-" + name);
        if (fileNr != null) write("proc-" + name + "/sys/fs/file-nr", fileNr + "\n");
        if (swapTotalKb != null)
            write("proc-" + name + "/meminfo", "MemTotal:       16000000 kB\nSwapCached:            0 kB\nSwapTotal:       "
                  + swapTotalKb + " kB\nSwapFree:        " + swapTotalKb + " kB\n");
        if (openFilesSoft != null)
            write("proc-" + name + "/self/limits", "Limit                     Soft Limit           Hard Limit           Units\n"
                  + "Max processes             63000                63000                processes\n"
                  + "Max open files            " + openFilesSoft + "                1048576              files\n");
        Files.createDirectories(p);
        return p;
    }

    private static String declaration(String object, String name, String upperLimitAbs) {
        return "BeginResourceInput FindObject (" + object + ") FindInstance (_Total) FindCounter (Pct) WindowSize -1.\n"
            + "  NameIs (" + name + ") AnalyticalMethod 1 UpperLimitAbs " + upperLimitAbs
            + " UpperLimitCalc 0 LowerLimitAbs 0 LowerLimitCalc 0 CulpritMarker () EndResourceInput\n";
    }

    private static final String FD = "PercentFileDescriptorsUsed";
    private static final String SWAP = "PercentSwapSpaceUsed";

    private static String fdWarning(String name, String limit, long inUse) {
        return name + " [_Total]: the limit is " + limit + ", so the " + inUse + " handles in use read as 0.00 % and a"
            + " leak will not show; set UpperLimitAbs in ../data/res.txt to the handles this machine may use"
            + " (this process may open 20000)";
    }

    private static String swapWarning(String name) {
        return name + " [_Total]: this machine has no swap (SwapTotal 0 kB), so no sample is ever taken; remove the"
            + " declaration from ../data/res.txt or add swap";
    }

    /** Which declared resources get a warning, for the figures of the proc tree. */
    public void limitWarnings() throws Exception {
        Object[][] cases = {
            // name, file-nr, SwapTotal, declarations, expected warnings
            {"kernel maximum", "2600 100 " + LONG_MAX, "0", declaration(FD, "Handles", "0"),
             List.of(fdWarning("Handles", "the kernel's maximum, " + LONG_MAX + " handles", 2500))},
            {"declared limit", "2600 100 " + LONG_MAX, "0", declaration(FD, "Handles", "65536.000000"), List.of()},
            {"declared limit too large", "2600 100 2465035", "0", declaration(FD, "Handles", "1e12"),
             List.of(fdWarning("Handles", "UpperLimitAbs 1000000000000", 2500))},
            {"a kernel maximum of memory size", "2600 100 2465035", "0", declaration(FD, "Handles", "0"), List.of()},
            // 0.005 % reads as 0.01 % in the archive; just below it reads 0.00 %.
            {"reads 0.01 %", "100 0 2000000", "0", declaration(FD, "Handles", "0"), List.of()},
            {"reads 0.00 %", "100 0 2000001", "0", declaration(FD, "Handles", "0"),
             List.of(fdWarning("Handles", "the kernel's maximum, 2000001 handles", 100))},
            {"no swap", "2600 100 2465035", "0", declaration(SWAP, "Swap", "0"), List.of(swapWarning("Swap"))},
            {"no swap, a limit declared", "2600 100 2465035", "0", declaration(SWAP, "Swap", "4096"),
             List.of(swapWarning("Swap"))},
            {"swap", "2600 100 2465035", "2097148", declaration(SWAP, "Swap", "0"), List.of()},
            {"no swap, not declared", "2600 100 " + LONG_MAX, "0", declaration("PercentProcessesUsed", "Tasks", "0"),
             List.of()},
            {"both, between comments", "2600 100 " + LONG_MAX, "0",
             "/* handles */ " + declaration(FD, "Handles", "0") + " /* and swap */ " + declaration(SWAP, "Swap", "0"),
             List.of(fdWarning("Handles", "the kernel's maximum, " + LONG_MAX + " handles", 2500), swapWarning("Swap"))},
            {"no proc figures", null, null, declaration(FD, "Handles", "0") + declaration(SWAP, "Swap", "0"), List.of()},
        };
        for (Object[] c : cases) {
            String name = (String) c[0];
            Path proc = proc(name.replace(' ', '_').replace('%', 'p'), (String) c[1], (String) c[2], "20000");
            String text = "BeginResourceDeclaration\n" + c[3] + "EndResourceDeclaration\n";
            checkEquals(c[4], StartupCheck.limitWarnings(proc, "../data/res.txt", text), name);
        }
    }

    /** The value of UpperLimitAbs in the declaration of object in a declaration file, or null. */
    private static String upperLimitOf(String declarations, String object) {
        Matcher m = Pattern.compile("(?s)FindObject \\(" + object + "\\)((?!EndResourceInput).)*?UpperLimitAbs (\\S+)")
                        .matcher(declarations);
        return m.find() ? m.group(2) : null;
    }

    /** --init writes declarations with figures of the machine; the agent starts and samples on them. */
    public void initLaysOutATree() throws Exception {
        Object[][] cases = {
            // name, file-nr, SwapTotal, soft open-files limit, file-handle limit, swap declared
            {"own limit", "2600 100 " + LONG_MAX, "0", "20000", "20000.0", false},
            {"kernel lower", "600 100 1000", "1024000", "4096", "1000.0", true},
            {"no figure", "2600 100 " + LONG_MAX, "1024000", null, "1048576.0", true},
        };
        for (Object[] c : cases) {
            String name = (String) c[0];
            Path proc = proc(name.replace(' ', '_'), (String) c[1], (String) c[2], (String) c[3]);
            Path tree = root.resolve("tree-" + name.replace(' ', '_'));
            ByteArrayOutputStream out = new ByteArrayOutputStream(), err = new ByteArrayOutputStream();
            int rc = WorkingTree.init(tree, "/opt/vatix/libVatixagent.so", proc,
                                      new PrintStream(out, true, StandardCharsets.UTF_8),
                                      new PrintStream(err, true, StandardCharsets.UTF_8));
            checkEquals(0, rc, name + ": status; " + err);
            for (String d : new String[] {"work", "log", "tempdata", "data"})
                check(Files.isDirectory(tree.resolve(d)), name + ": " + d + "/");
            String res = read(tree.resolve("data/res.txt"));
            checkEquals(c[4], upperLimitOf(res, FD), name + ": file-handle limit");
            checkEquals(c[5], res.contains("FindObject (" + SWAP + ")"), name + ": swap declared");
            checkEquals("0.0", upperLimitOf(res, "PercentProcessesUsed"), name + ": process limit");
            checkEquals(List.of(), StartupCheck.limitWarnings(proc, "../data/res.txt", res), name + ": warnings");
            checkContains(out.toString(StandardCharsets.UTF_8),
                          "Run the agent with:\n  cd " + tree.resolve("work") + " && java ",
                          name + ": the command");
            checkContains(out.toString(StandardCharsets.UTF_8),
                          " --library /opt/vatix/libVatixagent.so ../data/AutoConfig.ini\n", name + ": the command");
        }

        // Into the scratch root, which is this JVM's working tree: the agent
        // accepts the configuration and the declarations and samples them.
        Files.delete(data.resolve("res.txt"));
        Path proc = proc("real_like", "2600 100 " + LONG_MAX, "0", "20000");
        checkEquals(0, WorkingTree.init(root, null, proc, System.out, System.err), "init into the scratch root");
        startAgent("../data/AutoConfig.ini");
        awaitCycle(10000);
        waitFor("an archive line", 30000, () -> {
            try {
                return read(data.resolve("archive.dat")).endsWith("\n");
            } catch (Exception e) {
                return false;
            }
        });
        checkEquals(0, stopAgent(15000), "research_main's result");
        checkEquals(List.of(), events(), "events of the laid-out tree");
        String[] line = read(data.resolve("archive.dat")).split("\n")[0].trim().split("\\s+");
        // time, then RID, status and value for the process table, the file
        // handles and at least one file system
        check(line.length >= 10 && (line.length - 1) % 3 == 0, "archive line " + String.join(" ", line));
        checkEquals("20000.000000", upperLimitOf(read(data.resolve("res.txt")), FD), "the rewritten limit");

        // A tree that holds a configuration is left alone.
        String before = read(data.resolve("AutoConfig.ini"));
        ByteArrayOutputStream err = new ByteArrayOutputStream();
        checkEquals(1, WorkingTree.init(root, null, proc, System.out, new PrintStream(err, true, StandardCharsets.UTF_8)),
                    "a second init");
        checkContains(err.toString(StandardCharsets.UTF_8), "exists; --init does not overwrite a working tree", "why");
        checkEquals(before, read(data.resolve("AutoConfig.ini")), "the configuration after a second init");
    }

    /**
     * The library's default declarations, as --init writes them: three texts
     * per kind (declaration, comment lines, summary words), with the figures
     * of the proc tree named; the real /proc for a null root. Asked many
     * times, so that a local reference kept per call would show under
     * -Xcheck:jni.
     */
    public void defaultDeclarations() throws Exception {
        VorelSubagent natives = new VorelSubagent();
        Path proc = proc("natives", "600 100 1000", "0", "4096");
        String[] kinds = natives.defaultDeclarations(proc.toString());
        check(kinds != null && kinds.length >= 12 && kinds.length % 3 == 0,
              "three texts per kind: " + (kinds == null ? "null" : kinds.length));
        StringBuilder file = new StringBuilder(), notes = new StringBuilder(), summary = new StringBuilder();
        for (int i = 0; i < kinds.length; i += 3) {
            file.append(kinds[i]);
            notes.append(kinds[i + 1]);
            summary.append(kinds[i + 2]).append('|');
        }
        String declarations = "BeginResourceDeclaration\n" + file + "EndResourceDeclaration\n";
        checkEquals("1000.0", upperLimitOf(declarations, FD), "the file-handle limit: the kernel's, lower");
        checkEquals("0.0", upperLimitOf(declarations, "PercentProcessesUsed"), "the process limit");
        check(!declarations.contains("FindObject (" + SWAP + ")"), "no swap declared without swap");
        checkContains(notes.toString(), "Swap is left out: this machine has none", "the note on swap");
        checkContains(notes.toString(), "   here 1000, the launcher's own descriptor limit", "the note on handles");
        checkContains(summary.toString(), "|file handles (limit 1000)|", "the summary");
        checkContains(file.toString(), "\tFindObject (LogicalDisk)\n\tFindInstance (*)\n\tFindCounter (PercentFreeSpaceUsed)\n",
                      "the file systems");
        checkEquals(List.of(), StartupCheck.limitWarnings(proc, "../data/res.txt", declarations), "warnings");

        String[] real = natives.defaultDeclarations(null);
        check(real != null && real.length == kinds.length, "the real /proc gives as many kinds");
        String[] missing = natives.defaultDeclarations(root.resolve("no-such-proc").toString());
        check(missing != null && String.join("", missing).contains("UpperLimitAbs 1048576.0"),
              "without figures the handles limit is 1048576");
        for (int i = 0; i < 2000; i++) check(natives.defaultDeclarations(proc.toString()).length == kinds.length, "call " + i);
    }

    /** Prepares a case of initRefusesLinksAndOthersTrees: the tree and a directory outside it. */
    private interface TreeSetup {
        void make(Path tree, Path outside) throws Exception;
    }

    /** The names in a directory ("" for each, sorted); empty when it does not exist. */
    private static List<String> names(Path dir) throws Exception {
        if (!Files.isDirectory(dir, LinkOption.NOFOLLOW_LINKS)) return List.of();
        try (java.util.stream.Stream<Path> all = Files.list(dir)) {
            return all.map(p -> p.getFileName().toString()).sorted().collect(java.util.stream.Collectors.toList());
        }
    }

    /**
     * --init writes nothing through a symbolic link and lays out no tree of
     * another user: a link at DIR, at any of its directories or at a file it
     * would write (dangling, so the file "is not there") is refused with the
     * path that is a link, and so is a part that another user owns. Nothing
     * appears where the links point. An existing empty directory of one's
     * own is laid out.
     */
    public void initRefusesLinksAndOthersTrees() throws Exception {
        boolean asRoot = WorkingTree.ownUid() == 0;
        Path proc = proc("links", "2600 100 " + LONG_MAX, "0", "20000");
        Object[][] cases = {
            // name, setup, the part named in the refusal (null: laid out), root needed
            {"DIR is a link", (TreeSetup) (t, o) -> Files.createSymbolicLink(t, o), "", false},
            {"data is a link", (TreeSetup) (t, o) -> link(t, "data", o), "data", false},
            {"log is a link", (TreeSetup) (t, o) -> link(t, "log", o), "log", false},
            {"work is a link", (TreeSetup) (t, o) -> link(t, "work", o), "work", false},
            {"tempdata is a link", (TreeSetup) (t, o) -> link(t, "tempdata", o), "tempdata", false},
            {"res.txt is a dangling link", (TreeSetup) (t, o) -> link(t, "data/res.txt", o.resolve("res.txt")),
             "data/res.txt", false},
            {"AutoConfig.ini is a dangling link",
             (TreeSetup) (t, o) -> link(t, "data/AutoConfig.ini", o.resolve("AutoConfig.ini")), "data/AutoConfig.ini", false},
            {"DIR is a file", (TreeSetup) (t, o) -> Files.write(t, new byte[0]), "", false},
            {"DIR is another user's", (TreeSetup) (t, o) -> owned(Files.createDirectories(t)), "", true},
            {"data is another user's", (TreeSetup) (t, o) -> owned(Files.createDirectories(t.resolve("data"))), "data", true},
            {"an empty directory of one's own", (TreeSetup) (t, o) -> Files.createDirectories(t), null, false},
        };
        for (Object[] c : cases) {
            String name = (String) c[0];
            if ((Boolean) c[3] && !asRoot) {
                System.out.println("skipped without root (cannot give a directory to another user): " + name);
                continue;
            }
            Path base = Files.createDirectories(root.resolve("init-" + name.replaceAll("[^A-Za-z]+", "_")));
            Path tree = base.resolve("tree"), outside = Files.createDirectories(base.resolve("outside"));
            ((TreeSetup) c[1]).make(tree, outside);
            ByteArrayOutputStream out = new ByteArrayOutputStream(), err = new ByteArrayOutputStream();
            int rc = WorkingTree.init(tree, null, proc, new PrintStream(out, true, StandardCharsets.UTF_8),
                                      new PrintStream(err, true, StandardCharsets.UTF_8));
            String said = err.toString(StandardCharsets.UTF_8);
            String part = (String) c[2];
            if (part == null) {
                checkEquals(0, rc, name + ": status; " + said);
                checkEquals(List.of("AutoConfig.ini", "res.txt"), names(tree.resolve("data")), name + ": the files");
                continue;
            }
            checkEquals(1, rc, name + ": status; " + out.toString(StandardCharsets.UTF_8));
            Path named = part.isEmpty() ? tree : tree.resolve(part);
            check(said.startsWith("launcher: --init does not lay out " + tree + ": " + named + " "),
                  name + ": the refusal names " + named + ": " + said);
            checkEquals(1, said.split("\n").length, name + ": one line: " + said);
            checkEquals(List.of(), names(outside), name + ": nothing written where a link points");
            for (String file : new String[] {"data/AutoConfig.ini", "data/res.txt"}) {
                Path f = tree.resolve(file);
                check(!Files.isRegularFile(f, LinkOption.NOFOLLOW_LINKS), name + ": no " + file + " written");
            }
        }
    }

    private static void link(Path tree, String part, Path to) throws Exception {
        Path at = tree.resolve(part);
        Files.createDirectories(at.getParent());
        Files.createSymbolicLink(at, to);
    }

    /** Gives path to the user nobody (65534). */
    private static void owned(Path path) throws Exception {
        Files.setAttribute(path, "unix:uid", 65534, LinkOption.NOFOLLOW_LINKS);
    }

    private static final String STEM = "PercentFileDescriptorsUsed_Total";

    /** Runs gnuplot in dir with the PNG terminal, then the script; gives its output, fails on a non-zero exit. */
    private static String gnuplotPng(Path dir, String png, String script) throws Exception {
        Process p = new ProcessBuilder("gnuplot", "-e", "set terminal png size 900,600; set output '" + png + "'", script)
                        .directory(dir.toFile()).redirectErrorStream(true).start();
        String output = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        check(p.waitFor(30, TimeUnit.SECONDS), "gnuplot finished");
        checkEquals(0, p.exitValue(), "gnuplot's exit status; " + output);
        return output;
    }

    /**
     * The chart recipes: while the agent runs, its own trend files from its
     * working directory; after the run, the kept copies from anywhere. A
     * missing point file is only a gnuplot warning, with exit status 0 and a
     * chart of the limit line alone, so the output is checked as well.
     */
    public void chartRecipesWithoutADisplay() throws Exception {
        // The trend files as the agent writes them for the data home "../data/".
        write("data/" + STEM + "BM.ini",
              "limit(x) = 1.000000e+02\n set label '@ 1797600117, 0.02 hours to exhaustion, simple linear regression on"
              + " log, notif level=91.06' at graph .1,.5\nshow label\nplot '../data/" + STEM + "BMPRD.gnp' with lines, '../data/"
              + STEM + "BMSMP.gnp' with linespoints, limit(x)\n");
        StringBuilder prd = new StringBuilder(), smp = new StringBuilder();
        for (int i = 0; i < 200; i++) prd.append(String.format("%f %f \n", i * 18.0, Math.min(100.0, 50 + i * 0.3)));
        for (int i = 0; i < 250; i++) smp.append(String.format("%f %f \n", i * 1.0, 50 + i * 0.1));
        write("data/" + STEM + "BMPRD.gnp", prd.toString());
        write("data/" + STEM + "BMSMP.gnp", smp.toString());

        // During a run, from the agent's working directory.
        String live = gnuplotPng(work, "../live.png", "../data/" + STEM + "BM.ini");
        checkNotContains(live, "Cannot find or open file", "gnuplot on the agent's trend files");
        check(TrendViewerTest.isPng(root.resolve("live.png")), "the live chart is a PNG");

        // Kept as the demonstration keeps them, then the agent's own are deleted.
        Path output = Files.createDirectories(root.resolve("output"));
        List<Path> kept = Demo.keepTrendFiles("../data/", output, STEM);
        checkEquals(3, kept.size(), "kept files " + kept);
        for (String ending : new String[] {"BM.ini", "BMPRD.gnp", "BMSMP.gnp"}) Files.delete(data.resolve(STEM + ending));
        String script = read(output.resolve(STEM + "BM.ini"));
        String[] lines = script.split("\n");
        checkEquals(4, lines.length, "lines of the kept BM.ini");
        checkContains(lines[1], "0.02 hours to exhaustion", "the kept label");
        checkEquals("plot '" + output.resolve(STEM + "BMPRD.gnp") + "' with lines, '" + output.resolve(STEM + "BMSMP.gnp")
                        + "' with linespoints, limit(x)", lines[3], "the kept plot command");
        checkEquals(smp.toString(), read(output.resolve(STEM + "BMSMP.gnp")), "the kept samples");

        // After the run, from another directory.
        Path elsewhere = Files.createDirectories(root.resolve("elsewhere"));
        String after = gnuplotPng(elsewhere, "after.png", output.resolve(STEM + "BM.ini").toString());
        checkNotContains(after, "Cannot find or open file", "gnuplot on the kept copies");
        check(TrendViewerTest.isPng(elsewhere.resolve("after.png")), "the chart after the run is a PNG");

        // An instance holding a quote and a backquote: the agent's script
        // names the point files as gnuplot strings, and so does the copy.
        String odd = "Disk_it's`touch${IFS}pwned`";
        String oddName = "'../data/Disk_it'.\"'\".'s`touch${IFS}pwned`";
        write("data/" + odd + "BM.ini",
              "limit(x) = 1.000000e+02\n set label '@ 1797600117, 0.02 hours to exhaustion, simple linear regression,"
              + " notif level=91.06' at graph .1,.5\nshow label\nplot " + oddName + "BMPRD.gnp' with lines, " + oddName
              + "BMSMP.gnp' with linespoints, limit(x)");
        write("data/" + odd + "BMPRD.gnp", prd.toString());
        write("data/" + odd + "BMSMP.gnp", smp.toString());
        Path oddOutput = Files.createDirectories(root.resolve("odd output"));
        checkEquals(3, Demo.keepTrendFiles("../data/", oddOutput, odd).size(), "kept files of the odd instance");
        for (String ending : new String[] {"BM.ini", "BMPRD.gnp", "BMSMP.gnp"}) Files.delete(data.resolve(odd + ending));
        String oddChart = gnuplotPng(elsewhere, "odd.png", oddOutput.resolve(odd + "BM.ini").toString());
        checkNotContains(oddChart, "Cannot find or open file", "gnuplot on the kept copies of the odd instance");
        check(TrendViewerTest.isPng(elsewhere.resolve("odd.png")), "the odd instance's chart is a PNG");
        check(!Files.exists(elsewhere.resolve("pwned")) && !Files.exists(work.resolve("pwned")), "no command ran");
    }

    public static void main(String[] args) { JvmTest.main(new OperatorTest(), args); }
}
