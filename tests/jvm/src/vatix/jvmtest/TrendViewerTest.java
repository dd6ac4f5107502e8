package vatix.jvmtest;

import com.norq.sysmgt.tesk.VorelAgent.status.TrendChart;
import com.norq.sysmgt.tesk.VorelAgent.TrendViewer;
import com.norq.sysmgt.tesk.VorelAgent.VorelSubagent;

import java.awt.image.BufferedImage;
import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.ZoneId;
import java.util.Arrays;
import java.util.List;
import javax.imageio.ImageIO;

/** The reference host's trend viewer against a running agent. */
public class TrendViewerTest extends JvmTest {
    private static final String LABEL =
        "limit(x) = 1.000000e+02\n set label '@ 1000, 12.50 hours to exhaustion, hinge regression, notif level=80.00'"
        + " at graph .1,.5\nshow label\nplot '../data/Disk_dev_sda1__BMPRD.gnp' with lines,"
        + " '../data/Disk_dev_sda1__BMSMP.gnp' with linespoints, limit(x)";

    /** A disk instance through a df fake would need PATH; a declared instance name does as well. */
    void startWithResources() throws Exception {
        write("data/res.txt", "BeginResourceDeclaration\n"
            + ViewerTest.declaration("PercentSwapSpaceUsed", "_Total", "Pct", "Swap")
            + ViewerTest.declaration("PercentFileDescriptorsUsed", "/dev/sda1 /", "Pct", "Disk")
            + "EndResourceDeclaration\n");
        startAgent(writeConfig(3600 * 1000));
        awaitCycle(10000);
        write("data/Disk_dev_sda1__BM.ini", LABEL);
        write("data/Disk_dev_sda1__BMPRD.gnp", "0.000000 10.000000 \n3600.000000 60.000000 \n7200.000000 100.000000 \n");
        write("data/Disk_dev_sda1__BMSMP.gnp", "0.000000 9.000000 \n60.000000 11.000000 \n");
    }

    static boolean isPng(Path file) throws Exception {
        if (!Files.isRegularFile(file)) return false;
        byte[] head = Arrays.copyOf(Files.readAllBytes(file), 8);
        return Arrays.equals(head, new byte[] {(byte) 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'});
    }

    /** Lists the resources, reads a whole chart under the lock and renders it with gnuplot. */
    public void readsAndRendersAChart() throws Exception {
        startWithResources();
        TrendViewer viewer = new TrendViewer(new VorelSubagent());
        List<TrendViewer.Resource> resources = viewer.resources();
        checkEquals("[Swap [_Total], Disk [/dev/sda1 /]]", resources.toString(), "resources");

        Path png = root.resolve("disk.png");
        TrendViewer.Chart chart = viewer.read(resources.get(1), png);
        checkEquals(0, chart.labelStatus, "label status");
        checkEquals(1000, chart.timeStamp, "time stamp");
        checkEquals("hinge regression", chart.model(), "model");
        checkEquals("12.50 hours to exhaustion", chart.timeToExhaustion(), "time to exhaustion");
        checkEquals(80.0f, chart.level, "level");
        checkEquals(100, chart.limit, "limit");
        checkEquals(6, chart.predictedStatus, "numbers of the predicted curve");
        checkEquals(4, chart.samplesStatus, "numbers of the samples");
        checkEquals(3, chart.predicted.size(), "predicted points");
        checkEquals(7200.0, chart.predicted.get(2)[0], "last predicted time");
        checkEquals(11.0, chart.samples.get(1)[1], "last sample");
        checkEquals(0, chart.unlockStatus, "unlock");
        checkEquals(png.toString(), chart.rendered, "rendered");
        check(isPng(png), "a PNG image at " + png);

        String text = TrendViewer.format(chart);
        for (String line : new String[] {"resource Disk [/dev/sda1 /]\n", "  time stamp:         1000 (",
                                         "  model:              hinge regression\n",
                                         "  time to exhaustion: 12.50 hours to exhaustion\n",
                                         "  notification level: 80.00\n", "  limit:              100\n",
                                         "  predicted:          3 points\n", "    7200.000000 100.000000\n",
                                         "  samples:            2 points\n"})
            checkContains(text, line, "formatted chart");

        // A resource without trend files: status 3, the lock released, no PNG.
        Path none = root.resolve("swap.png");
        TrendViewer.Chart swap = viewer.read(resources.get(0), none);
        checkEquals(3, swap.labelStatus, "label status without trend files");
        checkEquals(0, swap.unlockStatus, "the lock taken with 3 is released");
        check(!Files.exists(none), "no PNG without trend files");
        checkContains(TrendViewer.format(swap), "  no chart: no trend file\n", "formatted");
        checkEquals(0, stopAgent(10000), "research_main's result");

        checkEquals(List.of(), viewer.resources(), "no resources after the run");
        checkEquals(1, viewer.read(resources.get(1)).labelStatus, "no chart after the run");
    }

    /** The command: runs the agent, lists, prints one chart and renders it, then stops the agent. */
    public void command() throws Exception {
        write("data/res.txt", "BeginResourceDeclaration\n"
            + ViewerTest.declaration("PercentFileDescriptorsUsed", "/dev/sda1 /", "Pct", "Disk")
            + "EndResourceDeclaration\n");
        write("conf/AutoConfig.ini",
              "../data/ arch.dat ../data/scratch.txt analysis.log ../data/res.txt 3600000 24 168 10 0 0\n");
        Path png = root.resolve("command.png");
        Method run = TrendViewer.class.getDeclaredMethod("run", String.class, String.class, long.class, String.class,
                                                         String.class, Path.class);
        run.setAccessible(true);
        int[] status = {-1};
        ByteArrayOutputStream captured = new ByteArrayOutputStream();
        PrintStream out = System.out;
        Thread command = new Thread(() -> {
            try {
                status[0] = (Integer) run.invoke(null, System.getProperty("vatix.library"), "../conf/AutoConfig.ini",
                                                 3L, "Disk", null, png);
            } catch (ReflectiveOperationException e) {
                throw new AssertionError(e);
            }
        });
        System.setOut(new PrintStream(captured, true, StandardCharsets.UTF_8));
        try {
            command.start();
            awaitLog("Before setInitialEventStates()\n", 10000);
            write("data/Disk_dev_sda1__BM.ini", LABEL);
            write("data/Disk_dev_sda1__BMPRD.gnp", "0.000000 10.000000 \n3600.000000 60.000000 \n");
            write("data/Disk_dev_sda1__BMSMP.gnp", "0.000000 9.000000 \n");
            command.join(30000);
        } finally {
            System.setOut(out);
        }
        String text = captured.toString(StandardCharsets.UTF_8);
        System.out.print(text);
        checkEquals(0, status[0], "the command's status");
        checkContains(text, "resources: 1\n  Disk\t/dev/sda1 /\n", "list");
        checkContains(text, "  model:              hinge regression\n", "chart");
        checkContains(text, "  chart:              " + png + "\n", "rendered");
        checkContains(text, "research_main returned 0\n", "the agent stopped");
        check(isPng(png), "a PNG image at " + png);
    }

    // ---- the chart style ----

    /** 2025-12-17 19:33:20 UTC, the cycle of the fixture's newest sample. */
    static final int STAMP = 1766000000;

    /** A label of the agent's form with the given time to exhaustion and level fields. */
    static String label(String timeToExhaustion, String level) {
        return "limit(x) = 1.000000e+02\n set label '@ " + STAMP + ", " + timeToExhaustion
            + ", hinge regression, notif level=" + level + "' at graph .1,.5\nshow label\n"
            + "plot 'a' with lines, 'b' with linespoints, limit(x)";
    }

    /**
     * Trend files of a known window: 301 samples a second apart from 40 %
     * up to 70 %, a curve that reaches 100 % 300 s after the newest.
     */
    void writeKnownTrendFiles(String stem, String label) throws Exception {
        StringBuilder samples = new StringBuilder(), curve = new StringBuilder();
        for (int i = 0; i <= 300; i++) samples.append(String.format("%d.000000 %.6f \n", i, 40 + i * 0.1));
        for (int j = 0; j < 200; j++) {
            double x = 300 + j * 3300.0 / 199;
            curve.append(String.format("%.6f %.6f \n", x, Math.min(100, 40 + x * 0.1)));
        }
        write("data/" + stem + "BM.ini", label);
        write("data/" + stem + "BMPRD.gnp", curve.toString());
        write("data/" + stem + "BMSMP.gnp", samples.toString());
    }

    /** Columns of the image holding a pixel near a colour (the lines are antialiased): how far a line runs. */
    static int columnsOf(BufferedImage image, String colour) {
        int want = Integer.parseInt(colour.substring(1), 16);
        int count = 0;
        for (int x = 0; x < image.getWidth(); x++) {
            for (int y = 0; y < image.getHeight(); y++) {
                int rgb = image.getRGB(x, y), d = 0;
                for (int shift = 0; shift <= 16; shift += 8) d += Math.abs(((rgb >> shift) & 255) - ((want >> shift) & 255));
                if (d < 40) {
                    count++;
                    break;
                }
            }
        }
        return count;
    }

    /**
     * The chart's script from a chart read through the natives: the legend,
     * the clock-time axis anchored at the cycle's time stamp, the limit, the
     * pending level only while pending, the newest sample's mark, the title.
     */
    public void chartScriptShowsTheWindowInClockTime() throws Exception {
        startWithResources();
        TrendViewer viewer = new TrendViewer(new VorelSubagent());
        TrendViewer.Resource disk = viewer.resources().get(1);
        Path png = root.resolve("chart.png");
        // label fields, pending level given by the caller (NaN: take the label's), expected title and level line
        Object[][] cases = {
            {"0.08 hours to exhaustion", "85.00", Double.NaN,
             "Disk [/dev/sda1 /]: 0.08 hours to exhaustion (at 19:38:08)", "85 with lines"},
            {"no exhaustion within horizon", "-1.00", Double.NaN,
             "Disk [/dev/sda1 /]: no exhaustion within horizon", null},
            // pending from an earlier cycle: the label has no level, the caller knows it
            {"no exhaustion within horizon", "-1.00", 72.5,
             "Disk [/dev/sda1 /]: no exhaustion within horizon", "72.5 with lines"},
        };
        for (Object[] c : cases) {
            writeKnownTrendFiles("Disk_dev_sda1__", label((String) c[0], (String) c[1]));
            TrendViewer.Chart chart = viewer.read(disk);
            checkEquals(0, chart.labelStatus, "read " + c[0]);
            double level = Double.isNaN((Double) c[2]) ? TrendChart.pendingLevelOf(chart) : (Double) c[2];
            String script = TrendChart.script(chart, level, png, ZoneId.of("UTC"), 900, 480);
            String what = "script for " + c[0] + " / " + c[2] + ":\n" + script;
            checkContains(script, "set title '" + c[3] + "'", what);
            checkContains(script, "set xdata time\n", what);
            checkContains(script, "set xlabel 'clock time (UTC)'", what);
            // The oldest sample 300 s before the newest, which was taken at the time stamp.
            checkContains(script, "$samples << EOD\n" + (STAMP - 300) + ".000 40\n", what);
            checkContains(script, (STAMP - 299) + ".000 40.1\n", what);
            checkContains(script, "$newest << EOD\n" + STAMP + ".000 70\nEOD\n", what);
            checkContains(script, "$prediction << EOD\n" + STAMP + ".000 70\n", what);
            checkContains(script, " title 'samples'", what);
            checkContains(script, " title 'prediction (hinge regression)'", what);
            checkContains(script, "100 with lines lw 2 dt (12,6) lc rgb '" + TrendChart.LIMIT_COLOUR + "' title 'limit'", what);
            checkContains(script, "title 'newest sample (70.00)'", what);
            if (c[4] == null) checkNotContains(script, "notification level", what);
            else checkContains(script, (String) c[4], what);
        }
        // A label the natives could not read leaves the time stamp unknown:
        // the axis counts seconds from the oldest sample instead.
        write("data/Disk_dev_sda1__BM.ini", "limit(x) = 1.000000e+02\n");
        TrendViewer.Chart unlabelled = viewer.read(disk);
        String script = TrendChart.script(unlabelled, TrendChart.pendingLevelOf(unlabelled), png, ZoneId.of("UTC"),
                                          900, 480);
        checkNotContains(script, "set xdata time", "no clock without a time stamp");
        checkContains(script, "$samples << EOD\n0.000 40\n", "samples from 0 without a time stamp");
        checkContains(script, "set title 'Disk [/dev/sda1 /]: time to exhaustion unknown'", "title");
        checkEquals(0, stopAgent(10000), "research_main's result");
    }

    /** The chart drawn by gnuplot: the size asked for, the lines visible, the cycle's clock time on the axis. */
    public void chartRendersTheLines() throws Exception {
        startWithResources();
        TrendViewer viewer = new TrendViewer(new VorelSubagent());
        writeKnownTrendFiles("Disk_dev_sda1__", label("0.08 hours to exhaustion", "85.00"));
        Path png = root.resolve("drawn.png");
        TrendViewer.Chart chart = viewer.read(viewer.resources().get(1), png);
        checkEquals(png.toString(), chart.rendered, "rendered");
        checkEquals(0, chart.unlockStatus, "the lock was released");
        BufferedImage image = ImageIO.read(png.toFile());
        checkEquals(TrendChart.WIDTH + "x" + TrendChart.HEIGHT, image.getWidth() + "x" + image.getHeight(), "size");
        // Each line in its own colour, running as far as it should: the
        // limit's and the level's dashes across the plot (some 800 columns),
        // the samples over the window (some 450), the curve from the newest
        // sample on (some 350); a legend alone would give some 40 each.
        int limit = columnsOf(image, TrendChart.LIMIT_COLOUR), level = columnsOf(image, TrendChart.LEVEL_COLOUR);
        int samples = columnsOf(image, TrendChart.SAMPLES_COLOUR), curve = columnsOf(image, TrendChart.PREDICTION_COLOUR);
        System.out.println("columns: limit " + limit + ", level " + level + ", samples " + samples + ", curve " + curve);
        check(limit > 400, "the limit line runs across: " + limit + " columns");
        check(level > 400, "the notification level runs across: " + level + " columns");
        check(samples > 300, "the samples cover the window: " + samples + " columns");
        check(curve > 250, "the prediction runs on: " + curve + " columns");
        check(!Files.exists(png.resolveSibling(".drawn.png.part")), "no partial image left");
        checkEquals(0, stopAgent(10000), "research_main's result");
    }

    /** Names with quotes, a newline and control characters still give a valid script and a drawn chart. */
    public void chartQuotesHostileNames() throws Exception {
        String instance = "it's \"x\" \\ $y `z`";
        write("data/res.txt", "BeginResourceDeclaration\n"
            + ViewerTest.declaration("PercentFileDescriptorsUsed", instance, "Pct", "Disk';system('touch pwned';#")
            + "EndResourceDeclaration\n");
        startAgent(writeConfig(3600 * 1000));
        awaitCycle(10000);
        TrendViewer viewer = new TrendViewer(new VorelSubagent());
        TrendViewer.Resource resource = viewer.resources().get(0);
        checkEquals(instance, resource.instance, "the instance as declared");
        writeKnownTrendFiles(resource.name + resource.fileSafeInstance(), label("0.08 hours to exhaustion", "85.00"));
        Path png = root.resolve("hostile.png");
        TrendViewer.Chart chart = viewer.read(resource, png);
        checkEquals(0, chart.labelStatus, "read");
        checkEquals(png.toString(), chart.rendered, "rendered");
        check(!Files.exists(work.resolve("pwned")) && !Files.exists(root.resolve("pwned")), "no command ran");
        String script = TrendChart.script(chart, Double.NaN, png);
        checkContains(script, "set title 'Disk'.\"'\".';system('.\"'\".'touch pwned'.\"'\".';# [it'.\"'\".'s \"x\" \\ $y `z`]: ",
                      "quoted: " + script);
        // A name with line breaks (the host may be handed any text) stays on its line.
        TrendViewer.Chart broken = new TrendViewer.Chart(new TrendViewer.Resource("a\nset output '/x'\r", "b"));
        broken.labelStatus = 0;
        broken.samples.addAll(chart.samples);
        String brokenScript = TrendChart.script(broken, Double.NaN, png);
        checkContains(brokenScript, "set title 'a?set output '.\"'\".'/x'.\"'\".'? [b]: ", "control characters replaced");
        // An image whose name holds a quote and a line break is drawn under exactly that name.
        Path oddPng = root.resolve("it's\n`touch pwned`.png");
        checkEquals(null, TrendChart.render(broken, Double.NaN, oddPng), "drawn");
        check(isPng(oddPng), "drawn under its own name");
        check(!Files.exists(work.resolve("pwned")) && !Files.exists(root.resolve("pwned")), "no command ran");
        checkEquals(0, stopAgent(10000), "research_main's result");
    }

    public static void main(String[] args) { JvmTest.main(new TrendViewerTest(), args); }
}
