package com.norq.sysmgt.tesk.VorelAgent.monitor;

import com.norq.sysmgt.tesk.VorelAgent.AgentEvents;
import com.norq.sysmgt.tesk.VorelAgent.CycleReport;
import com.norq.sysmgt.tesk.VorelAgent.VorelSubagent;

import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.function.BooleanSupplier;
import java.util.function.Consumer;

/**
 * Keeps an {@link AgentSnapshot} of the running agent, made anew once per
 * agent cycle, and counts the events that the agent sends.
 *
 * <p>How a cycle is noticed. At the end of every prediction pass the agent
 * publishes a report of what it decided for every resource (a
 * {@link CycleReport}). A thread asks for the count of published passes
 * ten times a second (one lock and one read in the library, nothing
 * copied) and copies the report out when the count changes. The agent
 * never calls into the host for it and never waits for the host: the host
 * reads at its own pace, and a report that a slow host missed is simply
 * replaced by the next one.
 *
 * <p>Everything the snapshot says of a resource comes from the report:
 * the newest sample and the figures behind it from the first cycle on, the
 * window's fill, the model, the time to exhaustion exactly as the agent
 * computed it, and whether a notification is pending (from its onset until
 * an event of it is taken or the agent clears its intent). When a pass
 * selects no model for a resource that had one, the last prediction (model,
 * time to exhaustion, curve) stays with its time stamp, so the views can
 * mark it stale.
 *
 * <p>Scrapes, the status page and the text file read {@link #current()},
 * which never touches the natives.
 *
 * <p>Each snapshot tells when the monitor last saw a cycle and how long a
 * cycle takes: the median of the last few intervals between the cycles it
 * saw, and at least the sleep of the sampling interval (the configured one,
 * or the automatic one as the report gives it). The views use that to mark
 * what is older than two cycles.
 */
public final class AgentMonitor implements AutoCloseable {
    /** Where the monitor gets the agent's reports: the natives, or a test's own. */
    public interface Reports {
        /** The passes published so far (0 before the first and when no agent runs). */
        long cycleCount();

        /** The latest pass's report, or null. */
        CycleReport report();
    }

    /** The reports of the running agent through the natives. */
    public static Reports reportsOf(VorelSubagent natives) {
        return new Reports() {
            @Override
            public long cycleCount() { return natives.cycleReportCount(); }

            @Override
            public CycleReport report() { return natives.cycleReport(); }
        };
    }

    private final Reports reports;
    private final BooleanSupplier running;
    private final long pollMillis;
    private final List<Consumer<AgentSnapshot>> listeners = new CopyOnWriteArrayList<>();
    private final EventLog events;
    private final EventLog.Listener eventListener = this::heard;

    private volatile AgentSnapshot current = AgentSnapshot.empty();
    private Thread thread;
    private volatile boolean closed;

    /** What is known of one resource (name and instance), across cycles. Guarded by this. */
    private static final class Track {
        String name, instance;
        boolean predicted;
        double level = Double.NaN, limit = Double.NaN, tte = Double.NaN, notificationLevel = Double.NaN;
        double rawValue = Double.NaN, rawLimit = Double.NaN;
        String unit = "";
        String model, tteText;
        long predictionTime = -1;
        List<double[]> samples = new ArrayList<>(), curve = new ArrayList<>();
        boolean pending;
        AgentSnapshot.Window window;
        long exhaustionEvents, toleranceEvents;
        AgentSnapshot.ExhaustionEvent lastExhaustion;
    }

    private final Map<List<String>, Track> tracks = new HashMap<>();
    private long cycles;
    /** The count and time of the report last seen. Guarded by this. */
    private long lastCount, lastPassTime = -1;
    /** Intervals between the latest cycles seen, in milliseconds. Guarded by this. */
    private final long[] intervals = new long[5];
    private int intervalCount;
    private long lastCycleMillis = -1;
    /** The agent's sleep between cycles, in milliseconds; 0 while not known. Guarded by this. */
    private long sleepMillis;
    private long fatalEvents;
    private String lastFatal;
    private long lastFatalMillis = -1;

    /** Watches the agent through the natives. */
    public AgentMonitor(VorelSubagent natives, AgentRunner agent) {
        this(reportsOf(natives), agent::isRunning, agent.events(), 100);
    }

    /**
     * @param reports    the agent's reports
     * @param running    whether the agent runs
     * @param events     the agent's events, counted from now on
     * @param pollMillis how often the report count is asked for
     */
    public AgentMonitor(Reports reports, BooleanSupplier running, EventLog events, long pollMillis) {
        this.reports = reports;
        this.running = running;
        this.events = events;
        this.pollMillis = pollMillis;
        // Events are counted from now on, also before start(); close() stops that.
        events.addListener(eventListener);
    }

    /**
     * The agent sleeps msecpersample / 1000 whole seconds between cycles: a
     * cycle takes at least that. A negative interval (-1, automatic) is
     * taken from the first report.
     */
    public synchronized AgentMonitor sampleInterval(long msecpersample) {
        sleepMillis = msecpersample > 0 ? msecpersample / 1000 * 1000 : 0;
        return this;
    }

    /** A cycle seen at nowMillis, of a run that samples every intervalMillis. Guarded by this. */
    private void noteCycle(long nowMillis, long intervalMillis) {
        if (lastCycleMillis >= 0) {
            System.arraycopy(intervals, 0, intervals, 1, intervals.length - 1);
            intervals[0] = nowMillis - lastCycleMillis;
            intervalCount = Math.min(intervalCount + 1, intervals.length);
        }
        lastCycleMillis = nowMillis;
        if (sleepMillis == 0 && intervalMillis > 0) sleepMillis = intervalMillis / 1000 * 1000;
    }

    /** How long a cycle takes as far as it is known; 0 when not. Guarded by this. */
    private long cycleMillis() {
        long[] seen = java.util.Arrays.copyOf(intervals, intervalCount);
        java.util.Arrays.sort(seen);
        long median = seen.length == 0 ? 0 : seen[seen.length / 2];
        return Math.max(median, sleepMillis);
    }

    /** The snapshot of the latest cycle. */
    public AgentSnapshot current() { return current; }

    /** Called on the monitor's thread with every new snapshot, after it became {@link #current()}. */
    public void addCycleListener(Consumer<AgentSnapshot> listener) { listeners.add(listener); }

    /** Starts watching for cycles. */
    public synchronized AgentMonitor start() {
        if (thread != null) throw new IllegalStateException("already started");
        thread = new Thread(this::watch, "vatix-monitor");
        thread.setDaemon(true);
        thread.start();
        return this;
    }

    /** Stops watching; the last snapshot (made after the agent ended, if it has) stays current. */
    @Override
    public void close() {
        closed = true;
        Thread t;
        synchronized (this) {
            t = thread;
        }
        if (t != null) {
            t.interrupt();
            try {
                t.join(10000);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
        events.removeListener(eventListener);
        publish(refresh());
    }

    private void watch() {
        boolean wasUp = false;
        long seen = -1;
        publish(refresh());
        while (!closed) {
            try {
                Thread.sleep(pollMillis);
            } catch (InterruptedException e) {
                break;
            }
            boolean up = running.getAsBoolean();
            long count = reports.cycleCount();
            if (count == seen && up == wasUp) continue;
            seen = count;
            wasUp = up;
            publish(refresh());
        }
    }

    private void publish(AgentSnapshot snapshot) {
        current = snapshot;
        for (Consumer<AgentSnapshot> l : listeners) {
            try {
                l.accept(snapshot);
            } catch (RuntimeException e) {
                System.err.println("snapshot listener failed: " + e);
            }
        }
    }

    /**
     * Reads the latest report now, publishes the snapshot and gives it. A
     * report already seen counts as no new cycle.
     */
    public AgentSnapshot refreshNow() {
        AgentSnapshot s = refresh();
        publish(s);
        return s;
    }

    /** Reads the latest report (when the agent runs) and makes the snapshot. */
    AgentSnapshot refresh() {
        long seen = System.currentTimeMillis();
        boolean up = running.getAsBoolean();
        CycleReport report = up ? reports.report() : null;
        synchronized (this) {
            if (report != null && (report.cycle != lastCount || report.passTime != lastPassTime)) {
                // A new pass, of this run or of a new one.
                lastCount = report.cycle;
                lastPassTime = report.passTime;
                cycles++;
                noteCycle(seen, report.intervalMillis);
                List<Track> order = new ArrayList<>();
                for (CycleReport.Resource r : report.resources) {
                    Track t = track(r.name, r.instance);
                    update(t, r, report.passTime);
                    order.add(t);
                }
                lastOrder = order;
            }
            // Not started yet, or ended: the resources as last seen.
            List<AgentSnapshot.Resource> resources = new ArrayList<>();
            for (Track t : lastOrder) resources.add(freeze(t));
            return new AgentSnapshot(up, System.currentTimeMillis(), cycles, resources, fatalEvents, lastFatal, lastFatalMillis, lastCycleMillis,
                                     cycleMillis());
        }
    }

    /** The resources in the chain's order as last read. Guarded by this. */
    private List<Track> lastOrder = new ArrayList<>();

    private Track track(String name, String instance) {
        return tracks.computeIfAbsent(List.of(name, instance), k -> {
            Track t = new Track();
            t.name = name;
            t.instance = instance;
            return t;
        });
    }

    /** The label's text of a time to exhaustion ("12.50 hours to exhaustion", "no exhaustion within horizon"). */
    static String tteText(double seconds) {
        return Double.isNaN(seconds) ? "no exhaustion within horizon"
                                     : String.format(java.util.Locale.ROOT, "%.2f hours to exhaustion", seconds / 3600.0);
    }

    /** Takes a resource's record of the pass at passTime. Guarded by this. */
    private void update(Track t, CycleReport.Resource r, long passTime) {
        // What the agent holds now, in every cycle.
        t.level = r.value;
        t.rawValue = r.rawValue;
        t.rawLimit = r.rawLimit;
        t.unit = r.unit;
        t.pending = r.pending;
        // The level as the agent's float gives it: 95.72, not 95.72000122.
        t.notificationLevel = r.pending ? Double.parseDouble(Float.toString((float) r.notificationLevel)) : Double.NaN;
        t.window = r.predicted ? new AgentSnapshot.Window(r.samplesHeld, r.samplesNeeded, r.windowSlots, passTime) : null;
        if (r.curvePoints() == 0) return;  // no model in this pass: the last prediction stays, and ages
        t.predicted = true;
        t.predictionTime = passTime;
        t.model = r.model;
        t.tte = r.tteSeconds;
        t.tteText = tteText(r.tteSeconds);
        t.limit = r.hasTte() ? r.limitReached() : r.upper != -1 ? r.upper : r.lower;
        List<double[]> samples = new ArrayList<>(r.sampleCount());
        for (int k = 0; k < r.sampleCount(); k++) samples.add(new double[] {r.sampleTime(k) - r.oldestTime, r.sampleValue(k)});
        List<double[]> curve = new ArrayList<>(r.curvePoints());
        for (int k = 0; k < r.curvePoints(); k++) curve.add(new double[] {r.curveX(k), r.curveY(k)});
        t.samples = samples;
        t.curve = curve;
    }

    private static AgentSnapshot.Resource freeze(Track t) {
        return new AgentSnapshot.Resource(t.name, t.instance, t.predicted, t.level, t.limit, t.model, t.tte,
                                          t.tteText, t.pending, t.pending ? t.notificationLevel : Double.NaN,
                                          t.predictionTime, t.samples, t.curve, t.exhaustionEvents,
                                          t.toleranceEvents, t.lastExhaustion, t.window, t.rawValue, t.rawLimit,
                                          t.unit);
    }

    /** An event callback, on the agent's thread: count it; it shows in the next snapshot. */
    private synchronized void heard(AgentEvents.Event e, boolean taken) {
        switch (e.kind) {
            case FATAL:
                fatalEvents++;
                lastFatal = e.name;
                lastFatalMillis = System.currentTimeMillis();
                break;
            case EXHAUSTION: {
                Track t = track(e.name == null ? "" : e.name, e.instance == null ? "" : e.instance);
                t.exhaustionEvents++;
                t.lastExhaustion = new AgentSnapshot.ExhaustionEvent(System.currentTimeMillis(), e.text, e.seconds,
                                                                     e.culprit, taken);
                break;
            }
            default: {
                Track t = track(e.name == null ? "" : e.name, e.instance == null ? "" : e.instance);
                t.toleranceEvents++;
            }
        }
    }
}
