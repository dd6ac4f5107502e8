package com.norq.sysmgt.tesk.VorelAgent.cli;

import com.norq.sysmgt.tesk.VorelAgent.monitor.AgentRunner;
import com.norq.sysmgt.tesk.VorelAgent.monitor.AgentSnapshot;

import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * Tells the operator of resources that can never be predicted. While it
 * starts, the agent logs one line beginning "Short window: " for each
 * predicted resource whose window holds fewer samples than a model needs
 * ({@link AgentSnapshot#MODEL_SAMPLES}); this watcher reads those lines from
 * the agent's debug log once the start-up is over and prints each as one
 * line beginning "warning: ".
 *
 * The agent starts its log afresh in place, so until it does, the log of an
 * earlier run looks the same: the log counts as this run's only once it was
 * written after the watcher began (the agent writes its start-up a second
 * or more after it is started).
 */
final class WindowWarnings {
    static final String MARKER = "Short window: ";
    static final String STARTED = "Before setInitialEventStates()";
    /** The debug log as the agent names it, relative to the working directory. */
    static final Path LOG = Paths.get("..", "log", "VorelAgent.log");

    private WindowWarnings() {}

    /**
     * Starts the watcher; call it before the agent is started. It ends once
     * it has printed the warnings, when the agent has returned, or after two
     * minutes without a start-up in the log.
     */
    static Thread watch(AgentRunner agent, PrintStream out) {
        final long begun = System.currentTimeMillis();
        Thread watcher = new Thread(() -> {
            long giveUp = begun + 120_000;
            try {
                while (true) {
                    boolean ended = agent.result() != null || agent.failure() != null;
                    String text = logOfThisRun(begun);
                    int end = text == null ? -1 : text.indexOf(STARTED);
                    if (end >= 0) {
                        for (String line : text.substring(0, end).split("\n"))
                            if (line.startsWith(MARKER)) out.println("warning: " + line.substring(MARKER.length()));
                        return;
                    }
                    if (ended || System.currentTimeMillis() > giveUp) return;
                    Thread.sleep(100);
                }
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }, "vatix-window-warnings");
        watcher.setDaemon(true);
        watcher.start();
        return watcher;
    }

    /** The log's text when it was written since begun; null otherwise. */
    private static String logOfThisRun(long begun) {
        try {
            if (Files.getLastModifiedTime(LOG).toMillis() < begun) return null;
            return new String(Files.readAllBytes(LOG), StandardCharsets.ISO_8859_1);
        } catch (IOException e) {
            return null;
        }
    }
}
