package vatix.jvmtest;

import com.norq.sysmgt.tesk.VorelAgent.AgentEvents;
import com.norq.sysmgt.tesk.VorelAgent.CycleReport;
import com.norq.sysmgt.tesk.VorelAgent.ReportFixture;
import com.norq.sysmgt.tesk.VorelAgent.monitor.EventLog;
import com.norq.sysmgt.tesk.VorelAgent.monitor.AgentMonitor;
import com.norq.sysmgt.tesk.VorelAgent.monitor.AgentSnapshot;
import com.norq.sysmgt.tesk.VorelAgent.export.MetricsFormat;
import com.norq.sysmgt.tesk.VorelAgent.http.StatusServer;
import com.norq.sysmgt.tesk.VorelAgent.TrendViewer;
import com.norq.sysmgt.tesk.VorelAgent.VorelSubagent;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.Socket;
import java.nio.ByteBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicReference;
import java.util.stream.Collectors;
import java.util.stream.Stream;

/**
 * The host's Prometheus view: the exposition text (escaping, valid UTF-8,
 * what is left out, promtool's own check), the snapshot read through the
 * real natives and made from the agent's reports, the HTTP server
 * (routes, methods, HEAD, silent clients), the text file's whole-file
 * rewrite and the launcher's --metrics and --textfile.
 */
public class MetricsTest extends JvmTest {
    // ---- helpers ----

    /** Runs a command with stdin; gives {exit status, output}. */
    static Object[] run(List<String> command, byte[] stdin, Path dir) throws Exception {
        ProcessBuilder pb = new ProcessBuilder(command).redirectErrorStream(true);
        if (dir != null) pb.directory(dir.toFile());
        Process p = pb.start();
        try (OutputStream in = p.getOutputStream()) {
            if (stdin != null) in.write(stdin);
        }
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        check(p.waitFor(60, TimeUnit.SECONDS), "command ended: " + command);
        return new Object[] {p.exitValue(), out};
    }

    /** promtool check metrics on text: fails the case with promtool's words when it is refused. */
    static void promtoolAccepts(byte[] text, String what) throws Exception {
        Object[] r = run(List.of("promtool", "check", "metrics"), text, null);
        checkEquals(0, r[0], what + ": promtool check metrics says " + r[1]);
    }

    static void checkValidUtf8(byte[] bytes, String what) {
        try {
            StandardCharsets.UTF_8.newDecoder().onMalformedInput(CodingErrorAction.REPORT)
                .onUnmappableCharacter(CodingErrorAction.REPORT).decode(ByteBuffer.wrap(bytes));
        } catch (CharacterCodingException e) {
            throw new AssertionError(what + " is not valid UTF-8: " + e);
        }
    }

    /** One HTTP exchange on a raw socket: the whole answer as text ("" when the server closed without one). */
    static String exchange(int port, String request) throws IOException {
        try (Socket s = new Socket("127.0.0.1", port)) {
            s.setSoTimeout(20000);
            s.getOutputStream().write(request.getBytes(StandardCharsets.ISO_8859_1));
            s.getOutputStream().flush();
            return new String(s.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        }
    }

    static AgentSnapshot.Resource resource(String name, String instance, double level, double tte, boolean pending,
                                           AgentSnapshot.ExhaustionEvent last) {
        return new AgentSnapshot.Resource(name, instance, true, level, 100, "hinge regression", tte,
                                          Double.isNaN(tte) ? "no exhaustion within horizon" : "1.00 hours to exhaustion",
                                          pending, pending ? 80 : Double.NaN, 1000, List.of(), List.of(), 2, 1, last);
    }

    // ---- the exposition text ----

    /** Label values of every kind of awkward text are escaped and give output that promtool takes. */
    public void escapesLabelValues() throws Exception {
        String[][] cases = {
            // instance as the agent reports it, as it must stand between the quotes
            {"plain", "plain"},
            {"/dev/vda /", "/dev/vda /"},
            {"say \"hi\"", "say \\\"hi\\\""},
            {"back\\slash", "back\\\\slash"},
            {"two\nlines", "two\\nlines"},
            {"tab\there", "tab\there"},
            {"lone \uD800 surrogate", "lone \uFFFD surrogate"},
            {"pair \uD83D\uDE00 kept", "pair \uD83D\uDE00 kept"},
            {"\\\"\n", "\\\\\\\"\\n"},
        };
        List<AgentSnapshot.Resource> resources = new ArrayList<>();
        for (String[] c : cases) resources.add(resource("Disk", c[0], 42.5, 3600, true, null));
        byte[] bytes = MetricsFormat.render(new AgentSnapshot(true, 0, 1, resources, 0, null, -1))
                           .getBytes(StandardCharsets.UTF_8);
        checkValidUtf8(bytes, "the exposition");
        String text = new String(bytes, StandardCharsets.UTF_8);
        for (String[] c : cases)
            checkContains(text, "vatix_resource_usage_percent{resource=\"Disk\",instance=\"" + c[1] + "\"} 42.5\n",
                          "the series of " + c[0].replace("\n", "<LF>"));
        promtoolAccepts(bytes, "hostile instance names");
    }

    /** What each state of a resource gives, and what is left out. */
    public void seriesPresentOnlyWhenTheyMeanSomething() throws Exception {
        AgentSnapshot.ExhaustionEvent event = new AgentSnapshot.ExhaustionEvent(
            1_700_000_000_500L, "0 day(s)", 90.0, " java(4242)3600 (sd-pam)(17)12 my \"tool\"(5)3", true);
        AgentSnapshot.Resource idle = new AgentSnapshot.Resource("Idle", "_Total", false, Double.NaN, Double.NaN,
                                                                 null, Double.NaN, null, false, Double.NaN, -1,
                                                                 List.of(), List.of(), 0, 0, null);
        AgentSnapshot.Resource calm = resource("Calm", "_Total", 10, Double.NaN, false, null);
        AgentSnapshot.Resource hot = new AgentSnapshot.Resource("Hot", "_Total", true, 70, 100, "hinge regression", 3600,
                                                                "1.00 hours to exhaustion", true, 80, 1000, List.of(),
                                                                List.of(), 2, 1, event, new AgentSnapshot.Window(42, 200, 360, 1000),
                                                                7000, 10000, "handles");
        AgentSnapshot up = new AgentSnapshot(true, 0, 5, List.of(idle, calm, hot), 3, "boom", 1);
        String text = MetricsFormat.render(up);
        promtoolAccepts(text.getBytes(StandardCharsets.UTF_8), "a running agent");

        String[] present = {
            "vatix_up 1",
            "vatix_resource_usage_percent{resource=\"Hot\",instance=\"_Total\"} 70",
            "vatix_resource_limit_percent{resource=\"Calm\",instance=\"_Total\"} 100",
            "vatix_time_to_exhaustion_seconds{resource=\"Hot\",instance=\"_Total\"} 3600",
            "vatix_exhaustion_pending{resource=\"Idle\",instance=\"_Total\"} 0",
            "vatix_exhaustion_pending{resource=\"Hot\",instance=\"_Total\"} 1",
            "vatix_notification_level_percent{resource=\"Hot\",instance=\"_Total\"} 80",
            "vatix_model_info{resource=\"Calm\",instance=\"_Total\",model=\"hinge regression\"} 1",
            "vatix_prediction_timestamp_seconds{resource=\"Calm\",instance=\"_Total\"} 1000",
            "vatix_events_total{resource=\"Idle\",instance=\"_Total\",kind=\"exhaustion\"} 0",
            "vatix_events_total{resource=\"Hot\",instance=\"_Total\",kind=\"exhaustion\"} 2",
            "vatix_events_total{resource=\"Hot\",instance=\"_Total\",kind=\"tolerance\"} 1",
            "vatix_events_total{kind=\"fatal\"} 3",
            "vatix_last_exhaustion_timestamp_seconds{resource=\"Hot\",instance=\"_Total\"} 1700000000.5",
            "vatix_culprit{resource=\"Hot\",instance=\"_Total\",rank=\"1\",process=\"java\",pid=\"4242\"} 3600",
            "vatix_culprit{resource=\"Hot\",instance=\"_Total\",rank=\"2\",process=\"(sd-pam)\",pid=\"17\"} 12",
            "vatix_culprit{resource=\"Hot\",instance=\"_Total\",rank=\"3\",process=\"my \\\"tool\\\"\",pid=\"5\"} 3",
            "vatix_resource_value{resource=\"Hot\",instance=\"_Total\",unit=\"handles\"} 7000",
            "vatix_resource_limit{resource=\"Hot\",instance=\"_Total\",unit=\"handles\"} 10000",
            "vatix_window_samples{resource=\"Hot\",instance=\"_Total\"} 42",
            "vatix_window_samples_needed{resource=\"Hot\",instance=\"_Total\"} 200",
        };
        for (String p : present) checkContains(text, p + "\n", "running agent");
        String[] absent = {
            "vatix_resource_usage_percent{resource=\"Idle\"",   // no prediction yet
            "vatix_resource_limit_percent{resource=\"Idle\"",
            "vatix_model_info{resource=\"Idle\"",
            "vatix_prediction_timestamp_seconds{resource=\"Idle\"",
            "vatix_time_to_exhaustion_seconds{resource=\"Calm\"",  // no crossing predicted
            "vatix_notification_level_percent{resource=\"Calm\"",  // not pending
            "vatix_culprit{resource=\"Calm\"",
            "vatix_last_exhaustion_timestamp_seconds{resource=\"Calm\"",
            "vatix_resource_value{resource=\"Calm\"",  // no raw figures
            "vatix_window_samples{resource=\"Idle\"",  // no window
        };
        for (String a : absent) checkNotContains(text, a, "running agent");

        // A stopped agent: its cycle's figures are gone, its events stay.
        String down = MetricsFormat.render(new AgentSnapshot(false, 0, 5, List.of(idle, calm, hot), 3, "boom", 1));
        promtoolAccepts(down.getBytes(StandardCharsets.UTF_8), "a stopped agent");
        checkContains(down, "vatix_up 0\n", "stopped agent");
        checkContains(down, "vatix_events_total{resource=\"Hot\",instance=\"_Total\",kind=\"exhaustion\"} 2\n", "stopped");
        checkContains(down, "vatix_culprit{resource=\"Hot\",instance=\"_Total\",rank=\"1\"", "stopped agent");
        for (String gone : new String[] {"vatix_resource_usage_percent{", "vatix_time_to_exhaustion_seconds{",
                                         "vatix_exhaustion_pending{", "vatix_model_info{", "vatix_resource_value{",
                                         "vatix_window_samples{"})
            checkNotContains(down, gone, "stopped agent");
    }

    /** Culprit texts as the agent writes them: items " name(pid)measure", names with blanks and parentheses. */
    public void parsesCulpritTexts() {
        Object[][] cases = {
            {"", List.of()},
            {" java(4242)3600", List.of("1. java(4242) 3600")},
            {" java(1)2 (sd-pam)(17)12", List.of("1. java(1) 2", "2. (sd-pam)(17) 12")},
            {" Web Content(99)7 a(b)(3)4", List.of("1. Web Content(99) 7", "2. a(b)(3) 4")},
            {" no pid here", List.of()},
        };
        for (Object[] c : cases) {
            List<String> got = AgentSnapshot.parseCulprits((String) c[0]).stream().map(Object::toString)
                                   .collect(Collectors.toList());
            checkEquals(c[1], got, "culprits of \"" + c[0] + "\"");
        }
    }

    // ---- the snapshot over the natives ----

    /**
     * The snapshot through the real natives: every resource of the chain in
     * its order, names that are not valid UTF-8 kept apart, the text of that
     * snapshot taken by promtool, and the agent down after the stop.
     */
    public void snapshotThroughTheNatives() throws Exception {
        String hostile = "we \"ird\\ name\nnext\u00fe";
        byte[] declarations = ("BeginResourceDeclaration\n"
            + decl("PercentFileDescriptorsUsed", "_Total", "Handles")
            + decl("Quiet", hostile, "Odd")
            + "EndResourceDeclaration\n").getBytes(StandardCharsets.ISO_8859_1);  // \u00fe: one byte, not UTF-8
        write("data/res.txt", declarations);
        startAgent(writeConfig(3600 * 1000));
        AgentMonitor monitor = new AgentMonitor(new VorelSubagent(), agent);
        waitFor("the first cycle's report", 20000, () -> monitor.refreshNow().cycles >= 1);
        AgentSnapshot s = monitor.current();
        checkEquals(true, s.up, "agent up");
        checkEquals(List.of("Handles [_Total]", "Odd [we \"ird\\ name\nnext?]"),
                    s.resources.stream().map(Object::toString).collect(Collectors.toList()), "resources in chain order");
        // The file table from the first cycle on, long before a model.
        AgentSnapshot.Resource handles = s.resource("Handles", "_Total");
        checkEquals(false, handles.predicted, "no model on one sample");
        check(handles.level >= 0 && handles.level <= 100, "the share from the first cycle: " + handles.level);
        checkEquals("handles", handles.unit, "the unit of the raw figures");
        check(handles.window != null && handles.window.samples == 1 && handles.window.needed == 200,
              "the window's fill " + handles.window);
        String t = MetricsFormat.render(s);
        checkContains(t, "vatix_resource_usage_percent{resource=\"Handles\",instance=\"_Total\"} ", "usage from the first cycle");
        checkContains(t, "vatix_resource_value{resource=\"Handles\",instance=\"_Total\",unit=\"handles\"} ", "raw value");
        checkContains(t, "vatix_window_samples{resource=\"Handles\",instance=\"_Total\"} 1\n", "the window's fill");
        checkContains(t, "vatix_exhaustion_pending{resource=\"Odd\",instance=\"we \\\"ird\\\\ name\\nnext?\"} 0\n",
                      "the odd instance through the natives");
        promtoolAccepts(t.getBytes(StandardCharsets.UTF_8), "the snapshot of the natives");

        checkEquals(0, stopAgent(10000), "research_main's result");
        s = monitor.refreshNow();
        checkEquals(false, s.up, "agent down");
        checkContains(MetricsFormat.render(s), "vatix_up 0\n", "after the stop");
        monitor.close();
    }

    /**
     * The snapshot follows the reports: the time to exhaustion as the agent
     * computed it, to the last bit; pending as the agent holds it, through
     * an onset, a taken event and a clear; a pass without a model keeps the
     * last prediction with its time stamp; a report already seen is no new
     * cycle.
     */
    public void snapshotFollowsTheReports() throws Exception {
        AtomicReference<CycleReport> latest = new AtomicReference<>();
        EventLog log = new EventLog();
        AgentMonitor monitor = new AgentMonitor(ReportFixture.reports(latest::get), () -> true, log, 50);
        double[][] samples = {{0, 60}, {1, 60.5}, {2, 61.25}};
        double[][] curve = {{2, 61.25}, {3600, 100}};
        double tte = 45000.123456789;
        // {cycle, model (1) or none (0), crossing (1/0), pending (1/0)}
        int[][] steps = {
            {1, 0, 0, 0},  // the window filling
            {2, 1, 1, 1},  // onset
            {2, 1, 1, 1},  // the same report again
            {3, 1, 1, 0},  // the event taken
            {4, 1, 0, 0},  // no crossing: the intent runs down
            {5, 0, 0, 0},  // no model in this pass
            {6, 1, 1, 1},  // a new onset
        };
        AgentSnapshot s = null;
        long cycles = 0, predictedAt = -1;
        for (int[] step : steps) {
            ReportFixture.Resource r = ReportFixture.resource("Swap", "_Total").window(step[1] == 1 ? 300 : 150, 360)
                                           .value(61.25, 1000 + step[0]).raw(612.5 * 1024, 1000 * 1024, "bytes");
            if (step[1] == 1) r.model("hinge regression", step[2] == 1 ? tte : Double.NaN, 900, samples, curve);
            if (step[3] == 1) r.pending(80.6f, 5);
            latest.set(ReportFixture.report(step[0], 1000 + step[0], 1000, r));
            s = monitor.refreshNow();
            if (step != steps[2]) cycles++;
            if (step[1] == 1) predictedAt = 1000 + step[0];
            String at = java.util.Arrays.toString(step);
            checkEquals(cycles, s.cycles, "cycles seen at " + at);
            AgentSnapshot.Resource swap = s.resource("Swap", "_Total");
            checkEquals(step[3] == 1, swap.pending, "pending at " + at);
            checkEquals(step[3] == 1 ? 80.6 : Double.NaN, swap.notificationLevel, "level at " + at);
            checkEquals(61.25, swap.level, "the newest sample at " + at);
            checkEquals(predictedAt, swap.predictionTime, "the prediction's time at " + at);
        }
        AgentSnapshot.Resource swap = s.resource("Swap", "_Total");
        checkEquals(tte, swap.tteSeconds, "the time to exhaustion, exactly");
        checkEquals(100.0, swap.limit, "the limit approached");
        checkEquals("hinge regression", swap.model, "model");
        checkEquals(3, swap.samples.size(), "samples");
        checkEquals(2.0, swap.samples.get(2)[0], "sample times count from the oldest");
        checkEquals(2, swap.curve.size(), "curve");
        checkEquals(1000L, s.cycleMillis, "the cycle is at least the interval's sleep");
        String text = MetricsFormat.render(s);
        checkContains(text, "vatix_time_to_exhaustion_seconds{resource=\"Swap\",instance=\"_Total\"} 45000.123456789\n",
                      "the exact time to exhaustion");
        checkContains(text, "vatix_resource_value{resource=\"Swap\",instance=\"_Total\",unit=\"bytes\"} 627200\n",
                      "the raw value");
        checkContains(text, "vatix_window_samples_needed{resource=\"Swap\",instance=\"_Total\"} 200\n", "samples needed");
        promtoolAccepts(text.getBytes(StandardCharsets.UTF_8), "the snapshot of the reports");
        monitor.close();
    }

    private static String decl(String object, String instance, String name) {
        return "BeginResourceInput\n\tFindObject (" + object + ")\n\tFindInstance (" + instance + ")\n\tFindCounter (Pct)\n"
            + "\tWindowSize -1.\n\tNameIs (" + name + ")\n\tAnalyticalMethod 1\n\tUpperLimitAbs 0.0\n"
            + "\tUpperLimitCalc 0.0\n\tLowerLimitAbs 0.0\n\tLowerLimitCalc 0.0\n\tCulpritMarker ()\nEndResourceInput\n";
    }

    // ---- the server ----

    /** Only GET and HEAD, only registered paths; HEAD gives GET's head without the body. */
    public void serverAnswersOnlyWhatItServes() throws Exception {
        try (StatusServer server = StatusServer.start(null, 0)) {
            checkEquals("127.0.0.1", server.address().getHostAddress(), "bound to loopback by default");
            byte[] body = MetricsFormat.render(AgentSnapshot.empty()).getBytes(StandardCharsets.UTF_8);
            server.route("/metrics", r -> new StatusServer.Response(200, MetricsFormat.CONTENT_TYPE, body));
            server.routePrefix("/chart/", r -> r.path.equals("/chart/a.png")
                                               ? new StatusServer.Response(200, "image/png", new byte[] {1, 2, 3})
                                               : null);
            Object[][] cases = {
                // request line, status, text the answer must hold
                {"GET /metrics HTTP/1.1", 200, "Content-Type: text/plain; version=0.0.4; charset=utf-8"},
                {"GET /metrics?x=1 HTTP/1.1", 200, "vatix_up 0"},
                {"GET / HTTP/1.1", 200, "/metrics"},
                {"GET /chart/a.png HTTP/1.1", 200, "Content-Type: image/png"},
                {"GET /chart/b.png HTTP/1.1", 404, ""},
                {"GET /metrics/ HTTP/1.1", 404, ""},
                {"GET /etc/passwd HTTP/1.1", 404, ""},
                {"GET /../metrics HTTP/1.0", 404, ""},
                {"POST /metrics HTTP/1.1", 405, "Allow: GET, HEAD"},
                {"DELETE / HTTP/1.1", 405, "Allow: GET, HEAD"},
                {"PUT /nowhere HTTP/1.1", 405, ""},
                {"GET metrics HTTP/1.1", 400, ""},
                {"NONSENSE", 400, ""},
            };
            for (Object[] c : cases) {
                String answer = exchange(server.port(), c[0] + "\r\nHost: 127.0.0.1\r\n\r\n");
                check(answer.startsWith("HTTP/1.1 " + c[1] + " "), c[0] + ": " + answer);
                checkContains(answer, (String) c[2], c[0].toString());
            }
            String get = exchange(server.port(), "GET /metrics HTTP/1.1\r\n\r\n");
            String head = exchange(server.port(), "HEAD /metrics HTTP/1.1\r\n\r\n");
            checkContains(head, "Content-Length: " + body.length + "\r\n", "HEAD's length is GET's");
            check(head.endsWith("\r\n\r\n"), "HEAD has no body: " + head);
            check(get.endsWith(new String(body, StandardCharsets.UTF_8)), "GET has the body");
        }
    }

    /**
     * Clients that connect and send nothing, or send their request a byte
     * at a time, hold no one else up, and are closed after the head timeout.
     */
    public void silentClientsHoldNoOneUp() throws Exception {
        try (StatusServer server = StatusServer.start("127.0.0.1", 0)) {
            server.route("/metrics", r -> StatusServer.Response.text(200, "vatix_up 1\n"));
            List<Socket> silent = new ArrayList<>();
            try {
                for (int i = 0; i < 40; i++) silent.add(new Socket("127.0.0.1", server.port()));
                Socket slow = new Socket("127.0.0.1", server.port());
                silent.add(slow);
                slow.getOutputStream().write("GET /met".getBytes(StandardCharsets.ISO_8859_1));
                long t0 = System.nanoTime();
                for (int i = 0; i < 20; i++)
                    check(exchange(server.port(), "GET /metrics HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 200 "),
                          "answered beside silent clients");
                long servedMillis = (System.nanoTime() - t0) / 1_000_000L;
                // Not a speed target: only that nobody waited for the silent ones to time out.
                check(servedMillis < StatusServer.HEAD_TIMEOUT_MILLIS,
                      "the others did not wait for the silent clients' timeout (" + servedMillis + " ms)");
                for (Socket s : silent) {
                    s.setSoTimeout(30000);
                    InputStream in = s.getInputStream();
                    checkEquals(-1, in.read(), "a silent client is closed without an answer");
                }
            } finally {
                for (Socket s : silent) s.close();
            }
        }
    }

    /**
     * More slow clients than the server has workers (and than the 128
     * connections it once served at a time), each sending a byte of its
     * head every half second: scrapes from the same address are answered
     * beside them, and the per-address limit closes all but the allowed
     * number of stalled ones well before their head deadline, without an
     * answer.
     */
    public void slowClientsHoldNoWorkers() throws Exception {
        int count = 150;
        try (StatusServer server = StatusServer.start("127.0.0.1", 0);
             java.nio.channels.Selector watch = java.nio.channels.Selector.open()) {
            server.route("/metrics", r -> StatusServer.Response.text(200, "vatix_up 1\n"));
            List<java.nio.channels.SocketChannel> slow = new ArrayList<>();
            long[] opened = new long[count];
            long[] closedAfter = new long[count];
            java.util.Arrays.fill(closedAfter, -1);
            byte[] head = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ".getBytes(StandardCharsets.ISO_8859_1);
            try {
                for (int i = 0; i < count; i++) {
                    java.nio.channels.SocketChannel c = java.nio.channels.SocketChannel.open(
                        new java.net.InetSocketAddress("127.0.0.1", server.port()));
                    opened[i] = System.nanoTime();
                    c.write(java.nio.ByteBuffer.wrap(head));
                    c.configureBlocking(false);
                    c.register(watch, java.nio.channels.SelectionKey.OP_READ, i);
                    slow.add(c);
                }
                for (int i = 0; i < 10; i++)
                    check(exchange(server.port(), "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").startsWith("HTTP/1.1 200 "),
                          "a scrape beside " + count + " slow clients");
                // Each slow client goes on sending a byte every 500 ms until
                // the server closes it; nothing may come back but the end.
                int open = count;
                long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(30);
                long nextByte = System.nanoTime();
                boolean scrapedWhileHeld = false;
                java.nio.ByteBuffer buf = java.nio.ByteBuffer.allocate(256);
                while (open > 0 && System.nanoTime() < deadline) {
                    watch.select(50);
                    for (java.nio.channels.SelectionKey k : watch.selectedKeys()) {
                        int i = (Integer) k.attachment();
                        buf.clear();
                        int n;
                        try {
                            n = slow.get(i).read(buf);
                        } catch (IOException e) {
                            n = -1;  // reset by the server: closed as well
                        }
                        check(n <= 0, "a slow client got an answer: "
                                      + new String(buf.array(), 0, buf.position(), StandardCharsets.ISO_8859_1));
                        if (n < 0) {
                            closedAfter[i] = (System.nanoTime() - opened[i]) / 1_000_000L;
                            k.cancel();
                            open--;
                        }
                    }
                    watch.selectedKeys().clear();
                    if (System.nanoTime() - nextByte >= 0) {
                        nextByte += TimeUnit.MILLISECONDS.toNanos(500);
                        for (int i = 0; i < count; i++) {
                            if (closedAfter[i] >= 0) continue;
                            try {
                                slow.get(i).write(java.nio.ByteBuffer.wrap(new byte[] {'x'}));
                            } catch (IOException e) {
                                // closed by the server; its end is read above
                            }
                        }
                    }
                    if (!scrapedWhileHeld && open > 0 && open <= StatusServer.MAX_STALLED_PER_ADDRESS) {
                        check(exchange(server.port(), "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                                  .startsWith("HTTP/1.1 200 "), "a scrape while the stalled clients are held");
                        scrapedWhileHeld = true;
                    }
                }
                checkEquals(0, open, "slow clients still open after 30 s");
                check(scrapedWhileHeld, "a scrape was made while stalled clients were held");
                int early = 0;
                for (long ms : closedAfter)
                    if (ms < StatusServer.HEAD_TIMEOUT_MILLIS - 1000) early++;
                check(early >= count - StatusServer.MAX_STALLED_PER_ADDRESS,
                      early + " of " + count + " slow clients were closed before their head deadline; expected all but "
                      + StatusServer.MAX_STALLED_PER_ADDRESS + ": " + java.util.Arrays.toString(closedAfter));
            } finally {
                for (java.nio.channels.SocketChannel c : slow) c.close();
            }
        }
    }

    /**
     * Clients that ask for a large answer and do not take it count against
     * their address's limit as well: beyond it the longest-waiting are
     * closed with their answer cut short, while a scrape is answered.
     */
    public void slowReadersAreClosedBeyondTheLimit() throws Exception {
        int count = StatusServer.MAX_STALLED_PER_ADDRESS + 8;
        // More than the kernel lets the server's socket hold, so that an
        // answer no one reads cannot be written whole.
        String[] wmem = read(Paths.get("/proc/sys/net/ipv4/tcp_wmem")).trim().split("\\s+");
        byte[] big = new byte[2 * Math.max(4 << 20, Integer.parseInt(wmem[wmem.length - 1])) + (1 << 20)];
        try (StatusServer server = StatusServer.start("127.0.0.1", 0)) {
            server.route("/big", r -> new StatusServer.Response(200, "application/octet-stream", big));
            server.route("/metrics", r -> StatusServer.Response.text(200, "vatix_up 1\n"));
            List<Socket> readers = new ArrayList<>();
            try {
                for (int i = 0; i < count; i++) {
                    Socket s = new Socket();
                    s.setReceiveBufferSize(4096);
                    s.connect(new java.net.InetSocketAddress("127.0.0.1", server.port()));
                    s.getOutputStream().write("GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".getBytes(StandardCharsets.ISO_8859_1));
                    readers.add(s);
                }
                Thread.sleep(StatusServer.STALLED_MILLIS + 2000);
                check(exchange(server.port(), "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").startsWith("HTTP/1.1 200 "),
                      "a scrape beside clients that do not take their answers");
                int cut = 0;
                for (Socket s : readers) {
                    s.setSoTimeout(20000);
                    long got = 0;
                    try (InputStream in = s.getInputStream()) {
                        byte[] buf = new byte[1 << 16];
                        for (int n; (n = in.read(buf)) > 0;) got += n;
                    } catch (IOException e) {
                        // reset: cut short as well
                    }
                    if (got < big.length) cut++;
                }
                checkEquals(count - StatusServer.MAX_STALLED_PER_ADDRESS, cut, "answers cut short");
            } finally {
                for (Socket s : readers) s.close();
            }
        }
    }

    /**
     * The Host header must name this machine: addresses in digits,
     * localhost and the machine's host name are served, other names get
     * 421 (a page whose name points at this machine cannot read it), and a
     * header that is no host and port gets 400. curl's own requests and
     * HttpURLConnection's are served.
     */
    public void hostHeaderNamesThisMachine() throws Exception {
        String hostname = new String(Files.readAllBytes(Paths.get("/proc/sys/kernel/hostname")), StandardCharsets.UTF_8).trim();
        try (StatusServer server = StatusServer.start("127.0.0.1", 0)) {
            server.route("/metrics", r -> StatusServer.Response.text(200, "vatix_up 1\n"));
            int port = server.port();
            Object[][] cases = {
                // Host header lines ("" for none), status
                {"", 200},
                {"Host: 127.0.0.1:" + port, 200},
                {"Host: 127.0.0.1", 200},
                {"host: localhost:" + port, 200},
                {"HOST: LocalHost.", 200},
                {"Host: [::1]:" + port, 200},
                {"Host: [::1]", 200},
                {"Host: 10.1.2.3:9891", 200},
                {"Host: " + hostname + ":" + port, 200},
                {"Host: " + hostname.toUpperCase(java.util.Locale.ROOT), 200},
                {"Host: evil.example", 421},
                {"Host: evil.example:" + port, 421},
                {"Host: localhost.evil.example", 421},
                {"Host: 127.0.0.1.nip.io:" + port, 421},
                {"Host: " + hostname + ".evil.example", 421},
                {"Host: ", 400},
                {"Host: a b", 400},
                {"Host: [::1", 400},
                {"Host: [zz::1]", 400},
                {"Host: 127.0.0.1:80:80", 400},
                {"Host: 127.0.0.1:http", 400},
                {"Host: 127.0.0.1\r\nHost: evil.example", 400},
            };
            for (Object[] c : cases) {
                String lines = (String) c[0];
                String answer = exchange(port, "GET /metrics HTTP/1.1\r\n" + (lines.isEmpty() ? "" : lines + "\r\n") + "\r\n");
                check(answer.startsWith("HTTP/1.1 " + c[1] + " "), "[" + lines + "]: " + answer);
            }
            // HEAD and a method that is not allowed are checked for the Host first too.
            check(exchange(port, "POST /metrics HTTP/1.1\r\nHost: evil.example\r\n\r\n").startsWith("HTTP/1.1 421 "),
                  "POST with a foreign Host");
            checkEquals("200", Servers.get("http://localhost:" + port + "/metrics")[0], "HttpURLConnection to localhost");
            String[][] curls = {
                {"http://127.0.0.1:" + port + "/metrics", "200"},
                {"http://localhost:" + port + "/metrics", "200"},
                {"-H", "Host: evil.example:" + port, "http://127.0.0.1:" + port + "/metrics", "421"},
            };
            for (String[] c : curls) {
                List<String> args = List.of(c).subList(0, c.length - 1);
                checkEquals(c[c.length - 1], curlStatus(args), "curl " + String.join(" ", args));
            }
        }
        // Bound to the IPv6 loopback, where the machine has one.
        StatusServer v6;
        try {
            v6 = StatusServer.start("::1", 0);
        } catch (IOException e) {
            System.out.println("no IPv6 loopback here (" + e + "): the [::1] binding is not tried");
            return;
        }
        try (StatusServer server = v6) {
            server.route("/metrics", r -> StatusServer.Response.text(200, "vatix_up 1\n"));
            checkEquals("200", curlStatus(List.of("-g", "http://[::1]:" + server.port() + "/metrics")),
                        "curl http://[::1]:PORT/metrics");
        }
    }

    /**
     * The status code of curl with args. The sanitizer runtimes that a
     * sanitizer build preloads into this JVM are for the library: curl
     * hangs with them, so it runs without.
     */
    static String curlStatus(List<String> args) throws Exception {
        List<String> cmd = new ArrayList<>(List.of("curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20"));
        cmd.addAll(args);
        ProcessBuilder pb = new ProcessBuilder(cmd).redirectErrorStream(true);
        pb.environment().remove("LD_PRELOAD");
        Process p = pb.start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        check(p.waitFor(30, TimeUnit.SECONDS), "curl ended");
        return out;
    }

    /** Starts EndpointProcess in a JVM of its own; the command's prefix (such as prlimit) first. */
    static Process endpointProcess(List<String> prefix, List<String> jvmOptions, String... args) throws IOException {
        List<String> cmd = new ArrayList<>(prefix);
        cmd.add(Paths.get(System.getProperty("java.home"), "bin", "java").toString());
        cmd.addAll(jvmOptions);
        cmd.addAll(List.of("-cp", System.getProperty("java.class.path"), "vatix.jvmtest.EndpointProcess"));
        cmd.addAll(List.of(args));
        ProcessBuilder pb = new ProcessBuilder(cmd).redirectError(ProcessBuilder.Redirect.PIPE);
        pb.environment().remove("LD_PRELOAD");  // it does not load the library
        return pb.start();
    }

    /** The port that EndpointProcess announces on its first line. */
    static int announcedPort(Process p) throws IOException {
        StringBuilder line = new StringBuilder();
        for (int c; (c = p.getInputStream().read()) >= 0 && c != '\n';) line.append((char) c);
        check(line.toString().startsWith("port "), "the endpoint process announced its port: " + line);
        return Integer.parseInt(line.substring(5));
    }

    /** User and system clock ticks of the thread of process pid named comm; -1 when there is none. */
    static long threadTicks(long pid, String comm) throws IOException {
        try (Stream<Path> tasks = Files.list(Paths.get("/proc/" + pid + "/task"))) {
            for (Path t : (Iterable<Path>) tasks::iterator) {
                String name;
                String stat;
                try {
                    name = new String(Files.readAllBytes(t.resolve("comm")), StandardCharsets.UTF_8).trim();
                    if (!name.equals(comm)) continue;
                    stat = new String(Files.readAllBytes(t.resolve("stat")), StandardCharsets.UTF_8);
                } catch (IOException e) {
                    continue;  // the thread ended
                }
                String[] f = stat.substring(stat.lastIndexOf(')') + 2).split(" ");
                return Long.parseLong(f[11]) + Long.parseLong(f[12]);
            }
        }
        return -1;
    }

    /**
     * At the descriptor limit accept fails while clients wait in the
     * backlog: the accept thread pauses instead of trying again at once, says
     * so once, and serves again when descriptors are free.
     */
    public void acceptPausesAtTheDescriptorLimit() throws Exception {
        Process p = endpointProcess(List.of("prlimit", "--nofile=64:64"), List.of("-XX:+UseSerialGC"), "spend");
        ByteArrayOutputStream errors = new ByteArrayOutputStream();
        Thread drain = new Thread(() -> {
            try {
                p.getErrorStream().transferTo(errors);
            } catch (IOException ignored) {
                // the process ended
            }
        });
        drain.start();
        List<Socket> held = new ArrayList<>();
        try {
            int port = announcedPort(p);
            for (int i = 0; i < 40; i++) held.add(new Socket("127.0.0.1", port));
            waitFor("accept to fail for want of descriptors", 20000,
                    () -> errors.toString().contains("metrics: cannot accept a connection"));
            String accept = "vatix-http-acce";  // the kernel keeps 15 characters of a thread's name
            long t0 = threadTicks(p.pid(), accept);
            check(t0 >= 0, "the endpoint's accept thread is there");
            long w0 = System.nanoTime();
            Thread.sleep(3000);
            long t1 = threadTicks(p.pid(), accept);
            double share = (t1 - t0) / 100.0 / ((System.nanoTime() - w0) / 1e9);
            // Not a speed target: one that tried again at once would keep a core busy.
            check(share < 0.3, String.format(java.util.Locale.ROOT,
                                             "the accept thread used %.0f %% of a core while accept failed", 100 * share));
            for (Socket s : held) s.close();
            held.clear();
            long until = System.nanoTime() + TimeUnit.SECONDS.toNanos(30);
            String answer = "";
            while (System.nanoTime() < until && !answer.startsWith("HTTP/1.1 200 ")) {
                try {
                    answer = exchange(port, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
                } catch (IOException e) {
                    answer = e.toString();
                }
                if (!answer.startsWith("HTTP/1.1 200 ")) Thread.sleep(200);
            }
            check(answer.startsWith("HTTP/1.1 200 "), "served again once the clients let go: " + answer);
            String said = errors.toString();
            checkEquals(1, said.split("metrics: cannot accept a connection", -1).length - 1,
                        "lines about the failed accept in: " + said);
        } finally {
            for (Socket s : held) s.close();
            p.getOutputStream().close();
            if (!p.waitFor(20, TimeUnit.SECONDS)) p.destroyForcibly();
            drain.join(5000);
        }
    }

    /**
     * A flood of 30,000 short connections leaves nothing behind on the
     * heap: what is in use after full collections is within 1 MB of where
     * it was before (each connection once left a cancelled watchdog task of
     * some 80 bytes on the heap for 15 s).
     */
    public void floodLeavesNoHeapBehind() throws Exception {
        Process p = endpointProcess(List.of(), List.of("-Xmx64m", "-XX:+UseSerialGC"));
        try {
            int port = announcedPort(p);
            java.util.function.IntSupplier heap = () -> {
                try {
                    String a = exchange(port, "GET /heap HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
                    return Integer.parseInt(a.substring(a.indexOf("\r\n\r\n") + 4).trim());
                } catch (IOException e) {
                    throw new AssertionError("the heap figure", e);
                }
            };
            for (int i = 0; i < 200; i++) exchange(port, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            int before = heap.getAsInt();
            int threads = 8, each = 3750;
            java.util.concurrent.atomic.AtomicInteger answered = new java.util.concurrent.atomic.AtomicInteger();
            List<Thread> clients = new ArrayList<>();
            for (int t = 0; t < threads; t++) {
                Thread c = new Thread(() -> {
                    for (int i = 0; i < each; i++) {
                        try {
                            if (exchange(port, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").startsWith("HTTP/1.1 200 "))
                                answered.incrementAndGet();
                        } catch (IOException e) {
                            // counted as not answered
                        }
                    }
                });
                c.start();
                clients.add(c);
            }
            for (Thread c : clients) c.join(120000);
            checkEquals(threads * each, answered.get(), "requests answered");
            int after = heap.getAsInt();
            check(after - before < 1 << 20, String.format(java.util.Locale.ROOT,
                                                          "heap in use %.2f MB before the flood, %.2f MB after it",
                                                          before / 1048576.0, after / 1048576.0));
        } finally {
            p.getOutputStream().close();
            if (!p.waitFor(20, TimeUnit.SECONDS)) p.destroyForcibly();
        }
    }

    // ---- the text file ----

    /** A reader never sees a part of the text file: each read is one whole version. */
    public void textfileIsReplacedWhole() throws Exception {
        Path dir = Files.createDirectories(root.resolve("textfile"));
        Path file = dir.resolve("vatix.prom");
        String small = "vatix_up 1\n";
        StringBuilder big = new StringBuilder();
        for (int i = 0; i < 4000; i++) big.append("vatix_resource_usage_percent{resource=\"r").append(i).append("\"} 1\n");
        java.lang.reflect.Method write = Class.forName("com.norq.sysmgt.tesk.VorelAgent.export.TextFile")
                                             .getDeclaredMethod("writeAtomically", Path.class, String.class);
        write.setAccessible(true);
        write.invoke(null, file, small);
        AtomicReference<String> torn = new AtomicReference<>();
        volatileStop = false;
        Thread reader = new Thread(() -> {
            while (!volatileStop && torn.get() == null) {
                try {
                    String seen = new String(Files.readAllBytes(file), StandardCharsets.UTF_8);
                    if (!seen.equals(small) && !seen.equals(big.toString())) torn.set(seen.length() + " characters");
                } catch (IOException e) {
                    torn.set("missing: " + e);
                }
            }
        });
        reader.start();
        for (int i = 0; i < 300; i++) write.invoke(null, file, i % 2 == 0 ? big.toString() : small);
        volatileStop = true;
        reader.join(10000);
        checkEquals(null, torn.get(), "what a reader saw");
        try (Stream<Path> files = Files.list(dir)) {
            checkEquals(List.of("vatix.prom"), files.map(p -> p.getFileName().toString()).collect(Collectors.toList()),
                        "no temporary file left");
        }
    }

    private static volatile boolean volatileStop;

    /** The process's umask, from /proc/self/status. */
    static int umask() throws IOException {
        for (String line : Files.readAllLines(Paths.get("/proc/self/status")))
            if (line.startsWith("Umask:")) return Integer.parseInt(line.substring(6).trim(), 8);
        throw new AssertionError("no Umask line in /proc/self/status");
    }

    /**
     * Symbolic links planted in the text file's directory, as anyone who
     * may write there could plant them, do not redirect the write: not at
     * the names of the temporary file (this process's predictable name, a
     * link to a private file or a dangling one), nor at the target itself.
     * The target ends up a file of its own holding the metrics text, and
     * what the links point to stays as it was.
     */
    public void textfileFollowsNoLink() throws Exception {
        java.lang.reflect.Method write = Class.forName("com.norq.sysmgt.tesk.VorelAgent.export.TextFile")
                                             .getDeclaredMethod("writeAtomically", Path.class, String.class);
        write.setAccessible(true);
        long pid = ProcessHandle.current().pid();
        String text = "vatix_up 1\n";
        // case, the name of the link in the directory, whether it points at a file that exists
        Object[][] cases = {
            {"the temporary name, to a private file", ".vatix.prom.tmp-" + pid, true},
            {"the temporary name, dangling", ".vatix.prom.tmp-" + pid, false},
            {"the target, to a private file", "vatix.prom", true},
            {"the target, dangling", "vatix.prom", false},
        };
        for (Object[] c : cases) {
            String what = (String) c[0];
            Path dir = Files.createDirectories(root.resolve("links-" + what.replaceAll("[^a-z]+", "_")));
            Path victim = root.resolve("victim-" + dir.getFileName());
            if ((Boolean) c[2]) {
                Files.write(victim, "secret\n".getBytes(StandardCharsets.UTF_8));
                Files.setPosixFilePermissions(victim, java.nio.file.attribute.PosixFilePermissions.fromString("rw-------"));
            }
            Path link = Files.createSymbolicLink(dir.resolve((String) c[1]), victim);
            Path target = dir.resolve("vatix.prom");
            write.invoke(null, target, text);
            if ((Boolean) c[2]) {
                checkEquals("secret\n", read(victim), what + ": the file the link points to");
                checkEquals("rw-------", java.nio.file.attribute.PosixFilePermissions.toString(
                                Files.getPosixFilePermissions(victim)), what + ": its mode");
            } else {
                check(!Files.exists(victim, java.nio.file.LinkOption.NOFOLLOW_LINKS), what + ": nothing made at " + victim);
            }
            check(Files.isRegularFile(target, java.nio.file.LinkOption.NOFOLLOW_LINKS), what + ": the target is a file");
            checkEquals(text, read(target), what + ": the target's text");
            // Readable by node_exporter's user, written by nobody else.
            int expected = 0644 & ~umask();
            int mode = (Integer) Files.getAttribute(target, "unix:mode", java.nio.file.LinkOption.NOFOLLOW_LINKS) & 0777;
            checkEquals(Integer.toOctalString(expected), Integer.toOctalString(mode), what + ": the target's mode");
            // Nothing left but the target and the link at another name.
            List<String> left;
            try (Stream<Path> files = Files.list(dir)) {
                left = files.map(f -> f.getFileName().toString()).sorted().collect(Collectors.toList());
            }
            checkEquals(link.getFileName().toString().equals("vatix.prom") ? List.of("vatix.prom")
                                                                            : List.of(link.getFileName().toString(), "vatix.prom"),
                        left, what + ": the directory");
        }
    }

    // ---- the launcher ----

    /**
     * The launcher as an operator runs it: --metrics on a free port serves
     * the running agent, --textfile appears after a cycle and says the agent
     * is down once SIGTERM has stopped it; a bad --metrics is a usage error.
     */
    public void launcherServesAndWritesTheTextfile() throws Exception {
        String java = Paths.get(System.getProperty("java.home"), "bin", "java").toString();
        List<String> base = List.of(java, "-Xcheck:jni", "-cp", System.getProperty("java.class.path"),
                                    "com.norq.sysmgt.tesk.VorelAgent.cli.Launcher", "--library", System.getProperty("vatix.library"));
        for (String bad : new String[] {"70000", "abc", ":9", "127.0.0.1:"}) {
            List<String> cmd = new ArrayList<>(base);
            cmd.addAll(List.of("--metrics", bad, "../data/AutoConfig.ini"));
            Object[] r = run(cmd, null, work);
            checkEquals(2, r[0], "exit status for --metrics " + bad + ": " + r[1]);
            checkContains((String) r[1], "--metrics", "the reason for " + bad);
        }

        String config = writeConfig(1000);
        Files.createDirectories(root.resolve("tf"));
        Path textfile = root.resolve("tf/vatix.prom");
        List<String> cmd = new ArrayList<>(base);
        cmd.addAll(List.of("--metrics", "127.0.0.1:0", "--textfile", "../tf/vatix.prom", config));
        Process p = new ProcessBuilder(cmd).directory(work.toFile()).redirectErrorStream(true).start();
        ByteArrayOutputStream output = new ByteArrayOutputStream();
        Thread drain = new Thread(() -> {
            try {
                p.getInputStream().transferTo(output);
            } catch (IOException ignored) {
                // the process ended
            }
        });
        drain.start();
        try {
            waitFor("the metrics address", 20000, () -> output.toString().contains("/metrics\n"));
            String out = output.toString();
            String url = out.substring(out.indexOf("http://"), out.indexOf("/metrics\n"));
            int port = Integer.parseInt(url.substring(url.lastIndexOf(':') + 1));
            checkEquals("http://127.0.0.1:" + port, url, "the address printed");
            // The resources appear with the first cycle the monitor notices.
            waitFor("a text file after a cycle", 20000, () -> {
                try {
                    return Files.isRegularFile(textfile) && read(textfile).contains("vatix_up 1\n")
                        && read(textfile).contains("resource=\"Quiet\"");
                } catch (IOException e) {
                    return false;
                }
            });
            String scraped = exchange(port, "GET /metrics HTTP/1.1\r\n\r\n");
            checkContains(scraped, "vatix_up 1\n", "scrape of the running agent");
            checkContains(scraped, "vatix_exhaustion_pending{resource=\"Quiet\",instance=\"_Total\"} 0\n", "scrape");
            promtoolAccepts(scraped.substring(scraped.indexOf("\r\n\r\n") + 4).getBytes(StandardCharsets.UTF_8),
                            "the launcher's answer");
            promtoolAccepts(Files.readAllBytes(textfile), "the text file");
        } finally {
            p.destroy();  // SIGTERM
            check(p.waitFor(30, TimeUnit.SECONDS), "the launcher ends on SIGTERM");
            drain.join(5000);
        }
        String out = output.toString();
        checkNotContains(out, "WARNING", "JNI warnings of the launcher");
        checkContains(read(textfile), "vatix_up 0\n", "the text file after the stop: " + out);
    }

    public static void main(String[] args) { JvmTest.main(new MetricsTest(), args); }
}
