package com.norq.sysmgt.tesk.VorelAgent.status;

import com.norq.sysmgt.tesk.VorelAgent.http.StatusServer;
import com.norq.sysmgt.tesk.VorelAgent.monitor.AgentMonitor;
import com.norq.sysmgt.tesk.VorelAgent.monitor.AgentSnapshot;

import java.io.IOException;
import java.util.function.Predicate;

/**
 * What a person reads of a running agent, made from its monitor's
 * snapshots: the status page at "/" of the host's endpoint (when it serves
 * one) and the status table on the console every N seconds (when asked
 * with --status-every N).
 */
public final class StatusViews implements AutoCloseable {
    private final StatusPage page;
    private final StatusTable table;

    private StatusViews(StatusPage page, StatusTable table) {
        this.page = page;
        this.table = table;
    }

    /**
     * @param server      the endpoint that serves the page, or null for no page
     * @param statusEvery seconds between two status tables; 0 for none
     */
    public static StatusViews start(StatusServer server, AgentMonitor monitor, long statusEvery) throws IOException {
        StatusPage page = null;
        if (server != null) {
            page = StatusPage.install(server, monitor);
            System.out.println("status page: " + server.url() + "/");
        }
        StatusTable table = statusEvery > 0 ? StatusTable.start(monitor, System.out, statusEvery) : null;
        return new StatusViews(page, table);
    }

    /** The status page, or null without an endpoint. */
    public StatusPage page() { return page; }

    /** Waits until the status page was served from a snapshot that satisfies what; false without a page or in time. */
    public boolean awaitPageShown(Predicate<AgentSnapshot> what, long timeoutMillis) throws InterruptedException {
        return page != null && page.awaitShown(what, timeoutMillis);
    }

    @Override
    public synchronized void close() {
        if (table != null) table.close();
        if (page != null) page.close();
    }
}
