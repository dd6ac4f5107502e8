package com.norq.sysmgt.tesk.VorelAgent;

import java.io.IOException;
import java.nio.file.Path;
import java.util.function.Predicate;

/**
 * What a person reads of a running agent, on top of the launcher's
 * {@link HostMetrics}: the status page at "/" of its endpoint (when it
 * serves one) and the status table on the console every N seconds (when
 * asked with --status-every N).
 */
public final class StatusViews implements AutoCloseable {
    private final StatusPage page;
    private final StatusTable table;

    private StatusViews(StatusPage page, StatusTable table) {
        this.page = page;
        this.table = table;
    }

    /** @param statusEvery seconds between two status tables; 0 for none */
    public static StatusViews start(HostMetrics metrics, String configPath, long statusEvery) throws IOException {
        Path declarations = AgentMonitor.declarationFile(configPath);
        StatusPage page = null;
        if (metrics.server() != null) {
            page = StatusPage.install(metrics.server(), metrics.monitor(), declarations);
            System.out.println("status page: " + metrics.server().url() + "/");
        }
        StatusTable table = statusEvery > 0 ? StatusTable.start(metrics.monitor(), declarations, System.out, statusEvery)
                                            : null;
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
