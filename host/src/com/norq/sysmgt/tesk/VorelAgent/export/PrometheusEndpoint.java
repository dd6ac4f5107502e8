package com.norq.sysmgt.tesk.VorelAgent.export;

import com.norq.sysmgt.tesk.VorelAgent.http.StatusServer;
import com.norq.sysmgt.tesk.VorelAgent.monitor.AgentSnapshot;

import java.nio.charset.StandardCharsets;
import java.util.function.Predicate;

/**
 * "/metrics" of the host's endpoint: the latest snapshot in Prometheus' text
 * format ({@link MetricsFormat}). A scrape gets the text of the snapshot
 * exported last, rendered once however often it is scraped, and never
 * waits for the agent.
 */
public final class PrometheusEndpoint implements Exporter {
    private volatile AgentSnapshot latest = AgentSnapshot.empty();
    /** The last snapshot rendered, and its text. */
    private volatile Object[] rendered = {null, null};
    private final Object servedLock = new Object();
    /** The latest snapshot that a /metrics answer was made from. Guarded by servedLock. */
    private AgentSnapshot lastServed;

    private PrometheusEndpoint() {}

    /** Serves "/metrics" on server from the snapshots exported to it. */
    public static PrometheusEndpoint install(StatusServer server) {
        PrometheusEndpoint e = new PrometheusEndpoint();
        server.route("/metrics", request -> {
            AgentSnapshot s = e.latest;
            StatusServer.Response r = new StatusServer.Response(200, MetricsFormat.CONTENT_TYPE, e.rendered(s));
            synchronized (e.servedLock) {
                e.lastServed = s;
                e.servedLock.notifyAll();
            }
            return r;
        });
        System.out.println("metrics: serving " + server.url() + "/metrics");
        return e;
    }

    @Override
    public void export(AgentSnapshot snapshot) { latest = snapshot; }

    private byte[] rendered(AgentSnapshot s) {
        Object[] r = rendered;
        if (r[0] == s) return (byte[]) r[1];
        byte[] bytes = MetricsFormat.render(s).getBytes(StandardCharsets.UTF_8);
        rendered = new Object[] {s, bytes};
        return bytes;
    }

    /**
     * Waits until a /metrics answer has been made from a snapshot that
     * satisfies what (at most timeoutMillis); false when none was.
     */
    public boolean awaitServed(Predicate<AgentSnapshot> what, long timeoutMillis) throws InterruptedException {
        long deadline = System.currentTimeMillis() + timeoutMillis;
        synchronized (servedLock) {
            while (lastServed == null || !what.test(lastServed)) {
                long left = deadline - System.currentTimeMillis();
                if (left <= 0) return false;
                servedLock.wait(left);
            }
            return true;
        }
    }
}
