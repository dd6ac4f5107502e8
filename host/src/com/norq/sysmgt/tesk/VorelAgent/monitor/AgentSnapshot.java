package com.norq.sysmgt.tesk.VorelAgent.monitor;

import com.norq.sysmgt.tesk.VorelAgent.TrendViewer;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * What the agent said in one cycle, as the host copied it from the agent's
 * cycle report and heard it through the event callbacks. An {@link AgentMonitor}
 * makes a new one after every agent cycle; everything here is immutable,
 * so any number of threads (scrapes, the status page, the text file) may
 * read the same snapshot without a lock and without touching the natives.
 *
 * Absent figures are NaN (doubles), -1 (times) or null (texts, events).
 *
 * A figure is stale once it is older than {@link #STALE_CYCLES} agent
 * cycles: the views that show one to a person say so
 * ({@link #cyclesStale}, {@link #stale(Resource, long)}, {@link #staleSince}).
 */
public final class AgentSnapshot {
    /** One item of an exhaustion event's culprit text: " process(pid)measure". */
    public static final class Culprit {
        /** 1 for the first item of the text, 2 for the next, ... */
        public final int rank;
        public final String process;
        public final long pid;
        /** The process's share of the resource as the agent measured it (handles, kB, children). */
        public final long measure;

        public Culprit(int rank, String process, long pid, long measure) {
            this.rank = rank;
            this.process = process;
            this.pid = pid;
            this.measure = measure;
        }

        @Override
        public String toString() { return rank + ". " + process + "(" + pid + ") " + measure; }
    }

    /** The latest exhaustion event of one resource. */
    public static final class ExhaustionEvent {
        /** When the callback arrived, milliseconds since the epoch. */
        public final long receivedMillis;
        /** The agent's text of the time to exhaustion ("0 day(s) 0 hr(s) 2 min(s) and 5 sec(s)"). */
        public final String text;
        /** The time to exhaustion in seconds, as the event gave it. */
        public final double seconds;
        /** The culprit text as the agent sent it ("" when none). */
        public final String culpritText;
        /** The culprit text's items, in its order. */
        public final List<Culprit> culprits;
        /** Whether the host took the event (sendEvent answered true). */
        public final boolean taken;

        public ExhaustionEvent(long receivedMillis, String text, double seconds, String culpritText, boolean taken) {
            this.receivedMillis = receivedMillis;
            this.text = text;
            this.seconds = seconds;
            this.culpritText = culpritText == null ? "" : culpritText;
            this.culprits = Collections.unmodifiableList(parseCulprits(this.culpritText));
            this.taken = taken;
        }
    }

    /** How full a resource's window was in a pass. */
    public static final class Window {
        /** Samples held, samples a model needs, slots of the window. */
        public final int samples, needed, slots;
        /** The pass's time stamp, seconds since the epoch. */
        public final long seenSeconds;

        public Window(int samples, int needed, int slots, long seenSeconds) {
            this.samples = samples;
            this.needed = needed;
            this.slots = slots;
            this.seenSeconds = seenSeconds;
        }

        /** Samples still needed before a model can be fitted: 0 when enough, -1 when the window can never hold enough. */
        public int stillNeeded() {
            if (samples >= needed) return 0;
            return slots < needed ? -1 : needed - samples;
        }
    }

    /** One resource of the agent's chain, as of the snapshot's cycle. */
    public static final class Resource {
        /** The display name (NameIs). */
        public final String name;
        /** The instance name as the agent reports it. */
        public final String instance;
        /** The instance name as it appears in trend-file names. */
        public final String fileInstance;
        /** Whether a model was selected for the resource, in this cycle or an earlier one. */
        public final boolean predicted;
        /** The newest sample, percent (NaN before the first reading). */
        public final double level;
        /** The figures behind that percentage, in {@link #unit} ("handles", "bytes", ...); NaN when the kind has none. */
        public final double rawValue, rawLimit;
        public final String unit;
        /** The window of a predicted resource as the latest pass left it; null when it is not predicted. */
        public final Window window;
        /** The limit the prediction approaches (the upper one, or the lower one without it), percent; NaN before the first prediction. */
        public final double limit;
        /** The selected model's name (null before the first prediction). */
        public final String model;
        /** Seconds from the newest sample to the predicted crossing; NaN when none is predicted within the horizon. */
        public final double tteSeconds;
        /** The label's text of the time to exhaustion ("12.50 hours to exhaustion", "no exhaustion within horizon"). */
        public final String tteText;
        /** An exhaustion notification is pending: from its onset until the event is taken or the intent is cleared. */
        public final boolean pending;
        /** The level the newest sample must reach for the pending notification to fire; NaN unless pending. */
        public final double notificationLevel;
        /** Time stamp of the latest prediction, seconds since the epoch; -1 before the first. */
        public final long predictionTime;
        /** The window's samples and the predicted curve (200 points over the horizon): {seconds since the oldest sample, percent}. */
        public final List<double[]> samples;
        public final List<double[]> curve;
        /** Exhaustion and tolerance events of this resource since the host started. */
        public final long exhaustionEvents;
        public final long toleranceEvents;
        /** The latest exhaustion event of the resource, or null. */
        public final ExhaustionEvent lastExhaustion;

        /** A resource without its window and raw figures. */
        public Resource(String name, String instance, boolean predicted, double level, double limit, String model,
                        double tteSeconds, String tteText, boolean pending, double notificationLevel,
                        long predictionTime, List<double[]> samples, List<double[]> predictedCurve,
                        long exhaustionEvents, long toleranceEvents, ExhaustionEvent lastExhaustion) {
            this(name, instance, predicted, level, limit, model, tteSeconds, tteText, pending, notificationLevel,
                 predictionTime, samples, predictedCurve, exhaustionEvents, toleranceEvents, lastExhaustion, null,
                 Double.NaN, Double.NaN, "");
        }

        public Resource(String name, String instance, boolean predicted, double level, double limit, String model,
                        double tteSeconds, String tteText, boolean pending, double notificationLevel,
                        long predictionTime, List<double[]> samples, List<double[]> predictedCurve,
                        long exhaustionEvents, long toleranceEvents, ExhaustionEvent lastExhaustion, Window window,
                        double rawValue, double rawLimit, String unit) {
            this.window = window;
            this.rawValue = rawValue;
            this.rawLimit = rawLimit;
            this.unit = unit == null ? "" : unit;
            this.name = name;
            this.instance = instance;
            this.fileInstance = TrendViewer.fileSafe(instance);
            this.predicted = predicted;
            this.level = level;
            this.limit = limit;
            this.model = model;
            this.tteSeconds = tteSeconds;
            this.tteText = tteText;
            this.pending = pending;
            this.notificationLevel = notificationLevel;
            this.predictionTime = predictionTime;
            this.samples = Collections.unmodifiableList(new ArrayList<>(samples));
            this.curve = Collections.unmodifiableList(new ArrayList<>(predictedCurve));
            this.exhaustionEvents = exhaustionEvents;
            this.toleranceEvents = toleranceEvents;
            this.lastExhaustion = lastExhaustion;
        }

        public boolean hasTte() { return !Double.isNaN(tteSeconds); }

        @Override
        public String toString() { return name + " [" + instance + "]"; }
    }

    /** Samples a resource's window must hold before the agent fits a model to it (the reports say so too). */
    public static final int MODEL_SAMPLES = 200;

    /** Figures older than this many agent cycles are stale. */
    public static final int STALE_CYCLES = 2;
    /**
     * Allowed beyond those cycles: the agent's time stamps are whole
     * seconds, and the host notices a cycle a little after it ended.
     */
    public static final long STALE_SLACK_MILLIS = 1000;

    /** Whether the agent runs: research_main has been called and has not returned. */
    public final boolean up;
    /** When the snapshot was made, milliseconds since the epoch. */
    public final long takenMillis;
    /** How many agent cycles the host has seen (0 before the first). */
    public final long cycles;
    /** The agent's resources in chain order (ascending resource identifier). */
    public final List<Resource> resources;
    /** Fatal events since the host started, and the message and arrival of the latest (null, -1 before any). */
    public final long fatalEvents;
    public final String lastFatal;
    public final long lastFatalMillis;
    /** When the host last saw an agent cycle, milliseconds since the epoch; -1 before the first. */
    public final long lastCycleMillis;
    /** How long an agent cycle takes, as far as the host knows, in milliseconds; 0 while it does not know. */
    public final long cycleMillis;

    /** A snapshot made at its latest cycle (none when cycles is 0), of a cycle length not known. */
    public AgentSnapshot(boolean up, long takenMillis, long cycles, List<Resource> resources, long fatalEvents,
                         String lastFatal, long lastFatalMillis) {
        this(up, takenMillis, cycles, resources, fatalEvents, lastFatal, lastFatalMillis, cycles > 0 ? takenMillis : -1, 0);
    }

    public AgentSnapshot(boolean up, long takenMillis, long cycles, List<Resource> resources, long fatalEvents,
                         String lastFatal, long lastFatalMillis, long lastCycleMillis, long cycleMillis) {
        this.up = up;
        this.takenMillis = takenMillis;
        this.cycles = cycles;
        this.resources = Collections.unmodifiableList(new ArrayList<>(resources));
        this.fatalEvents = fatalEvents;
        this.lastFatal = lastFatal;
        this.lastFatalMillis = lastFatalMillis;
        this.lastCycleMillis = lastCycleMillis;
        this.cycleMillis = cycleMillis;
    }

    /** The age beyond which a figure is stale, in milliseconds; Long.MAX_VALUE while the cycle's length is not known. */
    public long staleAfterMillis() {
        return cycleMillis > 0 ? STALE_CYCLES * cycleMillis + STALE_SLACK_MILLIS : Long.MAX_VALUE;
    }

    /**
     * Whether a figure the agent gave at seenMillis is stale at nowMillis.
     * Nothing is stale before the host knows how long a cycle takes.
     */
    public boolean staleSince(long seenMillis, long nowMillis) {
        return seenMillis >= 0 && nowMillis - seenMillis > staleAfterMillis();
    }

    /**
     * Whether the agent runs but no cycle has been seen for longer than
     * {@link #STALE_CYCLES} cycles at nowMillis: then every figure of the
     * snapshot is stale.
     */
    public boolean cyclesStale(long nowMillis) { return up && staleSince(lastCycleMillis, nowMillis); }

    /** Whether a resource's prediction (level, model, time to exhaustion, pending) is stale at nowMillis. */
    public boolean stale(Resource r, long nowMillis) {
        return r.predicted && r.predictionTime >= 0 && staleSince(r.predictionTime * 1000, nowMillis);
    }

    /** The snapshot before anything was read: agent down, no resources. */
    public static AgentSnapshot empty() {
        return new AgentSnapshot(false, System.currentTimeMillis(), 0, new ArrayList<>(), 0, null, -1);
    }

    /** The resource of that name and instance, or null. */
    public Resource resource(String name, String instance) {
        for (Resource r : resources)
            if (r.name.equals(name) && r.instance.equals(instance)) return r;
        return null;
    }

    /**
     * The items of a culprit text, each " name(pid)measure" with a blank
     * before it. A process name may itself hold blanks and parentheses, so
     * an item ends only at "(digits)digits" followed by a blank or the end.
     */
    public static List<Culprit> parseCulprits(String text) {
        List<Culprit> list = new ArrayList<>();
        if (text == null) return list;
        java.util.regex.Matcher m =
            java.util.regex.Pattern.compile(" (.+?)\\((\\d{1,18})\\)(-?\\d{1,18})(?= |$)", java.util.regex.Pattern.DOTALL)
                .matcher(text);
        while (m.find()) list.add(new Culprit(list.size() + 1, m.group(1), Long.parseLong(m.group(2)),
                                              Long.parseLong(m.group(3))));
        return list;
    }
}
