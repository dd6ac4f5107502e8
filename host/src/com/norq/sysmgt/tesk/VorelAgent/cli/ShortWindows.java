package com.norq.sysmgt.tesk.VorelAgent.cli;

import com.norq.sysmgt.tesk.VorelAgent.CycleReport;
import com.norq.sysmgt.tesk.VorelAgent.VorelSubagent;
import com.norq.sysmgt.tesk.VorelAgent.monitor.AgentRunner;

import java.io.PrintStream;

/**
 * Tells the operator of resources that can never be predicted: once the
 * agent's first cycle report is there, one line beginning "warning: " for
 * each predicted resource whose window holds fewer samples than a model
 * needs, in the agent's own words.
 */
final class ShortWindows {
    private ShortWindows() {}

    /**
     * Starts the watcher; call it before the agent is started. It ends once
     * it has printed the warnings, when the agent has returned, or after two
     * minutes without a report.
     */
    static Thread watch(AgentRunner agent, PrintStream out) {
        final long giveUp = System.currentTimeMillis() + 120_000;
        VorelSubagent natives = new VorelSubagent();
        Thread watcher = new Thread(() -> {
            try {
                while (true) {
                    boolean ended = agent.result() != null || agent.failure() != null;
                    CycleReport report = natives.cycleReportCount() > 0 ? natives.cycleReport() : null;
                    if (report != null) {
                        for (CycleReport.Resource r : report.resources)
                            if (!r.shortWindow.isEmpty()) out.println("warning: " + r.shortWindow);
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
}
