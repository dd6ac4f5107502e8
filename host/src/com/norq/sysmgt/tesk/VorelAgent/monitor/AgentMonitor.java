package com.norq.sysmgt.tesk.VorelAgent.monitor;

import com.norq.sysmgt.tesk.VorelAgent.AgentEvents;
import com.norq.sysmgt.tesk.VorelAgent.TrendViewer;
import com.norq.sysmgt.tesk.VorelAgent.VorelSubagent;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.function.BooleanSupplier;
import java.util.function.Consumer;

/**
 * Keeps an {@link AgentSnapshot} of the running agent, made anew once per
 * agent cycle, and counts the events that the agent sends.
 *
 * <p>How a cycle is noticed. The agent holds the trend-file lock while it
 * predicts, and a viewer that holds the lock when the agent wants it costs
 * the agent a whole second (it tries once a second). So the monitor takes
 * the lock once per cycle, at the moment the agent needs it least: right
 * after the cycle's prediction pass. The agent rewrites its declaration
 * file after every pass, outside the lock; a thread looks at that file's
 * modification time, size and identity ten times a second (one stat call,
 * no lock, nothing read) and reads all resources through the viewer natives
 * when they change, a second or so before the agent's next pass. Without a
 * declaration file to watch (its path is not known) it reads once a second.
 *
 * <p>Per resource, a read is one chart read in the natives' order
 * (label, limit, predicted curve, samples, release; {@link TrendViewer#read}),
 * so the lock is held for a few milliseconds per resource. The label's time
 * stamp tells a new prediction from one already seen; a resource whose
 * lock stayed busy keeps what was read before.
 *
 * <p>Pending: the label carries the notification level only in a cycle that
 * predicts a crossing, and the agent's notification is pending in exactly
 * those cycles and for up to four cycles without a crossing after one (its
 * hysteresis). The monitor follows the same rule over the predictions it
 * sees, and ends the pending state when the host takes the resource's
 * exhaustion event; it begins again only after the agent has cleared its
 * intent (five predictions without a crossing) and a crossing is predicted
 * anew.
 *
 * <p>Scrapes, the status page and the text file read {@link #current()},
 * which never touches the natives.
 *
 * <p>Each snapshot tells when the monitor last saw a cycle and how long a
 * cycle takes: the median of the last few intervals between the cycles it
 * saw, and at least the sleep of the configured sampling interval (or of
 * the automatic one the agent logs at its start). The views use that to
 * mark what is older than two cycles (an agent that stopped cycling, a
 * resource the lock kept from being read).
 */
public final class AgentMonitor implements AutoCloseable {
    /** Cycles without a predicted crossing that a pending notification survives, as the agent counts them. */
    static final int HYSTERESIS = 5;

    private final TrendViewer viewer;
    private final BooleanSupplier running;
    private final Path declarations;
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
        String model, tteText;
        long predictionTime = -1;
        List<double[]> samples = new ArrayList<>(), curve = new ArrayList<>();
        boolean pending, fired;
        int cyclesWithoutCrossing;
        long exhaustionEvents, toleranceEvents;
        AgentSnapshot.ExhaustionEvent lastExhaustion;
    }

    private final Map<List<String>, Track> tracks = new HashMap<>();
    private long cycles;
    /** Intervals between the latest cycles seen, in milliseconds. Guarded by this. */
    private final long[] intervals = new long[5];
    private int intervalCount;
    private long lastCycleMillis = -1;
    /** The agent's sleep between cycles, in milliseconds; 0 while not known. Guarded by this. */
    private long sleepMillis;
    private long fatalEvents;
    private String lastFatal;
    private long lastFatalMillis = -1;

    /**
     * @param agent        the agent watched: whether it runs, and its events
     * @param declarations the agent's declaration file, or null (then it reads once a second)
     */
    public AgentMonitor(VorelSubagent natives, AgentRunner agent, Path declarations) {
        this(natives, agent::isRunning, agent.events(), declarations, 100);
    }

    AgentMonitor(VorelSubagent natives, BooleanSupplier running, EventLog events, Path declarations, long pollMillis) {
        this.viewer = new TrendViewer(natives);
        this.running = running;
        this.events = events;
        this.declarations = declarations;
        this.pollMillis = pollMillis;
        // Events are counted from now on, also before start(); close() stops that.
        events.addListener(eventListener);
    }

    /**
     * The agent sleeps msecpersample / 1000 whole seconds between cycles: a
     * cycle takes at least that. A negative interval (-1, automatic) is
     * read from the debug log once the agent has logged it.
     */
    public synchronized AgentMonitor sampleInterval(long msecpersample) {
        sleepMillis = msecpersample > 0 ? msecpersample / 1000 * 1000 : 0;
        automaticInterval = msecpersample < 0;
        return this;
    }

    /** Whether the interval is to be read from the debug log. Guarded by this. */
    private boolean automaticInterval;

    private static final java.util.regex.Pattern LOGGED_INTERVAL =
        java.util.regex.Pattern.compile("minwindowsize = [^,\n]*, msecpersample = (-?\\d{1,9})\n");

    /** The interval the agent logged at its start ("..., msecpersample = N"), or -1. */
    static long loggedInterval(Path log) {
        try (java.io.InputStream in = Files.newInputStream(log)) {
            String head = new String(in.readNBytes(1 << 16), StandardCharsets.ISO_8859_1);
            java.util.regex.Matcher m = LOGGED_INTERVAL.matcher(head);
            return m.find() ? Long.parseLong(m.group(1)) : -1;
        } catch (IOException | RuntimeException e) {
            return -1;
        }
    }

    /** A cycle seen at nowMillis. Guarded by this. */
    private void noteCycle(long nowMillis) {
        if (lastCycleMillis >= 0 && declarations != null) {
            System.arraycopy(intervals, 0, intervals, 1, intervals.length - 1);
            intervals[0] = nowMillis - lastCycleMillis;
            intervalCount = Math.min(intervalCount + 1, intervals.length);
        }
        lastCycleMillis = nowMillis;
        if (automaticInterval && sleepMillis == 0) {
            long logged = loggedInterval(SampleCounts.agentLog());
            if (logged > 0) sleepMillis = logged / 1000 * 1000;
        }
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
        publish(refresh(false));
    }

    private void watch() {
        Object seen = signature();
        boolean wasUp = false;
        long lastRead = 0;
        publish(refresh(false));
        while (!closed) {
            try {
                Thread.sleep(pollMillis);
            } catch (InterruptedException e) {
                break;
            }
            boolean up = running.getAsBoolean();
            Object now = signature();
            long t = System.nanoTime();
            boolean cycle = declarations != null ? !Objects.equals(now, seen) : t - lastRead >= 1_000_000_000L;
            if (!cycle && up == wasUp) continue;
            seen = now;
            wasUp = up;
            lastRead = t;
            publish(refresh(cycle && up));
        }
    }

    /** Modification time, size and identity of the declaration file; null when it cannot be seen. */
    private Object signature() {
        if (declarations == null) return null;
        try {
            BasicFileAttributes a = Files.readAttributes(declarations, BasicFileAttributes.class);
            return List.of(a.lastModifiedTime(), a.size(), String.valueOf(a.fileKey()));
        } catch (IOException e) {
            return null;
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
     * Reads every resource now, as after a cycle, publishes the snapshot
     * and gives it. For callers that know that a cycle has just ended;
     * reading at any other time may keep the agent waiting for the lock.
     */
    public AgentSnapshot refreshNow() {
        AgentSnapshot s = refresh(true);
        publish(s);
        return s;
    }

    /**
     * Reads every resource through the natives (when the agent runs) and
     * makes the snapshot. newCycle counts the read as an agent cycle.
     */
    AgentSnapshot refresh(boolean newCycle) {
        long seen = System.currentTimeMillis();
        boolean up = running.getAsBoolean();
        List<TrendViewer.Resource> chain = up ? viewer.resources() : null;
        List<TrendViewer.Chart> charts = new ArrayList<>();
        if (chain != null) for (TrendViewer.Resource r : chain) charts.add(viewer.read(r));
        synchronized (this) {
            if (newCycle) {
                cycles++;
                noteCycle(seen);
            }
            if (!charts.isEmpty()) {
                List<Track> order = new ArrayList<>();
                for (TrendViewer.Chart c : charts) {
                    Track t = track(c.resource.name, c.resource.instance);
                    update(t, c);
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

    /** Takes what a chart read gave; a new prediction steps the pending state. Guarded by this. */
    private void update(Track t, TrendViewer.Chart c) {
        if (c.labelStatus == 3) {
            // No trend files (yet, or deleted at a restart): nothing predicted.
            t.predicted = false;
            t.level = t.limit = t.tte = t.notificationLevel = Double.NaN;
            t.model = t.tteText = null;
            t.samples = new ArrayList<>();
            t.curve = new ArrayList<>();
            return;
        }
        if (c.labelStatus != 0) return;  // busy or stopping: keep what was read before
        t.predicted = true;
        t.limit = c.limitStatus == 0 ? c.limit : Double.NaN;
        t.samples = new ArrayList<>(c.samples);
        t.curve = new ArrayList<>(c.predicted);
        t.level = c.samples.isEmpty() ? Double.NaN : c.samples.get(c.samples.size() - 1)[1];
        t.model = c.model().isEmpty() ? null : c.model();
        t.tteText = c.timeToExhaustion();
        t.tte = refine(hoursToSeconds(t.tteText), c.samples, c.predicted, t.limit);
        if (c.timeStamp == t.predictionTime) return;  // the same prediction as before
        t.predictionTime = c.timeStamp;
        if (!Double.isNaN(t.tte)) {
            t.cyclesWithoutCrossing = 0;
            if (!t.pending && !t.fired) t.pending = true;  // the onset
            t.notificationLevel = Double.parseDouble(Float.toString(c.level));  // 95.72, not 95.72000122
        } else if (t.pending || t.fired) {
            if (++t.cyclesWithoutCrossing >= HYSTERESIS) {
                t.pending = false;
                t.fired = false;
            }
        }
    }

    /**
     * The time to exhaustion at the resolution of the predicted curve. The
     * label gives it in hundredths of an hour (36 s); the curve has the
     * agent's own grid, on which the agent found the crossing: its first
     * point after the newest sample at the limit (the curve is clipped
     * there). That point is taken when it agrees with the label to within
     * the label's rounding; otherwise, and when the limit is neither 0 nor
     * 100, the label stands.
     */
    public static double refine(double labelSeconds, List<double[]> samples, List<double[]> curve, double limit) {
        if (Double.isNaN(labelSeconds) || samples.isEmpty() || (limit != 100 && limit != 0)) return labelSeconds;
        double newest = samples.get(samples.size() - 1)[0];
        for (double[] p : curve) {
            if (p[0] <= newest) continue;
            if (limit == 100 ? p[1] >= 100 : p[1] <= 0) {
                double seconds = p[0] - newest;
                return Math.abs(seconds - labelSeconds) <= 18.5 ? seconds : labelSeconds;
            }
        }
        return labelSeconds;
    }

    /** "12.50 hours to exhaustion" gives 45000 seconds; any other text NaN. */
    static double hoursToSeconds(String text) {
        String tail = " hours to exhaustion";
        if (text == null || !text.endsWith(tail)) return Double.NaN;
        try {
            double hours = Double.parseDouble(text.substring(0, text.length() - tail.length()).trim());
            return hours > 0 ? hours * 3600.0 : Double.NaN;
        } catch (NumberFormatException e) {
            return Double.NaN;
        }
    }

    private static AgentSnapshot.Resource freeze(Track t) {
        return new AgentSnapshot.Resource(t.name, t.instance, t.predicted, t.level, t.limit, t.model, t.tte,
                                          t.tteText, t.pending, t.pending ? t.notificationLevel : Double.NaN,
                                          t.predictionTime, t.samples, t.curve, t.exhaustionEvents,
                                          t.toleranceEvents, t.lastExhaustion);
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
                if (taken) {
                    t.pending = false;
                    t.fired = true;
                }
                break;
            }
            default: {
                Track t = track(e.name == null ? "" : e.name, e.instance == null ? "" : e.instance);
                t.toleranceEvents++;
            }
        }
    }
}
