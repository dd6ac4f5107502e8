package com.norq.sysmgt.tesk.VorelAgent;

import java.io.PrintStream;
import java.time.LocalDateTime;
import java.time.format.DateTimeFormatter;

/**
 * The events class of the reference host. The agent calls its static
 * methods on the class of the events object handed to research_main, on the
 * agent's own thread; their names and signatures are the library's. Each
 * callback makes one {@link Event} and hands it to the {@link Receiver} that
 * the host's runner set ({@link #setReceiver}), which prints, keeps and
 * decides on it. Nothing is kept here, so a long run holds no more than
 * its receiver does.
 *
 * Without a receiver (a host that calls research_main itself) an event is
 * printed as one line on standard output and taken.
 */
public class AgentEvents {
    public enum Kind { EXHAUSTION, FATAL, UPPER_TOLERANCE, INNER_TOLERANCE }

    /** One event as the agent sent it. Absent texts are null. */
    public static final class Event {
        public final Kind kind;
        public final String text;
        public final double seconds;
        public final String name;
        public final String instance;
        public final String culprit;
        public final double level;
        public final LocalDateTime received = LocalDateTime.now();

        Event(Kind kind, String text, double seconds, String name, String instance, String culprit, double level) {
            this.kind = kind;
            this.text = text;
            this.seconds = seconds;
            this.name = name;
            this.instance = instance;
            this.culprit = culprit;
            this.level = level;
        }

        @Override
        public String toString() {
            String when = received.format(DateTimeFormatter.ofPattern("yyyy-MM-dd HH:mm:ss"));
            switch (kind) {
                case FATAL:
                    return when + " FATAL " + name;
                case EXHAUSTION:
                    return when + " EXHAUSTION " + name + " [" + instance + "] within " + text
                        + " (" + seconds + " s)" + (culprit == null || culprit.isEmpty() ? "" : "; culprits:" + culprit);
                default:
                    return when + " " + kind + " " + name + " [" + instance + "] reached " + level;
            }
        }
    }

    /** What the callbacks hand their events to. Called on the agent's thread, inside a JNI callback. */
    public interface Receiver {
        /** One event; the answer is the agent's: whether the host takes it. */
        boolean receive(Event event);

        /** Time of the last taken exhaustion or fatal event, seconds since the epoch (0 before any). */
        long prevTime();

        /** Time to exhaustion of that event, seconds. */
        double prevTte();
    }

    private static volatile Receiver receiver;

    /** Where the callbacks hand their events from now on; null for none. */
    public static void setReceiver(Receiver r) { receiver = r; }

    private static boolean deliver(Event event) {
        Receiver r = receiver;
        if (r != null) return r.receive(event);
        PrintStream out = System.out;
        out.println(event);
        out.flush();
        return true;
    }

    /** An exhaustion event, or a fatal one when text is "fatal" (the message is then the name). */
    public static boolean sendEvent(String text, double seconds, String name, String instance, String culprit) {
        Kind kind = "fatal".equals(text) ? Kind.FATAL : Kind.EXHAUSTION;
        return deliver(new Event(kind, text, seconds, name, instance, culprit, 0.0));
    }

    public static boolean sendUpperToleranceEvent(String name, String instance, double level) {
        return deliver(new Event(Kind.UPPER_TOLERANCE, null, 0.0, name, instance, null, level));
    }

    public static boolean sendInnerToleranceEvent(String name, String instance, double level) {
        return deliver(new Event(Kind.INNER_TOLERANCE, null, 0.0, name, instance, null, level));
    }

    /** 1: this host runs the agent on Linux. */
    public static int getOs_support() { return 1; }

    /** Time of the last taken event, seconds since the epoch (0 before any). */
    public static long getPrev_time() {
        Receiver r = receiver;
        return r == null ? 0 : r.prevTime();
    }

    /** Time to exhaustion of the last taken event, seconds. */
    public static double getPrev_tte() {
        Receiver r = receiver;
        return r == null ? 0.0 : r.prevTte();
    }
}
