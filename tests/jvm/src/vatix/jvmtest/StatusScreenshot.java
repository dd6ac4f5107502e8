package vatix.jvmtest;

import com.norq.sysmgt.tesk.VorelAgent.status.TrendChart;

import java.awt.image.BufferedImage;
import java.io.ByteArrayInputStream;
import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;
import javax.imageio.ImageIO;

/**
 * Looks at the status page of a running demonstration as a person would:
 * once the page shows charts, every chart it names is fetched; once the
 * endpoint's metrics count the file handles' exhaustion event, headless
 * Chromium loads the page and takes a screenshot. All of it on a thread of
 * its own while the demonstration runs; {@link #check} says what it saw.
 */
final class StatusScreenshot {
    static final int WIDTH = 1100, HEIGHT = 1500;
    static final String FD = "PercentFileDescriptorsUsed";
    private static final Pattern CHART = Pattern.compile("<img src=\"(chart/\\d+\\.png)[^\"]*\" width=\"(\\d+)\" height=\"(\\d+)\"");
    private static final Pattern EVENTS = Pattern.compile(
        "(?m)^vatix_events_total\\{(?=[^}]*resource=\"" + FD + "\")(?=[^}]*kind=\"exhaustion\")[^}]*\\} ([0-9.e+]+)$");

    private final String base;
    private final Path png;
    private final Path scratch;
    private final Thread thread;
    private volatile boolean stop;

    // What was seen, for check().
    private final List<String> charts = new ArrayList<>();
    private final List<String> problems = new ArrayList<>();
    private volatile boolean sawEvent;
    private volatile int chromiumExit = -1;
    private volatile String chromiumOutput = "";

    private StatusScreenshot(String base, Path png, Path scratch) {
        this.base = base;
        this.png = png;
        this.scratch = scratch;
        thread = new Thread(this::watch, "status-screenshot");
        thread.setDaemon(true);
    }

    /** Starts watching the endpoint at base ("http://127.0.0.1:PORT"); the screenshot goes to png. */
    static StatusScreenshot start(String base, Path png, Path scratch) {
        StatusScreenshot s = new StatusScreenshot(base, png, scratch);
        s.thread.start();
        return s;
    }

    private void watch() {
        try {
            // 1. The page with its charts (after the first prediction, some 200 s in).
            String html = null;
            while (!stop) {
                html = fetchText(base + "/");
                if (html != null && html.contains("<img src=\"chart/")) break;
                Thread.sleep(1000);
            }
            if (stop) return;
            Matcher m = CHART.matcher(html);
            while (m.find()) {
                StatusPageTest.Answer chart = StatusPageTest.get(base + "/" + m.group(1));
                BufferedImage image = chart.status == 200 ? ImageIO.read(new ByteArrayInputStream(chart.body)) : null;
                String size = image == null ? "no image" : image.getWidth() + "x" + image.getHeight();
                synchronized (charts) {
                    charts.add(m.group(1) + " " + chart.status + " " + chart.type + " " + size + " (page: " + m.group(2)
                               + "x" + m.group(3) + ")");
                }
            }
            // 2. The event, as the endpoint's metrics count it.
            while (!stop && !sawEvent) {
                String metrics = fetchText(base + "/metrics");
                Matcher e = EVENTS.matcher(metrics == null ? "" : metrics);
                if (e.find() && Double.parseDouble(e.group(1)) >= 1) sawEvent = true;
                else Thread.sleep(500);
            }
            if (stop) return;
            // 3. The page in a browser, once it is made from the snapshot
            // with the event (the charts of that cycle are drawn first; the
            // demonstration waits up to 10 s for the page to show it).
            Thread.sleep(2000);
            screenshot();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        } catch (Exception e) {
            synchronized (problems) {
                problems.add(e.toString());
            }
        }
    }

    private static String fetchText(String url) {
        try {
            StatusPageTest.Answer a = StatusPageTest.get(url);
            return a.status == 200 ? a.text() : null;
        } catch (IOException e) {
            return null;  // not serving yet
        }
    }

    private static boolean runningAsRoot() throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc/self/status")))
            if (line.startsWith("Uid:")) return line.split("\\s+")[1].equals("0");
        return false;
    }

    private void screenshot() throws Exception {
        Path profile = Files.createTempDirectory(scratch, "chromium-profile-");
        Path output = scratch.resolve("chromium-output.txt");
        List<String> command = new ArrayList<>(List.of(
            "chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync", "--hide-scrollbars",
            "--user-data-dir=" + profile, "--screenshot=" + png, "--window-size=" + WIDTH + "," + HEIGHT));
        if (runningAsRoot()) command.add("--no-sandbox");  // Chromium's sandbox refuses to run as root
        command.add(base + "/");
        Process chromium = new ProcessBuilder(command).redirectErrorStream(true).redirectOutput(output.toFile()).start();
        try {
            if (!chromium.waitFor(60, TimeUnit.SECONDS)) {
                synchronized (problems) {
                    problems.add("Chromium did not finish within 60 s");
                }
            } else {
                chromiumExit = chromium.exitValue();
            }
        } finally {
            // Chromium and the processes it started, each by its process id.
            ProcessHandle main = ProcessHandle.of(chromium.pid()).orElse(null);
            if (main != null) {
                main.descendants().forEach(ProcessHandle::destroyForcibly);
                main.destroyForcibly();
            }
            chromium.waitFor(10, TimeUnit.SECONDS);
            chromiumOutput = Files.exists(output) ? Files.readString(output) : "";
            try (Stream<Path> files = Files.walk(profile)) {
                files.sorted(Comparator.reverseOrder()).map(Path::toFile).forEach(File::delete);
            }
        }
    }

    /**
     * Waits for the watcher, then checks: the charts the page named were
     * served as PNG images of the size the page gives them, and the
     * screenshot shows the page with the charts drawn in it (the limit's
     * and the prediction's colours run across a chart's width).
     */
    void check() throws Exception {
        thread.join(30000);
        stop = true;
        thread.join(30000);
        synchronized (problems) {
            JvmTest.check(problems.isEmpty(), "watching the status page: " + problems);
        }
        synchronized (charts) {
            JvmTest.check(!charts.isEmpty(), "the status page showed charts");
            for (String c : charts)
                JvmTest.check(c.matches("chart/\\d+\\.png 200 image/png 760x380 \\(page: 760x380\\)"),
                                    "a chart served as the page names it: " + c);
        }
        JvmTest.check(sawEvent, "the metrics counted the event");
        JvmTest.check(chromiumExit == 0, "Chromium's exit status " + chromiumExit + ":\n" + chromiumOutput);
        BufferedImage shot = ImageIO.read(png.toFile());
        JvmTest.check(shot != null, "a screenshot at " + png);
        JvmTest.check(shot.getWidth() == WIDTH && shot.getHeight() == HEIGHT,
                            "the screenshot's size " + shot.getWidth() + "x" + shot.getHeight());
        int limit = TrendViewerTest.columnsOf(shot, TrendChart.LIMIT_COLOUR);
        int curve = TrendViewerTest.columnsOf(shot, TrendChart.PREDICTION_COLOUR);
        int samples = TrendViewerTest.columnsOf(shot, TrendChart.SAMPLES_COLOUR);
        System.out.println("screenshot " + png + ": columns with the limit " + limit + ", the prediction " + curve
                           + ", the samples " + samples);
        // A page whose images failed shows no line at all; the row borders
        // in these colours are 6 columns wide.
        JvmTest.check(limit > 300, "the limit line drawn in the page: " + limit + " columns");
        JvmTest.check(curve > 100, "a prediction drawn in the page: " + curve + " columns");
        JvmTest.check(samples > 100, "samples drawn in the page: " + samples + " columns");
        String keep = System.getenv("VATIX_STATUS_SCREENSHOT");
        if (keep != null && !keep.isEmpty()) {
            Files.copy(png, Path.of(keep), StandardCopyOption.REPLACE_EXISTING);
            System.out.println("screenshot kept at " + keep);
        }
    }
}
