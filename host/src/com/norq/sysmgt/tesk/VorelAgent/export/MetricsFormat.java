package com.norq.sysmgt.tesk.VorelAgent.export;

import com.norq.sysmgt.tesk.VorelAgent.monitor.AgentSnapshot;

import java.util.ArrayList;
import java.util.List;

/**
 * An {@link AgentSnapshot} in Prometheus' text exposition format, version
 * 0.0.4: for each metric a HELP and a TYPE line, then its series, each
 * "name{label="value",...} value". Every resource series has the labels
 * resource (the display name) and instance (as the agent reports it).
 *
 * While the agent does not run only vatix_up (0), the event counters and
 * the latest exhaustion events are given: the cycle's figures (level,
 * prediction, pending) would be stale.
 */
public final class MetricsFormat {
    /** The Content-Type of the format. */
    public static final String CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8";

    private MetricsFormat() {}

    /** One metric's block: HELP, TYPE and the series added to it. */
    private static final class Block {
        final String name, type, help;
        final List<String> series = new ArrayList<>();

        Block(String name, String type, String help) {
            this.name = name;
            this.type = type;
            this.help = help;
        }

        void add(double value, String... labels) {
            StringBuilder b = new StringBuilder(name);
            if (labels.length > 0) {
                b.append('{');
                for (int i = 0; i + 1 < labels.length; i += 2) {
                    if (i > 0) b.append(',');
                    b.append(labels[i]).append("=\"").append(escape(labels[i + 1])).append('"');
                }
                b.append('}');
            }
            b.append(' ').append(number(value));
            series.add(b.toString());
        }

        void appendTo(StringBuilder out) {
            out.append("# HELP ").append(name).append(' ').append(help).append('\n');
            out.append("# TYPE ").append(name).append(' ').append(type).append('\n');
            for (String s : series) out.append(s).append('\n');
        }
    }

    public static String render(AgentSnapshot s) {
        Block up = new Block("vatix_up", "gauge", "1 while the agent runs, 0 after it stopped or failed to start.");
        Block usage = new Block("vatix_resource_usage_percent", "gauge", "Newest sample of the resource.");
        Block value = new Block("vatix_resource_value", "gauge",
                                "The amount in use behind the newest sample, in the resource's own unit (label unit).");
        Block capacity = new Block("vatix_resource_limit", "gauge",
                                   "The amount the newest sample is a share of, in the resource's own unit (label unit).");
        Block limit = new Block("vatix_resource_limit_percent", "gauge", "The limit the resource's prediction approaches.");
        Block held = new Block("vatix_window_samples", "gauge", "Samples in the resource's window.");
        Block needed = new Block("vatix_window_samples_needed", "gauge",
                                 "Samples the resource's window must hold before a model is fitted.");
        Block tte = new Block("vatix_time_to_exhaustion_seconds", "gauge",
                              "Seconds from the newest sample to the predicted crossing of the limit, while one is "
                                  + "predicted within the horizon.");
        Block pending = new Block("vatix_exhaustion_pending", "gauge",
                                  "1 from the onset of an exhaustion until the event is taken or the intent is cleared.");
        Block level = new Block("vatix_notification_level_percent", "gauge",
                                "Level the newest sample must reach for a pending notification to raise the event.");
        Block model = new Block("vatix_model_info", "gauge", "The selected model, in the label model.");
        Block predicted = new Block("vatix_prediction_timestamp_seconds", "gauge",
                                    "Time stamp of the latest prediction.");
        Block events = new Block("vatix_events_total", "counter", "Events the agent sent, by kind.");
        Block last = new Block("vatix_last_exhaustion_timestamp_seconds", "gauge",
                               "When the latest exhaustion event of the resource arrived.");
        Block culprit = new Block("vatix_culprit", "gauge",
                                  "The culprits of the latest exhaustion event of the resource, with the process's measure.");

        up.add(s.up ? 1 : 0);
        for (AgentSnapshot.Resource r : s.resources) {
            String[] id = {"resource", r.name, "instance", r.instance};
            if (s.up) {
                if (!Double.isNaN(r.level)) usage.add(r.level, id);
                if (!Double.isNaN(r.rawValue) && !r.unit.isEmpty()) {
                    String[] inUnit = {"resource", r.name, "instance", r.instance, "unit", r.unit};
                    value.add(r.rawValue, inUnit);
                    if (!Double.isNaN(r.rawLimit)) capacity.add(r.rawLimit, inUnit);
                }
                if (!Double.isNaN(r.limit)) limit.add(r.limit, id);
                if (r.window != null) {
                    held.add(r.window.samples, id);
                    needed.add(r.window.needed, id);
                }
                if (r.hasTte()) tte.add(r.tteSeconds, id);
                pending.add(r.pending ? 1 : 0, id);
                if (r.pending && !Double.isNaN(r.notificationLevel)) level.add(r.notificationLevel, id);
                if (r.model != null) model.add(1, "resource", r.name, "instance", r.instance, "model", r.model);
                if (r.predictionTime >= 0) predicted.add(r.predictionTime, id);
            }
            events.add(r.exhaustionEvents, "resource", r.name, "instance", r.instance, "kind", "exhaustion");
            events.add(r.toleranceEvents, "resource", r.name, "instance", r.instance, "kind", "tolerance");
            if (r.lastExhaustion != null) {
                last.add(r.lastExhaustion.receivedMillis / 1000.0, id);
                for (AgentSnapshot.Culprit c : r.lastExhaustion.culprits)
                    culprit.add(c.measure, "resource", r.name, "instance", r.instance, "rank", Integer.toString(c.rank),
                                "process", c.process, "pid", Long.toString(c.pid));
            }
        }
        events.add(s.fatalEvents, "kind", "fatal");

        StringBuilder out = new StringBuilder();
        for (Block b : new Block[] {up, usage, value, capacity, limit, held, needed, tte, pending, level, model, predicted,
                                    events, last, culprit})
            b.appendTo(out);
        return out.toString();
    }

    /**
     * A label value as the format wants it: backslash, double quote and
     * line feed escaped. A Java string may hold a lone surrogate (from a
     * name that was not valid text); it becomes U+FFFD, so the UTF-8 of the
     * output is valid.
     */
    static String escape(String value) {
        StringBuilder b = new StringBuilder(value.length() + 8);
        for (int i = 0; i < value.length(); i++) {
            char c = value.charAt(i);
            if (Character.isHighSurrogate(c) && i + 1 < value.length() && Character.isLowSurrogate(value.charAt(i + 1))) {
                b.append(c).append(value.charAt(++i));
            } else if (Character.isSurrogate(c)) {
                b.append('\uFFFD');
            } else if (c == '\\') {
                b.append("\\\\");
            } else if (c == '"') {
                b.append("\\\"");
            } else if (c == '\n') {
                b.append("\\n");
            } else {
                b.append(c);
            }
        }
        return b.toString();
    }

    /** A sample value: integers without a fraction, others in the shortest decimal form that reads back the same. */
    static String number(double v) {
        if (Double.isNaN(v)) return "NaN";
        if (Double.isInfinite(v)) return v > 0 ? "+Inf" : "-Inf";
        if (v == Math.rint(v) && Math.abs(v) < 1e15) return Long.toString((long) v);
        if (Math.abs(v) >= 1e-6 && Math.abs(v) < 1e15) return java.math.BigDecimal.valueOf(v).toPlainString();
        return Double.toString(v);
    }
}
