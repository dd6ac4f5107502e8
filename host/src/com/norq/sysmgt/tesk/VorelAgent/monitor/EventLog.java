package com.norq.sysmgt.tesk.VorelAgent.monitor;

import com.norq.sysmgt.tesk.VorelAgent.AgentEvents;
import com.norq.sysmgt.tesk.VorelAgent.AgentEvents.Event;
import com.norq.sysmgt.tesk.VorelAgent.AgentEvents.Kind;

import java.io.PrintStream;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CopyOnWriteArrayList;

/**
 * The events of one agent run, as the host receives them: its
 * {@link AgentRunner} makes the static callbacks of {@link AgentEvents}
 * hand every event here. Each is printed as one line as it arrives, a
 * {@link Handler} decides whether the host takes it, the listeners hear it
 * and the history keeps it. The history holds the latest {@link #HISTORY}
 * events, so a run of months holds no more than a run of minutes; every
 * event is counted all the same ({@link #received}).
 */
public final class EventLog implements AgentEvents.Receiver {
    /** Events the history keeps: the latest ones. */
    public static final int HISTORY = 1000;

    /** Decides whether the host takes an event (the agent's sendEvent result). */
    public interface Handler {
        boolean handle(Event event);
    }

    /** Hears every event after the handler has decided on it (taken: the handler's answer). */
    public interface Listener {
        void heard(Event event, boolean taken);
    }

    /** Guarded by this. */
    private final ArrayDeque<Event> history = new ArrayDeque<>();
    private long received;
    private volatile Handler handler = event -> true;
    private volatile PrintStream out = System.out;
    private final List<Listener> listeners = new CopyOnWriteArrayList<>();
    private volatile long prevTime;
    private volatile double prevTte;

    public void setHandler(Handler h) { handler = h == null ? event -> true : h; }

    public void addListener(Listener l) { listeners.add(l); }

    public void removeListener(Listener l) { listeners.remove(l); }

    /** Where the one-line reports go; null silences them. */
    public void setOutput(PrintStream stream) { out = stream; }

    /** The latest events, at most {@link #HISTORY}, oldest first. */
    public synchronized List<Event> events() { return new ArrayList<>(history); }

    /** How many events arrived since the log was made or cleared, those the history no longer holds included. */
    public synchronized long received() { return received; }

    /** Forgets the events and their count. */
    public synchronized void clear() {
        history.clear();
        received = 0;
    }

    @Override
    public boolean receive(Event event) {
        synchronized (this) {
            if (history.size() == HISTORY) history.removeFirst();
            history.addLast(event);
            received++;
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

    @Override
    public long prevTime() { return prevTime; }

    @Override
    public double prevTte() { return prevTte; }
}
