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
 * sample alert rules and sends what fires to a real Alertmanager, which
 * posts its notifications to a webhook receiver in this JVM; a real
 * node_exporter serves its --textfile.
 */
public class DemoTest extends JvmTest {
    static final String FD = "PercentFileDescriptorsUsed";

    public void endToEnd() throws Exception {
        Path samples = Paths.get(System.getenv("VATIX_SAMPLES"));
        int metricsPort = Servers.freePort(), prometheusPort = Servers.freePort(), nodePort = Servers.freePort();
        int alertmanagerPort = Servers.freePort();
        Path textfiles = Files.createDirectories(root.resolve("textfile"));
        Path prometheusDir = Files.createDirectories(root.resolve("prometheus"));
        Path alertmanagerDir = Files.createDirectories(root.resolve("alertmanager"));
        Path config = write("prometheus/prometheus.yml",
                            "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                                + "rule_files:\n  - " + samples.resolve("vatix-alerts.yml").toAbsolutePath() + "\n"
                                + "alerting:\n  alertmanagers:\n    - static_configs:\n"
                                + "        - targets: ['127.0.0.1:" + alertmanagerPort + "']\n"
                                + "scrape_configs:\n  - job_name: vatix\n    static_configs:\n"
                                + "      - targets: ['127.0.0.1:" + metricsPort + "']\n");
        // What the demonstration prints goes on to the test's output as well.
        PrintStream console = System.out;
        ByteArrayOutputStream printed = new ByteArrayOutputStream();
        int status;
        double start, end;
        try (AlertWebhook webhook = AlertWebhook.start(alertmanagerDir.resolve("notifications.txt"));
             Servers.Server alertmanager = new Servers.Server(
                 "alertmanager", List.of("prometheus-alertmanager", "--config.file="
                                         + write("alertmanager/alertmanager.yml", alertmanagerConfig(webhook)),
                                         "--storage.path=" + alertmanagerDir.resolve("data"),
                                         "--web.listen-address=127.0.0.1:" + alertmanagerPort, "--cluster.listen-address="),
                 alertmanagerDir.resolve("alertmanager.log"), alertmanagerPort);
             Servers.Server prometheus = new Servers.Server(
                 "prometheus", List.of("prometheus", "--config.file=" + config, "--storage.tsdb.path="
                                       + prometheusDir.resolve("data"), "--web.listen-address=127.0.0.1:" + prometheusPort),
                 prometheusDir.resolve("prometheus.log"), prometheusPort);
             Servers.Server node = new Servers.Server(
                 "node_exporter", List.of("prometheus-node-exporter", "--web.listen-address=127.0.0.1:" + nodePort,
                                          "--collector.disable-defaults", "--collector.textfile",
                                          "--collector.textfile.directory=" + textfiles),
                 root.resolve("node_exporter.log"), nodePort)) {
            alertmanager.awaitReady("/-/ready", 30000);
            prometheus.awaitReady("/-/ready", 60000);
            node.awaitReady("/metrics", 30000);
            // Headless Chromium looks at the status page while the demonstration runs.
            StatusScreenshot screenshot = StatusScreenshot.start("http://127.0.0.1:" + metricsPort,
                                                                 root.resolve("status-page.png"), root);
            start = System.currentTimeMillis() / 1000.0;
            TeeStream tee = new TeeStream(console, printed, "demo: closed the ");
            System.setOut(new PrintStream(tee, true, StandardCharsets.UTF_8));
            try {
                status = Demo.run(new String[] {"--demo", "--library", System.getProperty("vatix.library"), "--metrics",
                                                "127.0.0.1:" + metricsPort, "--textfile",
                                                textfiles.resolve("vatix.prom").toString()}, hostEvents);
            } finally {
                System.setOut(console);
            }
            end = System.currentTimeMillis() / 1000.0;
            Thread.sleep(3000);  // the last rule evaluation
            checkPrometheus(prometheusPort, start, tee.seen > 0 ? tee.seen : end, end);
            checkNotifications(webhook, prometheusPort, metricsPort, end);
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
    private void checkPrometheus(int port, double start, double leakEnded, double end) throws Exception {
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

        // While the leak goes on; after it the crossing moves away.
        List<double[]> tte = Servers.values(first(Servers.range(port, "vatix_time_to_exhaustion_seconds{" + fd + "}",
                                                                start, leakEnded), "time to exhaustion"));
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

    /**
     * The test's Alertmanager: the routes of samples/alertmanager.yml (a
     * receiver per severity, grouped by alert name and resource), both
     * receivers posting to the test's webhook, with timings of seconds. The
     * sample's inhibit rule is left out: the demonstration's horizon is an
     * hour, so its page and its warning begin on the same cycle, and the
     * rule would hold the warning back for its whole life.
     */
    private static String alertmanagerConfig(AlertWebhook webhook) {
        return "global:\n  resolve_timeout: 10s\n"
            + "route:\n  receiver: warning\n  group_by: [alertname, resource]\n"
            + "  group_wait: 1s\n  group_interval: 1s\n  repeat_interval: 1h\n"
            + "  routes:\n    - matchers: ['severity=\"critical\"']\n      receiver: critical\n"
            + "    - matchers: ['severity=\"warning\"']\n      receiver: warning\n"
            + "receivers:\n"
            + "  - name: critical\n    webhook_configs:\n      - url: " + webhook.url("/critical") + "\n        send_resolved: true\n"
            + "  - name: warning\n    webhook_configs:\n      - url: " + webhook.url("/warning") + "\n        send_resolved: true\n";
    }

    /** humanizeDuration's words for a time of a second or more: "2m 10s", "1h 0m 5s", "36.18s" (under a minute). */
    private static final String DURATION = "(\\d+d )?(\\d+h )?(\\d+m )?\\d+(\\.\\d+)?s";

    /**
     * What Alertmanager posted for the leaking file handles: the warning and
     * the page, each firing before the exhaustion event, through the route
     * of its severity, with the resource's labels, the time left in words
     * and no culprits yet (the agent names them with its event); the warning
     * resolved once the event was taken (the notification is no longer
     * pending); then the page resolved, after the leak ended and while the
     * agent still ran, its culprits naming this JVM with the leaked handles.
     */
    private void checkNotifications(AlertWebhook webhook, int prometheusPort, int metricsPort, double end)
        throws Exception {
        String target = "127.0.0.1:" + metricsPort;
        // The first exhaustion event: while the use stays at the level the
        // agent raises it again on later cycles.
        double event = Double.parseDouble(instant(prometheusPort, "min(min_over_time(vatix_last_exhaustion_timestamp_seconds{"
                                                                      + "resource=\"" + FD + "\",exported_instance=\"_Total\"}[15m]))",
                                                  end));
        String noCulprits = "none known yet: the agent names them with its exhaustion event";
        AlertWebhook.Alert pageResolved =
            webhook.await(a -> fileHandles(a, "/critical", "VatixExhaustionImminent") && "resolved".equals(a.status()), 30000);
        check(pageResolved != null, "the page's resolved notification; the webhook had " + webhook.notifications());

        // Each firing notification: path, alert name, severity, the end of its
        // summary and the pattern of its description.
        String about = FD + " \\[_Total\\]";
        String[][] firing = {
            {"/warning", "VatixExhaustionPending", "warning", " heads for its limit",
             "The agent on " + Pattern.quote(target) + " has seen the onset of an exhaustion of " + about
                 + ": it predicts the limit in " + DURATION + ", and raises its event when the use reaches \\d+\\.\\d %\\."},
            {"/critical", "VatixExhaustionImminent", "critical", " runs out within the hour",
             "The agent on " + Pattern.quote(target) + " predicts that " + about + " reaches its limit in " + DURATION + "\\."},
        };
        for (String[] f : firing) {
            AlertWebhook.Alert a = firstFiring(webhook, f[0], f[1]);
            checkEquals(Map.of("alertname", f[1], "severity", f[2], "job", "vatix", "instance", target, "resource", FD,
                               "exported_instance", "_Total"),
                        a.labels(), "the labels of " + a);
            checkEquals(FD + " [_Total] on " + target + f[3], a.annotations().get("summary"), "the summary of " + a);
            check(a.annotations().get("description").matches(f[4]), "the description of " + a);
            checkEquals(noCulprits, a.annotations().get("culprits"), "the culprits at the onset in " + a);
            check(a.time("startsAt") < event, "fired before the exhaustion event at " + event + ": " + a);
        }

        AlertWebhook.Alert warningResolved =
            webhook.await(a -> fileHandles(a, "/warning", "VatixExhaustionPending") && "resolved".equals(a.status()), 0);
        check(warningResolved != null, "the warning's resolved notification; the webhook had " + webhook.notifications());
        double warningEnd = warningResolved.time("endsAt"), pageEnd = pageResolved.time("endsAt");
        check(warningEnd >= event && warningEnd < pageEnd,
              "the warning ends with the event at " + event + ", before the page at " + pageEnd + ": " + warningResolved);
        // The page ends because the agent no longer predicts a crossing, not
        // because it stopped (which also ends the series).
        checkEquals("1", instant(prometheusPort, "vatix_up{job=\"vatix\"}", pageEnd), "vatix_up when the page ended");
        String culprits = pageResolved.annotations().get("culprits");
        long pid = ProcessHandle.current().pid();
        Matcher own = Pattern.compile("(?:^|, )java\\(" + pid + "\\) (\\d+)(?:, |$)").matcher(culprits);
        check(own.find() && Long.parseLong(own.group(1)) > 500,
              "the page's culprits name this JVM (pid " + pid + ") with the leaked handles: " + culprits);
        check(culprits.matches(".*, at the exhaustion event " + DURATION + " ago"), "the age of the culprits: " + culprits);
    }

    private static boolean fileHandles(AlertWebhook.Alert a, String path, String alertname) {
        Map<String, String> labels = a.labels();
        return path.equals(a.notification.path) && labels != null && alertname.equals(labels.get("alertname"))
            && FD.equals(labels.get("resource")) && "_Total".equals(labels.get("exported_instance"));
    }

    private static AlertWebhook.Alert firstFiring(AlertWebhook webhook, String path, String alertname) {
        for (AlertWebhook.Alert a : webhook.alerts())
            if (fileHandles(a, path, alertname) && "firing".equals(a.status())) return a;
        throw new AssertionError("no firing notification of " + alertname + " at " + path + "; the webhook had "
                                 + webhook.notifications());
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

    /** Writes to two streams, and notes when a line that begins with a marker was first written. */
    private static final class TeeStream extends OutputStream {
        private final OutputStream a, b;
        private final byte[] marker;
        /** How many bytes of the current line match the marker so far; -1 once one does not. */
        private int matched;
        /** When the marker's line came, in seconds since the epoch; 0 before. */
        volatile double seen;

        TeeStream(OutputStream a, OutputStream b, String marker) {
            this.a = a;
            this.b = b;
            this.marker = marker.getBytes(StandardCharsets.UTF_8);
        }

        @Override
        public synchronized void write(int c) throws IOException {
            a.write(c);
            b.write(c);
            note((byte) c);
        }

        @Override
        public synchronized void write(byte[] bytes, int off, int len) throws IOException {
            a.write(bytes, off, len);
            b.write(bytes, off, len);
            for (int i = off; i < off + len; i++) note(bytes[i]);
        }

        private void note(byte c) {
            if (c == '\n') {
                matched = 0;
            } else if (matched >= 0 && matched < marker.length) {
                matched = marker[matched] == c ? matched + 1 : -1;
                if (matched == marker.length && seen == 0) seen = System.currentTimeMillis() / 1000.0;
            }
        }

        @Override
        public synchronized void flush() throws IOException {
            a.flush();
            b.flush();
        }
    }

    public static void main(String[] args) { JvmTest.main(new DemoTest(), args); }
}
