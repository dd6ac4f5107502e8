package vatix.jvmtest;

import com.norq.sysmgt.tesk.VorelAgent.AgentEvents;
import com.norq.sysmgt.tesk.VorelAgent.cli.Demo;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Collectors;


/**
 * The demonstration end to end on this machine: the agent sees this JVM's
 * leak of file handles, raises the exhaustion event naming this JVM among
 * the culprits, and the chart is rendered to a PNG. A real Prometheus
 * server scrapes the demonstration's --metrics every second with the
 * sample alert rules, and a real node_exporter serves its --textfile.
 */
public class DemoTest extends JvmTest {
    static final String FD = "PercentFileDescriptorsUsed";

    public void endToEnd() throws Exception {
        Path samples = Paths.get(System.getenv("VATIX_SAMPLES"));
        int metricsPort = Servers.freePort(), prometheusPort = Servers.freePort(), nodePort = Servers.freePort();
        Path textfiles = Files.createDirectories(root.resolve("textfile"));
        Path prometheusDir = Files.createDirectories(root.resolve("prometheus"));
        Path config = write("prometheus/prometheus.yml",
                            "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                                + "rule_files:\n  - " + samples.resolve("vatix-alerts.yml").toAbsolutePath() + "\n"
                                + "scrape_configs:\n  - job_name: vatix\n    static_configs:\n"
                                + "      - targets: ['127.0.0.1:" + metricsPort + "']\n");
        // What the demonstration prints goes on to the test's output as well.
        PrintStream console = System.out;
        ByteArrayOutputStream printed = new ByteArrayOutputStream();
        int status;
        double start, end;
        try (Servers.Server prometheus = new Servers.Server(
                 "prometheus", List.of("prometheus", "--config.file=" + config, "--storage.tsdb.path="
                                       + prometheusDir.resolve("data"), "--web.listen-address=127.0.0.1:" + prometheusPort),
                 prometheusDir.resolve("prometheus.log"), prometheusPort);
             Servers.Server node = new Servers.Server(
                 "node_exporter", List.of("prometheus-node-exporter", "--web.listen-address=127.0.0.1:" + nodePort,
                                          "--collector.disable-defaults", "--collector.textfile",
                                          "--collector.textfile.directory=" + textfiles),
                 root.resolve("node_exporter.log"), nodePort)) {
            prometheus.awaitReady("/-/ready", 60000);
            node.awaitReady("/metrics", 30000);
            // Headless Chromium looks at the status page while the demonstration runs.
            StatusScreenshot screenshot = StatusScreenshot.start("http://127.0.0.1:" + metricsPort,
                                                                 root.resolve("status-page.png"), root);
            start = System.currentTimeMillis() / 1000.0;
            System.setOut(new PrintStream(new TeeStream(console, printed), true, StandardCharsets.UTF_8));
            try {
                status = Demo.run(new String[] {"--demo", "--library", System.getProperty("vatix.library"), "--metrics",
                                                "127.0.0.1:" + metricsPort, "--textfile",
                                                textfiles.resolve("vatix.prom").toString()}, hostEvents);
            } finally {
                System.setOut(console);
            }
            end = System.currentTimeMillis() / 1000.0;
            Thread.sleep(3000);  // the last rule evaluation
            checkPrometheus(prometheusPort, start, end);
            checkNodeExporter(nodePort, textfiles.resolve("vatix.prom"));
            screenshot.check();
        }
        String text = printed.toString(StandardCharsets.UTF_8);
        // The exhaustion of the file handles is reported once, though the
        // agent may raise it again while the chart is made; the progress
        // counts samples against the 200 a model needs, not the window.
        checkEquals(1L, Pattern.compile("^\\S+ \\S+ EXHAUSTION PercentFileDescriptorsUsed ", Pattern.MULTILINE)
                           .matcher(text).results().count(), "EXHAUSTION lines printed");
        checkContains(text, " of the 200 samples a model needs\n", "progress lines");
        check(!Pattern.compile("the agent has \\d+/").matcher(text).find(), "no window length in the progress lines");

        long pid = ProcessHandle.current().pid();
        List<AgentEvents.Event> exhaustion = events().stream()
            .filter(e -> e.kind == AgentEvents.Kind.EXHAUSTION && "PercentFileDescriptorsUsed".equals(e.name))
            .collect(Collectors.toList());
        check(!exhaustion.isEmpty(), "an exhaustion event of the file handles; events: " + events());
        AgentEvents.Event first = exhaustion.get(0);
        check(first.seconds > 0, "a time to exhaustion ahead: " + first);
        // The culprit items are " name(pid)handles", the most handles first.
        Matcher own = Pattern.compile(" java\\(" + pid + "\\)(\\d+)").matcher(first.culprit == null ? "" : first.culprit);
        check(own.find(), "this JVM (pid " + pid + ") among the culprits: " + first.culprit);
        check(Integer.parseInt(own.group(1)) > 500, "this JVM holds the leaked handles: " + first.culprit);
        checkEquals(0, status, "the demonstration's exit status");

        Path png = root.resolve("output/PercentFileDescriptorsUsed_Total.png");
        check(Files.isRegularFile(png) && Files.size(png) > 0, "a chart at " + png);
        byte[] magic = Arrays.copyOf(Files.readAllBytes(png), 8);
        check(Arrays.equals(magic, new byte[] {(byte) 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}), "a PNG file");
        // The kept trend files: the label of a predicted exhaustion and the window's samples.
        String label = read(root.resolve("output/PercentFileDescriptorsUsed_TotalBM.ini"));
        checkContains(label, "hours to exhaustion", "kept BM.ini");
        check(read(root.resolve("output/PercentFileDescriptorsUsed_TotalBMSMP.gnp")).split("\n").length >= 200,
              "the kept samples hold the window");
        checkContains(read(root.resolve("output/PercentFileDescriptorsUsed.cul")), "Top Consumers of FDs:",
                      "kept culprit report");
        // The demonstration's chart in the host's chart style.
        String chart = read(root.resolve("output/PercentFileDescriptorsUsed_Total.gnuplot"));
        for (String part : new String[] {"set xdata time\n", " title 'samples'", " title 'prediction (", " title 'limit'",
                                         "set title 'PercentFileDescriptorsUsed [_Total]: "})
            checkContains(chart, part, "the demonstration's chart script");
    }

    /**
     * Through Prometheus' HTTP API: the series with their labels, the time
     * to exhaustion falling, pending before the event, the event counter
     * rising, the culprits naming this JVM, the sample alerts firing.
     */
    private void checkPrometheus(int port, double start, double end) throws Exception {
        String fd = "resource=\"" + FD + "\",exported_instance=\"_Total\"";
        String[] expected = {
            "vatix_up{", "vatix_resource_usage_percent{" + fd, "vatix_resource_limit_percent{" + fd,
            "vatix_time_to_exhaustion_seconds{" + fd, "vatix_exhaustion_pending{" + fd,
            "vatix_notification_level_percent{" + fd, "vatix_model_info{" + fd, "vatix_prediction_timestamp_seconds{" + fd,
            "vatix_events_total{" + fd + ",kind=\"exhaustion\"", "vatix_events_total{" + fd + ",kind=\"tolerance\"",
            "vatix_events_total{kind=\"fatal\"", "vatix_last_exhaustion_timestamp_seconds{" + fd, "vatix_culprit{" + fd,
        };
        for (String selector : expected) {
            String query = selector + (selector.endsWith("{") ? "job=\"vatix\"}" : "}");
            List<Map<String, String>> found = Servers.series(port, query, start, end);
            check(!found.isEmpty(), "Prometheus has " + query);
            Map<String, String> labels = found.get(0);
            checkEquals("vatix", labels.get("job"), "job of " + query);
            check(labels.get("instance").startsWith("127.0.0.1:"), "the target's instance label " + labels);
            if (query.startsWith("vatix_model_info"))
                check(labels.get("model") != null && !labels.get("model").isEmpty(), "a model name " + labels);
        }
        checkEquals("0", instant(port, "last_over_time(vatix_up{job=\"vatix\"}[15m])", end), "vatix_up at the end");

        List<double[]> tte = Servers.values(first(Servers.range(port, "vatix_time_to_exhaustion_seconds{" + fd + "}",
                                                                start, end), "time to exhaustion"));
        check(tte.size() >= 10, "the time to exhaustion over the run: " + tte.size() + " points");
        // The grid counts from the newest sample in steps of 1 h / 199 (about
        // 18 s), so the time to exhaustion keeps a grid step while the
        // crossing stays on it and steps down as the crossing nears; it
        // rises when the fitted curve moves its crossing to a later point
        // (other programs' handles make the curve wobble). So it ends lower
        // than it starts, and steps down at least twice as often as it
        // steps up. Changes below a millisecond are the rounding of the
        // 32-bit grid times, not steps.
        int falls = 0, rises = 0;
        for (int i = 1; i < tte.size(); i++) {
            double change = tte.get(i)[1] - tte.get(i - 1)[1];
            if (change < -0.001) falls++;
            if (change > 0.001) rises++;
        }
        check(falls >= 1 && falls >= 2 * rises && tte.get(tte.size() - 1)[1] < tte.get(0)[1],
              "the time to exhaustion falls: " + falls + " falls and " + rises + " rises over " + tte.size()
                  + " points, from " + tte.get(0)[1] + " s to " + tte.get(tte.size() - 1)[1] + " s");

        double event = Double.parseDouble(instant(port, "max(last_over_time(vatix_last_exhaustion_timestamp_seconds{" + fd
                                                        + "}[15m]))", end));
        double pendingFrom = -1;
        for (double[] p : Servers.values(first(Servers.range(port, "vatix_exhaustion_pending{" + fd + "} == 1", start,
                                                             end), "pending 1"))) {
            pendingFrom = p[0];
            break;
        }
        check(pendingFrom > 0 && pendingFrom < event, "pending at " + pendingFrom + ", before the event at " + event);

        String counter = "vatix_events_total{" + fd + ",kind=\"exhaustion\"}";
        checkEquals(0.0, Servers.values(first(Servers.range(port, counter, start, end), counter)).get(0)[1],
                    "no exhaustion event at first");
        String rose = instant(port, "max_over_time(" + counter + "[15m])", end);
        check(rose != null && Double.parseDouble(rose) >= 1, "the event counter rose: " + rose);

        long pid = ProcessHandle.current().pid();
        String own = instant(port, "max(last_over_time(vatix_culprit{" + fd + ",process=\"java\",pid=\"" + pid
                                       + "\"}[15m]))", end);
        check(own != null && Double.parseDouble(own) > 500, "a culprit series names this JVM with its handles: " + own);

        // The demonstration's limit is minutes away, so both sample alerts of
        // an exhaustion fire: the warning of the onset and the page.
        for (String alert : new String[] {"VatixExhaustionPending", "VatixExhaustionImminent"}) {
            List<Map<String, Object>> alerts = Servers.range(
                port, "ALERTS{alertname=\"" + alert + "\",alertstate=\"firing\",resource=\"" + FD + "\"}", start, end + 3);
            check(!alerts.isEmpty(), "the sample alert " + alert + " fired");
        }
    }

    private static Map<String, Object> first(List<Map<String, Object>> series, String what) {
        check(!series.isEmpty(), "Prometheus has no series of " + what);
        return series.get(0);
    }

    /** The value of an instant query's first series at time t, or null. */
    @SuppressWarnings("unchecked")
    private static String instant(int port, String query, double t) throws Exception {
        Map<String, Object> data = (Map<String, Object>) Servers.api(port, "/api/v1/query", "query", query, "time",
                                                                     Servers.time(t));
        List<Map<String, Object>> result = (List<Map<String, Object>>) data.get("result");
        if (result.isEmpty()) return null;
        return (String) ((List<Object>) result.get(0).get("value")).get(1);
    }

    /** node_exporter's textfile collector serves what the demonstration wrote last. */
    private void checkNodeExporter(int port, Path textfile) throws Exception {
        String[] r = Servers.get("http://127.0.0.1:" + port + "/metrics");
        checkEquals("200", r[0], "node_exporter's /metrics");
        String text = r[1];
        checkContains(text, "node_textfile_scrape_error 0\n", "node_exporter read the text file");
        checkContains(text, "vatix_up 0\n", "the text file's last word: the agent stopped");
        checkContains(text, "vatix_events_total{instance=\"_Total\",kind=\"exhaustion\",resource=\"" + FD + "\"} ",
                      "the event counter through node_exporter");
        checkContains(text, "pid=\"" + ProcessHandle.current().pid() + "\",process=\"java\"", "the culprit through node_exporter");
        check(!text.contains("vatix_events_total{instance=\"_Total\",kind=\"exhaustion\",resource=\"" + FD + "\"} 0\n"),
              "the counter is above 0 in node_exporter");
        List<String> command = new ArrayList<>(List.of("promtool", "check", "metrics"));
        Process p = new ProcessBuilder(command).redirectErrorStream(true).redirectInput(textfile.toFile()).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        checkEquals(0, p.waitFor(), "promtool check metrics on the demonstration's text file: " + out);
    }

    /** Writes to two streams. */
    private static final class TeeStream extends OutputStream {
        private final OutputStream a, b;

        TeeStream(OutputStream a, OutputStream b) {
            this.a = a;
            this.b = b;
        }

        @Override
        public synchronized void write(int c) throws IOException {
            a.write(c);
            b.write(c);
        }

        @Override
        public synchronized void write(byte[] bytes, int off, int len) throws IOException {
            a.write(bytes, off, len);
            b.write(bytes, off, len);
        }

        @Override
        public synchronized void flush() throws IOException {
            a.flush();
            b.flush();
        }
    }

    public static void main(String[] args) { JvmTest.main(new DemoTest(), args); }
}
