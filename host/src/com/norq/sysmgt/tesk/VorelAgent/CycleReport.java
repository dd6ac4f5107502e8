package com.norq.sysmgt.tesk.VorelAgent;

import java.lang.annotation.Native;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;

/**
 * What the agent decided in one prediction pass, for every resource of its
 * chain, as {@link VorelSubagent#cycleReport()} copies it out of the
 * library. Immutable. Absent figures are NaN (doubles), -1 (times) or ""
 * (texts).
 *
 * <p>The library hands each resource over as four primitive arrays and
 * a text array; the indexes below are the one contract between the two
 * sides (the natives are compiled against them).
 */
public final class CycleReport {
    // Indexes of the texts.
    @Native static final int T_NAME = 0;
    @Native static final int T_INSTANCE = 1;
    @Native static final int T_OBJECT = 2;
    @Native static final int T_COUNTER = 3;
    @Native static final int T_UNIT = 4;
    @Native static final int T_MODEL = 5;
    @Native static final int T_NO_MODEL = 6;
    @Native static final int T_EXHAUSTION_TEXT = 7;
    @Native static final int T_CULPRITS = 8;
    @Native static final int T_SHORT_WINDOW = 9;
    @Native static final int TEXTS = 10;
    // Indexes of the doubles.
    @Native static final int D_VALUE = 0;
    @Native static final int D_RAW_VALUE = 1;
    @Native static final int D_RAW_LIMIT = 2;
    @Native static final int D_WINDOW_SPAN = 3;
    @Native static final int D_TTE = 4;
    @Native static final int D_LOWER = 5;
    @Native static final int D_UPPER = 6;
    @Native static final int D_NOTIFICATION_LEVEL = 7;
    @Native static final int D_EXHAUSTION_SECONDS = 8;
    @Native static final int D_TOLERANCE_LEVEL = 9;
    @Native static final int D_OLDEST_TIME = 10;
    @Native static final int D_WINDOW_HOURS = 11;
    @Native static final int DOUBLES = 12;
    // Indexes of the ints.
    @Native static final int I_RID = 0;
    @Native static final int I_METHOD = 1;
    @Native static final int I_PREDICTED = 2;
    @Native static final int I_VALUE_TIME = 3;
    @Native static final int I_SAMPLES_HELD = 4;
    @Native static final int I_SAMPLES_NEEDED = 5;
    @Native static final int I_WINDOW_SLOTS = 6;
    @Native static final int I_LIMIT_APPROACHED = 7;
    @Native static final int I_PENDING = 8;
    @Native static final int I_HYSTERESIS = 9;
    @Native static final int I_EXHAUSTION_TIME = 10;
    @Native static final int I_EXHAUSTION_ACCEPTED = 11;
    @Native static final int I_TOLERANCE_TIME = 12;
    @Native static final int I_TOLERANCE_ACCEPTED = 13;
    @Native static final int INTS = 14;

    /** {@link Resource#limitApproached}: no crossing predicted, or the lower or upper limit. */
    public static final int CROSSING_NONE = 0, CROSSING_LOWER = 1, CROSSING_UPPER = 2;

    /** The passes of the run up to this one, from 1. */
    public final long cycle;
    /** The cycle's time stamp, seconds since the epoch. */
    public final long passTime;
    /** The sampling interval the agent settled on, milliseconds (the automatic one once it is sized). */
    public final long intervalMillis;
    /** The resources in chain order (ascending RID). */
    public final List<Resource> resources;

    CycleReport(long cycle, int passTime, int intervalMillis, Resource[] resources) {
        this.cycle = cycle;
        this.passTime = passTime;
        this.intervalMillis = intervalMillis;
        this.resources = Collections.unmodifiableList(Arrays.asList(resources.clone()));
    }

    /** One resource as the pass left it. */
    public static final class Resource {
        public final String name, instance;
        /** The kind: the object name and the counter of the declaration. */
        public final String object, counter;
        public final int rid;
        public final int analyticalMethod;
        /** Whether the pass predicts it (a method and no family declaration). */
        public final boolean predicted;
        /** The newest sample, percent, and its cycle; NaN and -1 before the first reading. */
        public final double value;
        public final long valueTime;
        /** The figures behind the percentage in {@link #unit} ("handles", "bytes", ...); NaN when none. */
        public final double rawValue, rawLimit;
        public final String unit;
        /** Samples in the window, the samples a model needs and the window's slots. */
        public final int samplesHeld, samplesNeeded, windowSlots;
        /** Seconds from the window's oldest sample to its newest, and the window's size in hours. */
        public final double windowSpan, windowHours;
        /** Why the window can never hold the samples a model needs; "" when it can. */
        public final String shortWindow;
        /** The selected model, or "" with {@link #noModel} saying why there is none. */
        public final String model, noModel;
        /** Seconds from the newest sample to the predicted crossing; NaN when none is predicted. */
        public final double tteSeconds;
        /** The limit the crossing reaches: CROSSING_NONE, CROSSING_LOWER or CROSSING_UPPER. */
        public final int limitApproached;
        /** The limits of the resource's method, percent; -1 for none on that side. */
        public final double lower, upper;
        /** From the onset of a notification until an event of it is taken or the intent is cleared. */
        public final boolean pending;
        /** The level the newest sample must reach for the pending notification; NaN unless pending. */
        public final double notificationLevel;
        /** Cycles without a crossing the notification still survives (0 when there is none). */
        public final int hysteresisCount;
        /** The newest exhaustion event: its cycle (-1 before any), its seconds, whether it was taken, its texts. */
        public final long exhaustionTime;
        public final double exhaustionSeconds;
        public final boolean exhaustionTaken;
        public final String exhaustionText, culprits;
        /** The newest tolerance event: its cycle (-1 before any), the limit it reached, whether it was taken. */
        public final long toleranceTime;
        public final double toleranceLevel;
        public final boolean toleranceTaken;
        /** The time stamp of the window's oldest sample; the curve's times count from it. */
        public final double oldestTime;
        /** The window: time stamps (seconds since the epoch) and values. */
        private final double[] sampleTimes, sampleValues;
        /** The predicted curve: seconds since the oldest sample and percent (empty without a model). */
        private final double[] curveX, curveY;

        Resource(String[] t, double[] d, int[] i, double[] sampleTimes, double[] sampleValues, double[] curveX,
                 double[] curveY) {
            name = t[T_NAME];
            instance = t[T_INSTANCE];
            object = t[T_OBJECT];
            counter = t[T_COUNTER];
            unit = t[T_UNIT];
            model = t[T_MODEL];
            noModel = t[T_NO_MODEL];
            exhaustionText = t[T_EXHAUSTION_TEXT];
            culprits = t[T_CULPRITS];
            shortWindow = t[T_SHORT_WINDOW];
            value = d[D_VALUE];
            rawValue = d[D_RAW_VALUE];
            rawLimit = d[D_RAW_LIMIT];
            windowSpan = d[D_WINDOW_SPAN];
            windowHours = d[D_WINDOW_HOURS];
            tteSeconds = d[D_TTE];
            lower = d[D_LOWER];
            upper = d[D_UPPER];
            notificationLevel = d[D_NOTIFICATION_LEVEL];
            exhaustionSeconds = d[D_EXHAUSTION_SECONDS];
            toleranceLevel = d[D_TOLERANCE_LEVEL];
            oldestTime = d[D_OLDEST_TIME];
            rid = i[I_RID];
            analyticalMethod = i[I_METHOD];
            predicted = i[I_PREDICTED] != 0;
            valueTime = i[I_VALUE_TIME];
            samplesHeld = i[I_SAMPLES_HELD];
            samplesNeeded = i[I_SAMPLES_NEEDED];
            windowSlots = i[I_WINDOW_SLOTS];
            limitApproached = i[I_LIMIT_APPROACHED];
            pending = i[I_PENDING] != 0;
            hysteresisCount = i[I_HYSTERESIS];
            exhaustionTime = i[I_EXHAUSTION_TIME];
            exhaustionTaken = i[I_EXHAUSTION_ACCEPTED] != 0;
            toleranceTime = i[I_TOLERANCE_TIME];
            toleranceTaken = i[I_TOLERANCE_ACCEPTED] != 0;
            this.sampleTimes = sampleTimes;
            this.sampleValues = sampleValues;
            this.curveX = curveX;
            this.curveY = curveY;
        }

        public boolean hasTte() { return !Double.isNaN(tteSeconds); }

        /** The limit a predicted crossing reaches, percent; NaN when none is predicted. */
        public double limitReached() {
            if (limitApproached == CROSSING_UPPER) return upper;
            if (limitApproached == CROSSING_LOWER) return lower;
            return Double.NaN;
        }

        public int sampleCount() { return sampleTimes.length; }
        public double sampleTime(int k) { return sampleTimes[k]; }
        public double sampleValue(int k) { return sampleValues[k]; }
        public int curvePoints() { return curveX.length; }
        public double curveX(int k) { return curveX[k]; }
        public double curveY(int k) { return curveY[k]; }

        @Override
        public String toString() { return name + " [" + instance + "]"; }
    }

    @Override
    public String toString() { return "cycle " + cycle + " at " + passTime + ": " + resources; }
}
