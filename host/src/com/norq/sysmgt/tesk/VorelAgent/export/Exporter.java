package com.norq.sysmgt.tesk.VorelAgent.export;

import com.norq.sysmgt.tesk.VorelAgent.monitor.AgentSnapshot;

/**
 * Something that passes what the agent said on to others: the Prometheus
 * endpoint ({@link PrometheusEndpoint}), the node_exporter text file
 * ({@link TextFile}). The monitor hands every exporter each snapshot it
 * publishes: after every agent cycle, and a last one (the agent down, if it
 * ended) when it stops watching. A new exporter is a class here and one line
 * where the launcher makes its exporters.
 */
public interface Exporter extends AutoCloseable {
    /**
     * A new snapshot, on the monitor's thread. It should return soon: the
     * next cycle's snapshot waits for it. What it throws is reported and the
     * snapshot still goes to the others.
     */
    void export(AgentSnapshot snapshot);

    /** Called after the last snapshot; the default has nothing to release. */
    @Override
    default void close() {}
}
