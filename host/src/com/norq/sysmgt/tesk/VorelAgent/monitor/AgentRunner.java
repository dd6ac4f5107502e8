package com.norq.sysmgt.tesk.VorelAgent.monitor;

import com.norq.sysmgt.tesk.VorelAgent.AgentEvents;
import com.norq.sysmgt.tesk.VorelAgent.ExecPrediction;
import com.norq.sysmgt.tesk.VorelAgent.VorelSubagent;

/**
 * Runs research_main on a thread of its own and stops it again. One agent
 * runs per process: the library's state is process-wide. When it starts the
 * agent, the runner makes {@link AgentEvents} hand the run's events to its
 * {@link EventLog}.
 */
public class AgentRunner {
    private final Object events;
    private final int argc;
    private final String programName;
    private final String configPath;
    private final EventLog log;
    private final VorelSubagent subagent = new VorelSubagent();
    private Thread thread;
    private volatile Integer result;
    private volatile Throwable failure;

    public AgentRunner(Object events, String programName, String configPath) {
        this(events, 2, programName, configPath);
    }

    public AgentRunner(Object events, int argc, String programName, String configPath) {
        this(events, argc, programName, configPath, new EventLog());
    }

    /**
     * @param events the events object handed to research_main: the agent calls the static methods of its class
     * @param log    where the events that reach {@link AgentEvents} go
     */
    public AgentRunner(Object events, int argc, String programName, String configPath, EventLog log) {
        this.events = events;
        this.argc = argc;
        this.programName = programName;
        this.configPath = configPath;
        this.log = log;
    }

    /** The events of this run. */
    public EventLog events() { return log; }

    /** Loads the library: a path names the file, null asks System.loadLibrary("Vatixagent"). */
    public static void loadLibrary(String path) {
        if (path == null || path.isEmpty()) {
            System.loadLibrary("Vatixagent");
        } else {
            System.load(new java.io.File(path).getAbsolutePath());
        }
    }

    public synchronized AgentRunner start() {
        if (thread != null) throw new IllegalStateException("already started");
        AgentEvents.setReceiver(log);
        thread = new Thread(() -> {
            try {
                result = new ExecPrediction().research_main(events, argc, programName, configPath);
            } catch (Throwable t) {
                failure = t;
            }
        }, "vatix-agent");
        thread.start();
        return this;
    }

    /** Sends one stop request; returns the native's result. */
    public int requestStop() { return subagent.javaThreadSyncPleaseStop(); }

    /**
     * Stops the agent and waits up to timeoutMillis for research_main to
     * return. The request is repeated while waiting: one that arrives before
     * the agent has set up its stop flag would otherwise be lost.
     */
    public Integer stop(long timeoutMillis) throws InterruptedException {
        long deadline = System.currentTimeMillis() + timeoutMillis;
        while (isRunning() && System.currentTimeMillis() < deadline) {
            requestStop();
            thread.join(Math.max(1, Math.min(250, deadline - System.currentTimeMillis())));
        }
        return result;
    }

    /** Waits up to timeoutMillis for research_main to return; null if it has not. */
    public Integer await(long timeoutMillis) throws InterruptedException {
        if (thread != null) thread.join(timeoutMillis);
        return result;
    }

    public boolean isRunning() { return thread != null && thread.isAlive(); }

    public Integer result() { return result; }

    /** What research_main threw, if anything. */
    public Throwable failure() { return failure; }
}
