package com.norq.sysmgt.tesk.VorelAgent.cli;

import com.norq.sysmgt.tesk.VorelAgent.VorelSubagent;
import com.norq.sysmgt.tesk.VorelAgent.config.Configuration;
import com.norq.sysmgt.tesk.VorelAgent.export.Exporter;
import com.norq.sysmgt.tesk.VorelAgent.export.PrometheusEndpoint;
import com.norq.sysmgt.tesk.VorelAgent.export.TextFile;
import com.norq.sysmgt.tesk.VorelAgent.http.StatusServer;
import com.norq.sysmgt.tesk.VorelAgent.http.WebConfig;
import com.norq.sysmgt.tesk.VorelAgent.monitor.AgentMonitor;
import com.norq.sysmgt.tesk.VorelAgent.monitor.AgentRunner;
import com.norq.sysmgt.tesk.VorelAgent.monitor.AgentSnapshot;
import com.norq.sysmgt.tesk.VorelAgent.status.StatusViews;

import java.io.IOException;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.function.Predicate;

/**
 * What watches a running agent for others, as the launcher and the
 * demonstration ask for it (--metrics, --textfile, --status-every): an
 * {@link AgentMonitor} that keeps the snapshot of each cycle, the
 * {@link Exporter}s it feeds, the endpoint ({@link StatusServer}) and the
 * status page and table ({@link StatusViews}). This is the one place where
 * they are made and wired.
 */
public final class Watch implements AutoCloseable {
    private final AgentMonitor monitor;
    private final StatusServer server;
    private final PrometheusEndpoint endpoint;
    private final List<Exporter> exporters;
    private volatile StatusViews views;
    private volatile String viewsProblem;
    /** Guarded by this. */
    private boolean closed;

    private Watch(AgentMonitor monitor, StatusServer server, PrometheusEndpoint endpoint, List<Exporter> exporters) {
        this.monitor = monitor;
        this.server = server;
        this.endpoint = endpoint;
        this.exporters = exporters;
    }

    /**
     * What a run watches the agent with; null when none of metrics, textfile
     * and statusEvery is asked for. Why there is no status page or table, if
     * it could not be made, is in {@link #viewsProblem()}.
     *
     * @param metrics     "[ADDRESS:]PORT" to serve, or null
     * @param web         the TLS and users the endpoint serves with, or null (plain HTTP to anyone)
     * @param textfile    the text file to write after every cycle, or null
     * @param statusEvery seconds between two status tables; 0 for none
     * @throws IOException when the address cannot be bound
     */
    static Watch start(String metrics, WebConfig web, String textfile, long statusEvery, String configPath,
                       AgentRunner agent) throws IOException {
        if (metrics == null && textfile == null && statusEvery <= 0) return null;
        Watch w = exporting(metrics, web, textfile, configPath, agent);
        try {
            w.views = StatusViews.start(w.server, w.monitor, statusEvery);
        } catch (IOException e) {
            w.viewsProblem = e.getMessage();
        }
        return w;
    }

    /**
     * Starts watching the agent that runs the configuration configPath,
     * with the exporters asked for and no status page or table.
     *
     * @param metrics  "[ADDRESS:]PORT" to serve, or null
     * @param textfile the text file to write after every cycle, or null
     * @throws IOException when the address cannot be bound
     * @throws IllegalArgumentException when metrics is not [ADDRESS:]PORT
     */
    public static Watch exporting(String metrics, String textfile, String configPath, AgentRunner agent)
        throws IOException {
        return exporting(metrics, null, textfile, configPath, agent);
    }

    /** As {@link #exporting(String, String, String, AgentRunner)}, the endpoint serving with the TLS and users of web (or null). */
    public static Watch exporting(String metrics, WebConfig web, String textfile, String configPath, AgentRunner agent)
        throws IOException {
        StatusServer server = null;
        if (metrics != null) {
            Object[] at = StatusServer.parseAddress(metrics);
            server = StatusServer.start((String) at[0], (Integer) at[1], web);
        }
        Configuration config = Configuration.read(configPath);
        AgentMonitor monitor = new AgentMonitor(new VorelSubagent(), agent).sampleInterval(config.sampleInterval());
        List<Exporter> exporters = new ArrayList<>();
        PrometheusEndpoint endpoint = server == null ? null : PrometheusEndpoint.install(server);
        if (endpoint != null) exporters.add(endpoint);
        if (textfile != null) exporters.add(TextFile.open(Paths.get(textfile)));
        for (Exporter e : exporters) monitor.addCycleListener(e::export);
        monitor.start();
        return new Watch(monitor, server, endpoint, exporters);
    }

    public AgentMonitor monitor() { return monitor; }

    /** The endpoint, or null without --metrics. */
    public StatusServer server() { return server; }

    /** Why the status page and table could not be made, or null. */
    String viewsProblem() { return viewsProblem; }

    /**
     * Waits until a /metrics answer has been made from a snapshot that
     * satisfies what (at most timeoutMillis); false when none was, or when
     * there is no endpoint.
     */
    public boolean awaitServed(Predicate<AgentSnapshot> what, long timeoutMillis) throws InterruptedException {
        return endpoint != null && endpoint.awaitServed(what, timeoutMillis);
    }

    /** Waits until the status page was served from a snapshot that satisfies what; false without a page or in time. */
    boolean awaitPageShown(Predicate<AgentSnapshot> what, long timeoutMillis) throws InterruptedException {
        return views != null && views.awaitPageShown(what, timeoutMillis);
    }

    /**
     * Stops the views, then the monitor (its last snapshot, the agent down if
     * it ended, goes to every exporter: the text file's last word), then the
     * exporters and the endpoint. A second caller (the launcher's shutdown
     * hook beside its main thread) waits until the first is done.
     */
    @Override
    public synchronized void close() {
        if (closed) return;
        closed = true;
        if (views != null) views.close();
        monitor.close();
        for (Exporter e : exporters) {
            try {
                e.close();
            } catch (RuntimeException failure) {
                System.err.println("exporter failed to close: " + failure);
            }
        }
        if (server != null) server.close();
    }
}
