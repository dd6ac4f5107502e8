package com.norq.sysmgt.tesk.VorelAgent.status;

import com.norq.sysmgt.tesk.VorelAgent.http.StatusServer;
import com.norq.sysmgt.tesk.VorelAgent.monitor.AgentMonitor;
import com.norq.sysmgt.tesk.VorelAgent.monitor.AgentSnapshot;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Instant;
import java.time.ZoneId;
import java.time.format.DateTimeFormatter;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.atomic.AtomicReference;
import java.util.function.Predicate;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;

/**
 * The status page at "/" of the host's endpoint, with a chart per resource
 * at "/chart/ID.png".
 *
 * Everything is made once per agent cycle, on a thread of its own, when the
 * monitor publishes the cycle's snapshot: each chart whose prediction (or
 * pending state) changed is drawn with gnuplot from the snapshot, which the
 * monitor read through the viewer natives under the trend-file lock; then
 * the page is written. A request only hands out what was made, so any
 * number of requests cost neither gnuplot nor the natives, and a cycle that
 * comes while the last one is still being drawn is folded into the next.
 *
 * The page is self-contained (its style inline, its images from the same
 * endpoint), escapes every text it shows, forbids everything else through
 * its Content-Security-Policy, and reloads itself.
 *
 * What is older than two agent cycles is marked stale: a row whose
 * prediction (or a waiting resource whose window count) is that old, and
 * the whole page when no cycle has been seen for that long. A page is
 * written anew for a request whose time makes more of it stale than when
 * it was written (an agent that stopped cycling publishes no snapshot that
 * would write it); that costs no chart and no call of the natives.
 */
public final class StatusPage implements AutoCloseable {
    /** Size of a chart on the page. */
    static final int CHART_WIDTH = 760, CHART_HEIGHT = 380;
    /** Culprits listed per event; the rest are counted. */
    static final int MAX_CULPRITS = 10;
    static final String CSP = "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; base-uri 'none'; "
                              + "form-action 'none'; frame-ancestors 'none'";
    private static final Pattern CHART_PATH = Pattern.compile("/chart/(\\d{1,9})\\.png");

    /**
     * What the page shows of one cycle, and what it was written from; made
     * on the drawing thread (or, when only its staleness changed, on a
     * request's thread) and never changed after.
     */
    private static final class Made {
        final AgentSnapshot snapshot;
        final byte[] page;
        final Map<Integer, byte[]> images;
        final Map<List<String>, AgentSnapshot.Window> fills;
        final Map<List<String>, Integer> shown;
        final Map<Integer, String> failures;
        /** What of the page was stale when it was written ({@link StatusPage#staleness}). */
        final String staleness;

        Made(AgentSnapshot snapshot, byte[] page, Map<Integer, byte[]> images, Map<List<String>, AgentSnapshot.Window> fills,
             Map<List<String>, Integer> shown, Map<Integer, String> failures, String staleness) {
            this.snapshot = snapshot;
            this.page = page;
            this.images = images;
            this.fills = fills;
            this.shown = shown;
            this.failures = failures;
            this.staleness = staleness;
        }
    }

    /** What was drawn for a resource, and from which prediction. Used on the drawing thread only. */
    private static final class Drawn {
        long predictionTime;
        boolean pending;
        double level;
        byte[] png;
        String failure;
    }

    private final AgentMonitor monitor;
    private final int refreshSeconds;
    private final ZoneId zone;
    private final String host;
    private final Path directory;
    private final ExecutorService drawing;
    private final AtomicReference<AgentSnapshot> latest = new AtomicReference<>();
    private final AtomicBoolean queued = new AtomicBoolean();
    private final AtomicLong charts = new AtomicLong();
    private final AtomicReference<Made> made = new AtomicReference<>();
    private final Object shownLock = new Object();
    /** The snapshot of the page served last. Guarded by shownLock. */
    private AgentSnapshot lastShown;
    private volatile boolean closed;

    // The drawing thread's own state.
    private final Map<List<String>, Integer> ids = new HashMap<>();
    private final Map<Integer, Drawn> drawn = new HashMap<>();

    StatusPage(AgentMonitor monitor, int refreshSeconds, ZoneId zone) throws IOException {
        this.monitor = monitor;
        this.refreshSeconds = refreshSeconds;
        this.zone = zone;
        this.host = hostName();
        this.directory = Files.createTempDirectory("vatix-charts-");
        drawing = Executors.newSingleThreadExecutor(r -> {
            Thread t = new Thread(r, "vatix-status-charts");
            t.setDaemon(true);
            return t;
        });
        AgentSnapshot empty = AgentSnapshot.empty();
        long now = System.currentTimeMillis();
        made.set(new Made(empty, page(empty, Map.of(), Map.of(), Map.of(), now), Map.of(), Map.of(), Map.of(), Map.of(),
                          staleness(empty, Map.of(), Map.of(), now)));
    }

    /**
     * Serves the page at "/" and the charts under "/chart/" of server, made
     * from the snapshots of monitor.
     */
    public static StatusPage install(StatusServer server, AgentMonitor monitor) throws IOException {
        StatusPage page = new StatusPage(monitor, 10, ZoneId.systemDefault());
        server.route("/", page::answerPage);
        server.routePrefix("/chart/", page::answerChart);
        monitor.addCycleListener(page::cycle);
        page.cycle(monitor.current());
        return page;
    }

    /** Charts drawn so far. */
    public long chartsDrawn() { return charts.get(); }

    /** A new snapshot: draw on the drawing thread, folding snapshots that come while it is busy. */
    void cycle(AgentSnapshot snapshot) {
        latest.set(snapshot);
        if (closed || !queued.compareAndSet(false, true)) return;
        try {
            drawing.execute(() -> {
                queued.set(false);
                AgentSnapshot s = latest.get();
                try {
                    if (s != null && !closed) made.set(make(s));
                } catch (RuntimeException e) {
                    System.err.println("status page: " + e);
                }
            });
        } catch (java.util.concurrent.RejectedExecutionException e) {
            queued.set(false);  // closed meanwhile
        }
    }

    /** Waits until everything published so far is drawn (at most timeoutMillis). */
    public boolean awaitDrawn(long timeoutMillis) throws InterruptedException {
        long deadline = System.currentTimeMillis() + timeoutMillis;
        while (System.currentTimeMillis() < deadline) {
            java.util.concurrent.Future<?> marker = drawing.submit(() -> {});
            try {
                marker.get(Math.max(1, deadline - System.currentTimeMillis()), TimeUnit.MILLISECONDS);
            } catch (java.util.concurrent.ExecutionException | java.util.concurrent.TimeoutException e) {
                return false;
            }
            if (!queued.get()) return true;
        }
        return false;
    }

    private Made make(AgentSnapshot s) {
        Map<List<String>, AgentSnapshot.Window> fills = StatusTable.windows(s);
        Map<Integer, byte[]> images = new HashMap<>();
        Map<List<String>, Integer> shown = new HashMap<>();
        Map<Integer, String> failures = new HashMap<>();
        List<AgentSnapshot.Resource> stale = new ArrayList<>();
        List<Integer> staleIds = new ArrayList<>();
        for (AgentSnapshot.Resource r : s.resources) {
            if (!r.predicted) continue;
            List<String> key = List.of(r.name, r.instance);
            int id = ids.computeIfAbsent(key, k -> ids.size() + 1);
            Drawn d = drawn.computeIfAbsent(id, k -> new Drawn());
            double level = r.pending ? r.notificationLevel : Double.NaN;
            if (d.png == null && d.failure == null || d.predictionTime != r.predictionTime || d.pending != r.pending
                || Double.compare(d.level, level) != 0) {
                d.predictionTime = r.predictionTime;
                d.pending = r.pending;
                d.level = level;
                stale.add(r);
                staleIds.add(id);
            }
            shown.put(key, id);
        }
        draw(stale, staleIds);
        for (int id : shown.values()) {
            Drawn d = drawn.get(id);
            if (d.png != null) images.put(id, d.png);
            if (d.failure != null) failures.put(id, d.failure);
        }
        // Resources gone from the chain (an unmounted file system) lose their chart.
        drawn.keySet().retainAll(shown.values());
        long now = System.currentTimeMillis();
        fills = Map.copyOf(fills);
        return new Made(s, page(s, fills, shown, failures, now), images, fills, Map.copyOf(shown), Map.copyOf(failures),
                        staleness(s, fills, shown, now));
    }

    /** Draws the charts of one cycle that changed, with one gnuplot run. */
    private void draw(List<AgentSnapshot.Resource> resources, List<Integer> ids) {
        List<Path> pngs = new ArrayList<>();
        for (int id : ids) pngs.add(directory.resolve(id + ".png"));
        List<String> results = TrendChart.renderAll(resources, pngs, CHART_WIDTH, CHART_HEIGHT);
        for (int i = 0; i < ids.size(); i++) {
            Drawn d = drawn.get(ids.get(i));
            String failure = results.get(i);
            charts.incrementAndGet();
            if (failure == null) {
                try {
                    d.png = Files.readAllBytes(pngs.get(i));
                    d.failure = null;
                    continue;
                } catch (IOException e) {
                    failure = e.getMessage();
                }
            }
            // The chart drawn before (if any) stays, and the page says why it is old.
            d.failure = failure;
        }
    }

    /**
     * Waits until the page has been served from a snapshot that satisfies
     * what (at most timeoutMillis); false when it was not.
     */
    public boolean awaitShown(Predicate<AgentSnapshot> what, long timeoutMillis) throws InterruptedException {
        long deadline = System.currentTimeMillis() + timeoutMillis;
        synchronized (shownLock) {
            while (lastShown == null || !what.test(lastShown)) {
                long left = deadline - System.currentTimeMillis();
                if (left <= 0) return false;
                shownLock.wait(left);
            }
            return true;
        }
    }

    StatusServer.Response answerPage(StatusServer.Request request) {
        if (!request.path.equals("/")) return null;
        Made m = made.get();
        long now = System.currentTimeMillis();
        String staleness = staleness(m.snapshot, m.fills, m.shown, now);
        if (!staleness.equals(m.staleness)) {
            Made again = new Made(m.snapshot, page(m.snapshot, m.fills, m.shown, m.failures, now), m.images, m.fills,
                                  m.shown, m.failures, staleness);
            // A newer cycle's page, made meanwhile, is left as it is.
            m = made.compareAndSet(m, again) ? again : made.get();
        }
        synchronized (shownLock) {
            lastShown = m.snapshot;
            shownLock.notifyAll();
        }
        return new StatusServer.Response(200, "text/html; charset=utf-8", m.page)
            .header("Content-Security-Policy", CSP)
            .header("Referrer-Policy", "no-referrer");
    }

    StatusServer.Response answerChart(StatusServer.Request request) {
        Matcher m = CHART_PATH.matcher(request.path);
        if (!m.matches()) return null;
        byte[] png = made.get().images.get(Integer.parseInt(m.group(1)));
        return png == null ? null : new StatusServer.Response(200, "image/png", png);
    }

    @Override
    public void close() {
        closed = true;
        drawing.shutdownNow();
        try {
            drawing.awaitTermination(25, TimeUnit.SECONDS);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        try (Stream<Path> files = Files.list(directory)) {
            for (Path p : (Iterable<Path>) files::iterator) Files.deleteIfExists(p);
            Files.deleteIfExists(directory);
        } catch (IOException ignored) {
            // a temporary directory left behind is no harm to the agent
        }
    }

    // ---- the page ----

    /**
     * What of the page is stale at nowMillis, as a text that changes
     * exactly when a mark on the page would: the whole snapshot, then each
     * row with a prediction and each resource waiting for samples.
     */
    static String staleness(AgentSnapshot s, Map<List<String>, AgentSnapshot.Window> fills, Map<List<String>, Integer> shown,
                            long nowMillis) {
        StringBuilder b = new StringBuilder(s.cyclesStale(nowMillis) ? "C" : "-");
        for (AgentSnapshot.Resource r : s.resources) {
            List<String> key = List.of(r.name, r.instance);
            AgentSnapshot.Window f = fills.get(key);
            if (shown.containsKey(key)) b.append(s.stale(r, nowMillis) ? 'P' : '-');
            else if (f != null) b.append(s.staleSince(f.seenSeconds * 1000, nowMillis) ? 'W' : '-');
        }
        return b.toString();
    }

    byte[] page(AgentSnapshot s, Map<List<String>, AgentSnapshot.Window> fills, Map<List<String>, Integer> shown,
                Map<Integer, String> failures, long nowMillis) {
        DateTimeFormatter clock = DateTimeFormatter.ofPattern("HH:mm:ss", Locale.ROOT).withZone(zone);
        DateTimeFormatter date = DateTimeFormatter.ofPattern("yyyy-MM-dd HH:mm:ss", Locale.ROOT).withZone(zone);
        StringBuilder b = new StringBuilder(8192);
        String title = "libVatixagent on " + host;
        b.append("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n");
        b.append("<meta http-equiv=\"refresh\" content=\"").append(refreshSeconds).append("\">\n");
        b.append("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
        b.append("<title>").append(esc(title)).append("</title>\n<style>\n").append(STYLE).append("</style>\n</head>\n<body>\n");
        b.append("<h1>").append(esc(title)).append("</h1>\n<p class=\"meta\">");
        b.append(s.up ? "<span class=\"up\">agent running</span>" : "<span class=\"down\">agent not running</span>");
        b.append(" &middot; agent cycle ").append(s.cycles);
        b.append(" &middot; as of ").append(esc(date.format(Instant.ofEpochMilli(s.takenMillis))));
        b.append(" (").append(esc(zoneName(s.takenMillis))).append(")");
        b.append(" &middot; this page reloads every ").append(refreshSeconds).append(" s");
        b.append(" &middot; <a href=\"metrics\">metrics</a></p>\n");
        if (s.cyclesStale(nowMillis)) {
            b.append("<p class=\"stale\">Stale: no agent cycle seen since ")
                .append(esc(date.format(Instant.ofEpochMilli(s.lastCycleMillis)))).append(" (a cycle takes about ")
                .append(esc(StatusTable.seconds(s.cycleMillis))).append("); every figure below is older than two cycles.</p>\n");
        }
        if (s.fatalEvents > 0) {
            b.append("<p class=\"fatal\">").append(s.fatalEvents).append(s.fatalEvents == 1 ? " fatal event" : " fatal events");
            b.append(", the latest at ").append(esc(date.format(Instant.ofEpochMilli(s.lastFatalMillis)))).append(": ");
            b.append(esc(s.lastFatal == null ? "" : s.lastFatal)).append("</p>\n");
        }

        List<AgentSnapshot.Resource> predicted = new ArrayList<>(), waiting = new ArrayList<>();
        for (AgentSnapshot.Resource r : s.resources) {
            if (shown.containsKey(List.of(r.name, r.instance))) predicted.add(r);
            else if (fills.containsKey(List.of(r.name, r.instance))) waiting.add(r);
        }
        if (predicted.isEmpty()) {
            b.append("<p class=\"none\">No resource has a prediction yet.");
            b.append(" A model needs ").append(AgentSnapshot.MODEL_SAMPLES).append(" samples in the window.</p>\n");
        } else {
            b.append("<table>\n<thead><tr><th>resource</th><th>level</th><th>model</th><th>time to exhaustion</th>");
            b.append("<th>pending</th><th>latest event</th></tr></thead>\n");
            for (AgentSnapshot.Resource r : predicted) {
                int id = shown.get(List.of(r.name, r.instance));
                b.append("<tbody class=\"").append(r.pending ? "pending" : r.hasTte() ? "predicted" : "calm").append("\">\n<tr>");
                b.append("<td><span class=\"name\">").append(esc(r.name)).append("</span><br><span class=\"instance\">");
                b.append(esc(r.instance)).append("</span>");
                if (s.stale(r, nowMillis))
                    b.append("<br><span class=\"stale\">stale, from ")
                        .append(esc(clock.format(Instant.ofEpochSecond(r.predictionTime)))).append("</span>");
                b.append("</td>");
                b.append("<td class=\"num\">").append(Double.isNaN(r.level) ? "&ndash;" : esc(percent(r.level))).append("</td>");
                b.append("<td>").append(r.model == null ? "&ndash;" : esc(r.model)).append("</td>");
                b.append("<td>");
                if (r.hasTte()) {
                    b.append("<b>").append(esc(StatusTable.hours(r.tteSeconds))).append("</b><br>at ");
                    b.append(esc(clock.format(Instant.ofEpochSecond(r.predictionTime + Math.round(r.tteSeconds)))));
                } else {
                    b.append("none within horizon");
                }
                b.append("</td><td>");
                if (r.pending) {
                    b.append("<b>yes</b>");
                    if (!Double.isNaN(r.notificationLevel)) b.append("<br>fires at ").append(esc(percent(r.notificationLevel)));
                } else {
                    b.append("no");
                }
                b.append("</td><td>");
                event(b, r.lastExhaustion, date);
                if (r.toleranceEvents > 0) b.append("<br><span class=\"small\">").append(r.toleranceEvents)
                                              .append(" tolerance event(s)</span>");
                b.append("</td></tr>\n<tr class=\"chart\"><td colspan=\"6\">");
                String failure = failures.get(id);
                if (failure != null) b.append("<p class=\"fatal\">chart not drawn: ").append(esc(failure)).append("</p>");
                b.append("<img src=\"chart/").append(id).append(".png?v=").append(r.predictionTime).append("\" width=\"")
                    .append(CHART_WIDTH).append("\" height=\"").append(CHART_HEIGHT).append("\" alt=\"chart of ")
                    .append(esc(r.name + " [" + r.instance + "]")).append("\">");
                b.append("</td></tr>\n</tbody>\n");
            }
            b.append("</table>\n");
        }
        if (!waiting.isEmpty()) {
            b.append("<h2>Waiting for enough samples</h2>\n<ul class=\"waiting\">\n");
            for (AgentSnapshot.Resource r : waiting) {
                AgentSnapshot.Window f = fills.get(List.of(r.name, r.instance));
                b.append("<li><span class=\"name\">").append(esc(r.name)).append("</span> <span class=\"instance\">")
                    .append(esc(r.instance)).append("</span>: ").append(esc(StatusTable.window(f)));
                if (!Double.isNaN(r.level)) b.append(", newest ").append(esc(percent(r.level)));
                if (s.staleSince(f.seenSeconds * 1000, nowMillis))
                    b.append(", <span class=\"stale\">stale, from ")
                        .append(esc(clock.format(Instant.ofEpochMilli(f.seenSeconds * 1000)))).append("</span>");
                b.append("</li>\n");
            }
            b.append("</ul>\n");
        }
        b.append("</body>\n</html>\n");
        return b.toString().getBytes(StandardCharsets.UTF_8);
    }

    private static void event(StringBuilder b, AgentSnapshot.ExhaustionEvent e, DateTimeFormatter date) {
        if (e == null) {
            b.append("none");
            return;
        }
        b.append(esc(date.format(Instant.ofEpochMilli(e.receivedMillis)))).append(": exhaustion within ");
        b.append(esc(e.text == null ? "" : e.text)).append(e.taken ? "" : " (not taken)");
        if (e.culprits.isEmpty()) return;
        b.append("<ol class=\"culprits\">");
        for (int i = 0; i < e.culprits.size() && i < MAX_CULPRITS; i++) {
            AgentSnapshot.Culprit c = e.culprits.get(i);
            b.append("<li>").append(esc(c.process)).append(" (pid ").append(c.pid).append("): ").append(c.measure)
                .append("</li>");
        }
        b.append("</ol>");
        if (e.culprits.size() > MAX_CULPRITS) b.append("and ").append(e.culprits.size() - MAX_CULPRITS).append(" more");
    }

    private static String percent(double value) { return String.format(Locale.ROOT, "%.2f %%", value); }

    private String zoneName(long millis) {
        int offset = zone.getRules().getOffset(Instant.ofEpochMilli(millis)).getTotalSeconds();
        return offset == 0 ? "UTC" : "UTC" + zone.getRules().getOffset(Instant.ofEpochMilli(millis)).getId();
    }

    /**
     * A text for HTML, as element content or in a quoted attribute: the five
     * characters that mean something there become references, and control
     * characters (which HTML does not allow) become U+FFFD.
     */
    static String esc(String text) {
        StringBuilder b = new StringBuilder(text.length() + 16);
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            switch (c) {
                case '&': b.append("&amp;"); break;
                case '<': b.append("&lt;"); break;
                case '>': b.append("&gt;"); break;
                case '"': b.append("&quot;"); break;
                case '\'': b.append("&#39;"); break;
                default:
                    if (c < 0x20 && c != '\t' || c >= 0x7f && c < 0xa0) b.append('\ufffd');
                    else if (Character.isSurrogate(c) && !(Character.isHighSurrogate(c) && i + 1 < text.length()
                                                           && Character.isLowSurrogate(text.charAt(i + 1)))
                             && !(Character.isLowSurrogate(c) && i > 0 && Character.isHighSurrogate(text.charAt(i - 1))))
                        b.append('\ufffd');  // half a pair: no character at all
                    else b.append(c);
            }
        }
        return b.toString();
    }

    /** The machine's name, for the title; read once, without asking a name service. */
    private static String hostName() {
        try {
            String name = new String(Files.readAllBytes(Path.of("/proc/sys/kernel/hostname")), StandardCharsets.UTF_8).trim();
            if (!name.isEmpty()) return name;
        } catch (IOException | RuntimeException ignored) {
            // no /proc: the generic name below
        }
        return "this machine";
    }

    private static final String STYLE =
        "body{font-family:sans-serif;margin:1.5em;color:#222;background:#fff}\n"
        + "h1{font-size:1.4em;margin:0 0 .2em}h2{font-size:1.1em;margin-top:1.5em}\n"
        + ".meta{color:#555;margin-top:0}.up{color:#1a7f37;font-weight:bold}.down{color:#b00;font-weight:bold}\n"
        + ".fatal{color:#b00}.none{color:#555}.small{color:#555;font-size:.9em}.stale{color:#b00;font-weight:bold}\n"
        + "table{border-collapse:collapse;margin-top:1em}\n"
        + "th{text-align:left;background:#eef1f5;padding:.4em .6em;border-bottom:2px solid #ccd}\n"
        + "td{padding:.4em .6em;vertical-align:top}\n"
        + "tbody{border-bottom:1px solid #ccd}\n"
        + "tbody.pending td:first-child{border-left:6px solid #d62728}\n"
        + "tbody.predicted td:first-child{border-left:6px solid #ff7f0e}\n"
        + "tbody.calm td:first-child{border-left:6px solid #1f77b4}\n"
        + "tr.chart td{padding-top:0}\n"
        + ".name{font-weight:bold}.instance{color:#555;font-family:monospace}.num{text-align:right;white-space:nowrap}\n"
        + ".culprits{margin:.3em 0 0;padding-left:1.4em;font-family:monospace;font-size:.9em}\n"
        + ".waiting{font-size:.95em}\n"
        + "img{display:block;max-width:100%;height:auto}\n";
}
