package com.norq.sysmgt.tesk.VorelAgent;

import java.io.PrintStream;
import java.time.LocalDateTime;
import java.time.format.DateTimeFormatter;
import java.util.ArrayList;
import java.util.List;

/**
 * The events class of the reference host. The agent calls its static
 * methods on the class of the events object handed to research_main, on the
 * agent's own thread. Every event is printed as one line as it arrives and
 * recorded; a {@link Handler} decides whether the host takes it.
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

    /** Decides whether the host takes an event (the agent's sendEvent result). */
    public interface Handler {
        boolean handle(Event event);
    }

    /** Hears every event after the handler has decided on it (taken: the handler's answer). */
    public interface Listener {
        void heard(Event event, boolean taken);
    }

    private static final List<Event> recorded = new ArrayList<>();
    private static volatile Handler handler = event -> true;
    private static volatile PrintStream out = System.out;
    private static final List<Listener> listeners = new java.util.concurrent.CopyOnWriteArrayList<>();
    private static volatile long prevTime;
    private static volatile double prevTte;

    public static void setHandler(Handler h) { handler = h == null ? event -> true : h; }

    public static void addListener(Listener l) { listeners.add(l); }

    public static void removeListener(Listener l) { listeners.remove(l); }

    /** Where the one-line reports go; null silences them. */
    public static void setOutput(PrintStream stream) { out = stream; }

    public static synchronized List<Event> events() { return new ArrayList<>(recorded); }

    public static synchronized void clear() { recorded.clear(); }

    private static boolean deliver(Event event) {
        synchronized (AgentEvents.class) {
            recorded.add(event);
        }
        PrintStream stream = out;
        if (stream != null) {
            stream.println(event);
            stream.flush();
        }
        boolean taken = handler.handle(event);
        if (taken && (event.kind == Kind.EXHAUSTION || event.kind == Kind.FATAL)) {
            prevTime = System.currentTimeMillis() / 1000;
            prevTte = event.seconds;
        }
        // A listener's failure must not reach the agent's thread, which is
        // inside a JNI callback here.
        for (Listener l : listeners) {
            try {
                l.heard(event, taken);
            } catch (RuntimeException e) {
                System.err.println("event listener failed: " + e);
            }
        }
        return taken;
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
    public static long getPrev_time() { return prevTime; }

    /** Time to exhaustion of the last taken event, seconds. */
    public static double getPrev_tte() { return prevTte; }
}
