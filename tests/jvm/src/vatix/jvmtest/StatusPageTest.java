package vatix.jvmtest;

import com.norq.sysmgt.tesk.VorelAgent.AgentEvents;
import com.norq.sysmgt.tesk.VorelAgent.CycleReport;
import com.norq.sysmgt.tesk.VorelAgent.ReportFixture;
import com.norq.sysmgt.tesk.VorelAgent.monitor.AgentMonitor;
import com.norq.sysmgt.tesk.VorelAgent.status.StatusPage;
import com.norq.sysmgt.tesk.VorelAgent.http.StatusServer;

import java.awt.image.BufferedImage;
import java.io.ByteArrayInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.net.HttpURLConnection;
import java.net.URL;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.atomic.AtomicReference;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import javax.imageio.ImageIO;

/**
 * The status page of a running agent, fetched over HTTP from the host's
 * endpoint: names that are HTML are shown as text, the charts are served
 * from the same endpoint, and requests never draw charts.
 */
public class StatusPageTest extends JvmTest {
    /** A resource name and an instance that would be markup if they were not escaped. */
    static final String NAME = "<b onmouseover=\"x\">&amp;'";
    static final String INSTANCE = "</td><script>x</script>";

    /** status, content type, Content-Security-Policy and body of one GET. */
    static final class Answer {
        int status;
        String type, policy;
        byte[] body = new byte[0];

        String text() { return new String(body, StandardCharsets.UTF_8); }
    }

    static Answer get(String url) throws IOException {
        HttpURLConnection c = (HttpURLConnection) new URL(url).openConnection();
        c.setConnectTimeout(5000);
        c.setReadTimeout(10000);
        Answer a = new Answer();
        a.status = c.getResponseCode();
        a.type = c.getContentType();
        a.policy = c.getHeaderField("Content-Security-Policy");
        try (InputStream in = a.status < 400 ? c.getInputStream() : c.getErrorStream()) {
            if (in != null) a.body = in.readAllBytes();
        }
        c.disconnect();
        return a;
    }

    /** The samples and the curve of a known window: 301 samples a second apart from 40 % to 70 %, the curve to 100 % 300 s on. */
    static ReportFixture.Resource predicted(String name, String instance, double tte, int passTime) {
        double[][] samples = new double[301][];
        for (int i = 0; i <= 300; i++) samples[i] = new double[] {i, 40 + i * 0.1};
        double[][] curve = new double[200][];
        for (int j = 0; j < 200; j++) {
            double x = 300 + j * 3300.0 / 199;
            curve[j] = new double[] {x, Math.min(100, 40 + x * 0.1)};
        }
        return ReportFixture.resource(name, instance).window(301, 360).value(70, passTime)
                   .model("hinge regression", tte, passTime - 300, samples, curve);
    }

    /** The reports of the page's cycles: a pending exhaustion of the hostile resource, swap filling, procs calm. */
    static CycleReport pageReport(long cycle, int passTime, boolean pending, boolean prediction) {
        ReportFixture.Resource hostile = prediction ? predicted(NAME, INSTANCE, 288, passTime)
                                                    : ReportFixture.resource(NAME, INSTANCE).window(301, 360).value(70, passTime);
        if (pending) hostile.pending(85, 5);
        ReportFixture.Resource procs = prediction ? predicted("Procs", "_Total", Double.NaN, passTime)
                                                  : ReportFixture.resource("Procs", "_Total").window(301, 360).value(70, passTime);
        return ReportFixture.report(cycle, passTime, 1000, hostile,
                                    ReportFixture.resource("Swap", "_Total").window(42, 360).value(0.5, passTime), procs);
    }

    public void hostileNamesAreTextAndChartsComeOncePerCycle() throws Exception {
        // The agent runs for the events' path; the reports are the test's.
        startAgent(writeConfig(3600 * 1000));
        awaitCycle(10000);
        AtomicReference<CycleReport> latest = new AtomicReference<>(pageReport(1, TrendViewerTest.STAMP, true, true));
        StatusServer server = StatusServer.start(null, 0);
        AgentMonitor monitor = new AgentMonitor(ReportFixture.reports(latest::get), agent::isRunning, agent.events(), 50).start();
        StatusPage page = StatusPage.install(server, monitor);
        try {
            String base = server.url();
            String[] text = {""};
            waitFor("the page with its chart", 20000, () -> {
                try {
                    text[0] = get(base + "/").text();
                } catch (IOException e) {
                    return false;
                }
                return text[0].contains("chart/1.png") && text[0].contains("chart/2.png")
                    && text[0].contains("Waiting for enough samples");
            });
            // Pending from the onset until the event is taken.
            checkContains(text[0], "<b>yes</b><br>fires at 85.00 %", "pending:\n" + text[0]);
            // An exhaustion event as the agent delivers it, with a culprit whose name is markup too.
            AgentEvents.sendEvent("0 day(s) 0 hr(s) 4 min(s) and 48 sec(s)", 288, NAME, INSTANCE,
                                  " <img src=x>(4242)1700 java(17)90");
            // The agent's report of that pass: the event taken, the notification no longer pending.
            latest.set(pageReport(2, TrendViewerTest.STAMP, false, true));
            waitFor("the page with the event", 20000, () -> {
                try {
                    return get(base + "/").text().contains("exhaustion within");
                } catch (IOException e) {
                    return false;
                }
            });
            Answer answer = get(base + "/");
            String html = answer.text();
            checkEquals(200, answer.status, "status of /");
            checkEquals("text/html; charset=utf-8", answer.type, "type of /");
            check(answer.policy != null && answer.policy.contains("default-src 'none'"), "a policy: " + answer.policy);
            checkContains(html, "<meta http-equiv=\"refresh\" content=\"10\">", "the page reloads itself");

            // Every text is text: the names, the alt text, the culprit.
            checkContains(html, "&lt;b onmouseover=&quot;x&quot;&gt;&amp;amp;&#39;", "the name escaped:\n" + html);
            checkContains(html, "&lt;/td&gt;&lt;script&gt;x&lt;/script&gt;", "the instance escaped");
            checkContains(html, "alt=\"chart of &lt;b onmouseover=&quot;x&quot;&gt;&amp;amp;&#39; [&lt;/td&gt;", "alt");
            checkContains(html, "<li>&lt;img src=x&gt; (pid 4242): 1700</li>", "the culprit escaped");
            for (String raw : new String[] {NAME, INSTANCE, "<script", "<img src=x", "onmouseover=\""})
                checkNotContains(html, raw, "no raw markup from a name");
            // Nothing from elsewhere: every src and href stays on this endpoint.
            Matcher refs = Pattern.compile("(?:src|href)=\"([^\"]*)\"").matcher(html);
            while (refs.find()) check(!refs.group(1).contains(":") && !refs.group(1).startsWith("//"),
                                      "a reference to this endpoint only: " + refs.group(1));

            // The row: level, model, time to exhaustion, pending level, the event.
            checkContains(html, "<td class=\"num\">70.00 %</td><td>hinge regression</td><td><b>0.08 hours</b>", "row");
            checkContains(html, "</b><br>at 19:38:08</td><td>no</td>", "no longer pending once the event was taken");
            checkContains(html, ": exhaustion within 0 day(s) 0 hr(s) 4 min(s) and 48 sec(s)", "event");
            // Swap has no model: it waits for samples, with its count from the report.
            Matcher waiting = Pattern.compile("<span class=\"name\">Swap</span> <span class=\"instance\">_Total</span>: "
                                              + "(\\d+)/(\\d+), (\\d+) more needed").matcher(html);
            check(waiting.find(), "swap waits for samples:\n" + html);
            checkEquals(200, Integer.parseInt(waiting.group(1)) + Integer.parseInt(waiting.group(3)), "samples still needed");

            // The two charts of one cycle, drawn in one gnuplot run, each its own.
            byte[][] images = new byte[2][];
            for (int id = 1; id <= 2; id++) {
                Answer chart = get(base + "/chart/" + id + ".png");
                checkEquals(200, chart.status, "status of chart " + id);
                checkEquals("image/png", chart.type, "type of chart " + id);
                BufferedImage image = ImageIO.read(new ByteArrayInputStream(chart.body));
                check(image != null, "chart " + id + " is an image");
                checkEquals("760x380", image.getWidth() + "x" + image.getHeight(), "the size of chart " + id);
                images[id - 1] = chart.body;
            }
            check(!java.util.Arrays.equals(images[0], images[1]), "two different charts");
            checkContains(html, "<span class=\"name\">Procs</span>", "the second row");
            for (String missing : new String[] {"/chart/3.png", "/chart/0.png", "/chart/1.png/../1.png", "/chart/x.png"})
                checkEquals(404, get(base + missing).status, "status of " + missing);

            // Requests hand out what was drawn: the agent's cycles go on
            // without a new model, the prediction stays the same, nothing is drawn.
            long drawn = page.chartsDrawn();
            checkEquals(3L, drawn, "two charts drawn for the predictions, and the first again when the taken event ended"
                                   + " its pending state");
            for (int i = 0; i < 20; i++) {
                checkEquals(200, get(base + "/").status, "page");
                checkEquals(200, get(base + "/chart/1.png").status, "chart");
            }
            long cycles = monitor.current().cycles;
            latest.set(pageReport(3, TrendViewerTest.STAMP + 1, false, false));
            waitFor("an agent cycle", 10000, () -> monitor.current().cycles >= cycles + 1);
            latest.set(pageReport(4, TrendViewerTest.STAMP + 2, false, false));
            waitFor("two more agent cycles", 10000, () -> monitor.current().cycles >= cycles + 2);
            check(page.awaitDrawn(10000), "the cycles were handled");
            checkEquals(drawn, page.chartsDrawn(), "no chart drawn for requests or for cycles without a new prediction");

            // A new prediction: drawn once more.
            ReportFixture.Resource hostile = predicted(NAME, INSTANCE, 288, TrendViewerTest.STAMP + 3);
            latest.set(ReportFixture.report(5, TrendViewerTest.STAMP + 3, 1000, hostile,
                                            ReportFixture.resource("Swap", "_Total").window(42, 360),
                                            ReportFixture.resource("Procs", "_Total").window(301, 360)));
            waitFor("the new prediction drawn", 10000, () -> page.chartsDrawn() == drawn + 1);
        } finally {
            page.close();
            monitor.close();
            server.close();
        }
        checkEquals(0, stopAgent(10000), "research_main's result");
    }

    /**
     * The page marks what is older than two cycles, at the moment it is
     * asked for: when the host sees no agent cycle for that long (here the
     * monitor's cycles are the test's reports, a second apart like the
     * agent's own cycles, and then no more), the whole page says it is
     * stale although no new snapshot came; when cycles come again but a
     * resource's prediction does not advance, its row says so.
     */
    public void staleFiguresAreMarked() throws Exception {
        startAgent(writeConfig(3600 * 1000));
        awaitCycle(10000);
        AtomicReference<CycleReport> latest = new AtomicReference<>();
        StatusServer server = StatusServer.start(null, 0);
        AgentMonitor monitor = new AgentMonitor(ReportFixture.reports(latest::get), agent::isRunning, agent.events(), 50)
                                   .sampleInterval(1000).start();
        StatusPage page = StatusPage.install(server, monitor);
        String row = "<span class=\"name\">Procs</span><br><span class=\"instance\">_Total</span>";
        try {
            String base = server.url();
            // Three cycles, each with a new prediction.
            for (int i = 1; i <= 3; i++) {
                Thread.sleep(1000);
                int stamp = (int) (System.currentTimeMillis() / 1000);
                latest.set(ReportFixture.report(i, stamp, 1000, predicted("Procs", "_Total", Double.NaN, stamp)));
                long cycle = i;
                waitFor("cycle " + i + " seen", 10000, () -> monitor.current().cycles >= cycle);
            }
            check(page.awaitDrawn(10000), "the cycles were drawn");
            String fresh = get(base + "/").text();
            checkContains(fresh, row + "</td>", "the row, not stale:\n" + fresh);
            checkNotContains(fresh, "class=\"stale\"", "a fresh page");
            long cycleMillis = monitor.current().cycleMillis;
            check(cycleMillis >= 1000 && cycleMillis < 5000, "the cycle's length " + cycleMillis);

            // No cycle any more: the page says so at the next request.
            String[] html = {""};
            waitFor("the page to say it is stale", 20000, () -> {
                try {
                    html[0] = get(base + "/").text();
                } catch (IOException e) {
                    return false;
                }
                return html[0].contains("<p class=\"stale\">Stale: no agent cycle seen since ");
            });
            checkContains(html[0], "every figure below is older than two cycles.</p>", "the page's mark");
            checkContains(html[0], row + "<br><span class=\"stale\">stale, from ", "the row's mark");

            // Cycles again, but the prediction stays where it was (no model in this pass).
            int stamp = (int) (System.currentTimeMillis() / 1000);
            latest.set(ReportFixture.report(4, stamp, 1000, ReportFixture.resource("Procs", "_Total").window(301, 360)));
            waitFor("cycle 4 seen", 10000, () -> monitor.current().cycles >= 4);
            check(page.awaitDrawn(10000), "the cycle was drawn");
            String again = get(base + "/").text();
            checkNotContains(again, "Stale: no agent cycle", "the page once a cycle came");
            checkContains(again, row + "<br><span class=\"stale\">stale, from ", "the row whose prediction stayed");
        } finally {
            page.close();
            monitor.close();
            server.close();
        }
        checkEquals(0, stopAgent(10000), "research_main's result");
    }

    public static void main(String[] args) { JvmTest.main(new StatusPageTest(), args); }
}
