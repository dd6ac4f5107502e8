package com.norq.sysmgt.tesk.VorelAgent;

import com.norq.sysmgt.tesk.VorelAgent.monitor.AgentMonitor;

import java.util.List;
import java.util.function.Supplier;

/**
 * Cycle reports of a test's own making, as the natives would hand them to
 * the host, for tests of what the host makes of them. In the host's
 * package, so that it reaches the records' constructors.
 */
public final class ReportFixture {
    private ReportFixture() {}

    /** One resource's record, every figure absent until a setter gives it. */
    public static final class Resource {
        final String[] t = new String[CycleReport.TEXTS];
        final double[] d = new double[CycleReport.DOUBLES];
        final int[] i = new int[CycleReport.INTS];
        double[] sampleTimes = {}, sampleValues = {}, curveX = {}, curveY = {};

        Resource(String name, String instance) {
            java.util.Arrays.fill(t, "");
            java.util.Arrays.fill(d, Double.NaN);
            t[CycleReport.T_NAME] = name;
            t[CycleReport.T_INSTANCE] = instance;
            t[CycleReport.T_OBJECT] = name;
            t[CycleReport.T_NO_MODEL] = "not predicted";
            i[CycleReport.I_VALUE_TIME] = -1;
            i[CycleReport.I_EXHAUSTION_TIME] = -1;
            i[CycleReport.I_TOLERANCE_TIME] = -1;
            i[CycleReport.I_SAMPLES_NEEDED] = 200;
            d[CycleReport.D_LOWER] = -1;
            d[CycleReport.D_UPPER] = 100;
        }

        /** Predicted (method 1) with a window of held samples in slots. */
        public Resource window(int held, int slots) {
            i[CycleReport.I_PREDICTED] = 1;
            i[CycleReport.I_METHOD] = 1;
            i[CycleReport.I_SAMPLES_HELD] = held;
            i[CycleReport.I_WINDOW_SLOTS] = slots;
            t[CycleReport.T_NO_MODEL] = "Not enough data: no model selected";
            return this;
        }

        public Resource value(double percent, int time) {
            d[CycleReport.D_VALUE] = percent;
            i[CycleReport.I_VALUE_TIME] = time;
            return this;
        }

        public Resource raw(double value, double limit, String unit) {
            d[CycleReport.D_RAW_VALUE] = value;
            d[CycleReport.D_RAW_LIMIT] = limit;
            t[CycleReport.T_UNIT] = unit;
            return this;
        }

        /** A model with its curve and samples (times since the oldest sample), and a crossing of 100 tte seconds ahead or none (NaN). */
        public Resource model(String model, double tte, double oldest, double[][] samples, double[][] curve) {
            t[CycleReport.T_MODEL] = model;
            t[CycleReport.T_NO_MODEL] = "";
            d[CycleReport.D_TTE] = tte;
            d[CycleReport.D_OLDEST_TIME] = oldest;
            i[CycleReport.I_LIMIT_APPROACHED] = Double.isNaN(tte) ? CycleReport.CROSSING_NONE : CycleReport.CROSSING_UPPER;
            sampleTimes = new double[samples.length];
            sampleValues = new double[samples.length];
            for (int k = 0; k < samples.length; k++) {
                sampleTimes[k] = oldest + samples[k][0];
                sampleValues[k] = samples[k][1];
            }
            curveX = new double[curve.length];
            curveY = new double[curve.length];
            for (int k = 0; k < curve.length; k++) {
                curveX[k] = curve[k][0];
                curveY[k] = curve[k][1];
            }
            return this;
        }

        public Resource pending(double level, int hysteresis) {
            i[CycleReport.I_PENDING] = 1;
            d[CycleReport.D_NOTIFICATION_LEVEL] = level;
            i[CycleReport.I_HYSTERESIS] = hysteresis;
            return this;
        }

        CycleReport.Resource build() {
            return new CycleReport.Resource(t.clone(), d.clone(), i.clone(), sampleTimes, sampleValues, curveX, curveY);
        }
    }

    public static Resource resource(String name, String instance) { return new Resource(name, instance); }

    public static CycleReport report(long cycle, int passTime, int intervalMillis, Resource... resources) {
        CycleReport.Resource[] built = new CycleReport.Resource[resources.length];
        for (int k = 0; k < resources.length; k++) built[k] = resources[k].build();
        return new CycleReport(cycle, passTime, intervalMillis, built);
    }

    /** Reports as a test supplies them: the count is the latest report's cycle (0 without one). */
    public static AgentMonitor.Reports reports(Supplier<CycleReport> latest) {
        return new AgentMonitor.Reports() {
            @Override
            public long cycleCount() {
                CycleReport r = latest.get();
                return r == null ? 0 : r.cycle;
            }

            @Override
            public CycleReport report() { return latest.get(); }
        };
    }

    public static List<CycleReport.Resource> resources(CycleReport report) { return report.resources; }
}
