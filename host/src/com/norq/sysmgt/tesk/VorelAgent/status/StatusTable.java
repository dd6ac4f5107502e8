package com.norq.sysmgt.tesk.VorelAgent.status;

import com.norq.sysmgt.tesk.VorelAgent.monitor.AgentMonitor;
import com.norq.sysmgt.tesk.VorelAgent.monitor.AgentSnapshot;

import java.io.PrintStream;
import java.time.Instant;
import java.time.ZoneId;
import java.time.format.DateTimeFormatter;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.concurrent.Executors;
import java.util.concurrent.ScheduledExecutorService;
import java.util.concurrent.TimeUnit;

/**
 * The launcher's compact status table (--status-every N): one line per
 * resource the agent predicts, with its newest level, the selected model,
 * the time to exhaustion, the pending state, and how many samples its
 * window still needs before a model can be fitted.
 *
 * <pre>
 * status 19:52:10, agent cycle 42:
 *   resource                    instance  level    model             time to exhaustion   pending  window
 *   PercentFileDescriptorsUsed  _Total    63.20 %  hinge regression  0.05 hours (19:55)   at 81.60 %  360/360
 *   PercentProcessesUsed        _Total    1.20 %   -                 -                    no       42/360, 158 more needed
 * </pre>
 *
 * A figure older than two agent cycles is marked: a row whose prediction
 * (or, before the first one, whose window count) is that old ends in
 * "stale, from HH:MM:SS" ("window stale, ..." when only the count of a
 * predicted row is), and when no cycle has been seen for that long the
 * head says so.
 */
public final class StatusTable implements AutoCloseable {
    /** Texts longer than this are cut in the table (names of disk instances can be long). */
    static final int MAX_CELL = 40;

    private final AgentMonitor monitor;
    private final PrintStream out;
    private final ScheduledExecutorService timer;

    private StatusTable(AgentMonitor monitor, PrintStream out, long seconds) {
        this.monitor = monitor;
        this.out = out;
        timer = Executors.newSingleThreadScheduledExecutor(r -> {
            Thread t = new Thread(r, "vatix-status-table");
            t.setDaemon(true);
            return t;
        });
        timer.scheduleAtFixedRate(this::print, seconds, seconds, TimeUnit.SECONDS);
    }

    /** Prints the table every seconds seconds until closed. */
    public static StatusTable start(AgentMonitor monitor, PrintStream out, long seconds) {
        return new StatusTable(monitor, out, seconds);
    }

    /** The windows of the snapshot's predicted resources, by name and instance. */
    static Map<List<String>, AgentSnapshot.Window> windows(AgentSnapshot s) {
        Map<List<String>, AgentSnapshot.Window> windows = new java.util.HashMap<>();
        for (AgentSnapshot.Resource r : s.resources)
            if (r.window != null) windows.put(List.of(r.name, r.instance), r.window);
        return windows;
    }

    private void print() {
        try {
            AgentSnapshot snapshot = monitor.current();
            String text = format(snapshot, windows(snapshot), ZoneId.systemDefault(), System.currentTimeMillis());
            synchronized (out) {
                out.print(text);
                out.flush();
            }
        } catch (RuntimeException e) {
            // A table that cannot be made this time is tried again next time;
            // the timer must not die of it.
            System.err.println("status table: " + e);
        }
    }

    @Override
    public void close() { timer.shutdownNow(); }

    /** The table of a snapshot as it was when it was taken. */
    public static String format(AgentSnapshot snapshot, Map<List<String>, AgentSnapshot.Window> fills, ZoneId zone) {
        return format(snapshot, fills, zone, snapshot.takenMillis);
    }

    /**
     * The table of a snapshot at nowMillis. Rows: the resources the
     * prediction pass predicts (fills, their windows), and any resource with
     * a prediction, in chain order. What is older than two cycles then is marked stale.
     */
    public static String format(AgentSnapshot snapshot, Map<List<String>, AgentSnapshot.Window> fills, ZoneId zone,
                                long nowMillis) {
        DateTimeFormatter clock = DateTimeFormatter.ofPattern("HH:mm:ss", Locale.ROOT).withZone(zone);
        StringBuilder b = new StringBuilder();
        b.append("status ").append(clock.format(Instant.ofEpochMilli(nowMillis)));
        b.append(snapshot.up ? ", agent cycle " + snapshot.cycles : ", the agent is not running");
        if (snapshot.cyclesStale(nowMillis))
            b.append(", stale: no agent cycle seen since ").append(clock.format(Instant.ofEpochMilli(snapshot.lastCycleMillis)))
                .append(" (a cycle takes about ").append(seconds(snapshot.cycleMillis)).append(")");
        b.append(":\n");
        List<String[]> rows = new ArrayList<>();
        rows.add(new String[] {"resource", "instance", "level", "model", "time to exhaustion", "pending", "window", ""});
        for (AgentSnapshot.Resource r : snapshot.resources) {
            AgentSnapshot.Window fill = fills.get(List.of(r.name, r.instance));
            if (fill == null && !r.predicted) continue;  // not predicted (a family template, or analysis off)
            double level = r.level;
            String tte;
            if (!r.predicted) tte = "-";
            else if (r.hasTte()) tte = hours(r.tteSeconds) + " (" + clock.format(
                Instant.ofEpochSecond(r.predictionTime + Math.round(r.tteSeconds))) + ")";
            else tte = "none within horizon";
            String pending = r.pending ? (Double.isNaN(r.notificationLevel) ? "yes"
                                          : String.format(Locale.ROOT, "at %.2f %%", r.notificationLevel))
                                       : "no";
            // The figures come from the prediction and the window's count,
            // before the first prediction from the count alone.
            String stale = "";
            if (snapshot.stale(r, nowMillis))
                stale = "stale, from " + clock.format(Instant.ofEpochSecond(r.predictionTime));
            else if (fill != null && snapshot.staleSince(fill.seenSeconds * 1000, nowMillis))
                stale = (r.predicted ? "window " : "") + "stale, from " + clock.format(Instant.ofEpochSecond(fill.seenSeconds));
            rows.add(new String[] {r.name, r.instance, Double.isNaN(level) ? "-" : String.format(Locale.ROOT, "%.2f %%", level),
                                   r.model == null ? "-" : r.model, tte, pending, window(fill), stale});
        }
        if (rows.size() == 1) {
            b.append("  no resource predicted yet\n");
            return b.toString();
        }
        int[] width = new int[rows.get(0).length];
        for (String[] row : rows)
            for (int i = 0; i < row.length; i++) {
                row[i] = i <= 1 || i == 3 ? cell(row[i]) : TrendChart.plain(row[i]);
                width[i] = Math.max(width[i], row[i].length());
            }
        for (String[] row : rows) {
            StringBuilder line = new StringBuilder("  ");
            for (int i = 0; i < row.length; i++) {
                line.append(row[i]);
                if (i + 1 < row.length) line.append(" ".repeat(width[i] - row[i].length() + 2));
            }
            b.append(line.toString().stripTrailing()).append('\n');
        }
        return b.toString();
    }

    /** "5 s", "1.5 s": a cycle's length. */
    static String seconds(long millis) {
        return millis % 1000 == 0 ? millis / 1000 + " s" : String.format(Locale.ROOT, "%.1f s", millis / 1000.0);
    }

    /** "0.05 hours", "12.50 hours", as the agent's label gives them. */
    static String hours(double seconds) { return String.format(Locale.ROOT, "%.2f hours", seconds / 3600.0); }

    static String window(AgentSnapshot.Window fill) {
        if (fill == null) return "-";
        String held = fill.samples + "/" + fill.slots;
        int needed = fill.stillNeeded();
        if (needed == 0) return held;
        if (needed < 0) return held + ", too small for a model (" + fill.needed + " needed)";
        return held + ", " + needed + " more needed";
    }

    /** A name's cell: control characters shown as '?', so a name cannot break the line; long texts cut. */
    static String cell(String text) {
        String plain = TrendChart.plain(text);
        return plain.length() <= MAX_CELL ? plain : plain.substring(0, MAX_CELL - 3) + "...";
    }
}
