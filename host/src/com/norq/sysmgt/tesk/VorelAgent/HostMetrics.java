package com.norq.sysmgt.tesk.VorelAgent;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.AtomicMoveNotSupportedException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.util.function.BooleanSupplier;
import java.util.function.Predicate;

/**
 * The launcher's view of a running agent for others: an {@link AgentMonitor}
 * that keeps the snapshot of each cycle, the {@link StatusServer} with
 * "/metrics" when --metrics is given, and the node_exporter text file when
 * --textfile is given, rewritten after every cycle. Other parts of the host
 * (a status page, charts) register their routes on {@link #server()} and
 * their cycle listeners on {@link #monitor()}.
 */
public final class HostMetrics implements AutoCloseable {
    private final AgentMonitor monitor;
    private final StatusServer server;
    private final Path textfile;
    private final Object servedLock = new Object();
    /** The latest snapshot that a /metrics answer was made from. Guarded by servedLock. */
    private AgentSnapshot lastServed;
    private String lastTextfileProblem;
    private final java.util.concurrent.atomic.AtomicBoolean closed = new java.util.concurrent.atomic.AtomicBoolean();

    private HostMetrics(AgentMonitor monitor, StatusServer server, Path textfile) {
        this.monitor = monitor;
        this.server = server;
        this.textfile = textfile;
    }

    /**
     * Starts watching the agent that runs the configuration configPath.
     *
     * @param metrics  "[ADDRESS:]PORT" to serve, or null
     * @param textfile the text file to write after every cycle, or null
     * @throws IOException when the address cannot be bound
     * @throws IllegalArgumentException when metrics is not [ADDRESS:]PORT
     */
    public static HostMetrics start(String metrics, String textfile, String configPath, BooleanSupplier running)
        throws IOException {
        StatusServer server = null;
        if (metrics != null) {
            Object[] at = StatusServer.parseAddress(metrics);
            server = StatusServer.start((String) at[0], (Integer) at[1]);
        }
        AgentMonitor monitor = new AgentMonitor(new VorelSubagent(), running, AgentMonitor.declarationFile(configPath));
        HostMetrics h = new HostMetrics(monitor, server, textfile == null ? null : Paths.get(textfile));
        if (server != null) {
            server.route("/metrics", request -> {
                AgentSnapshot s = monitor.current();
                StatusServer.Response r = new StatusServer.Response(200, MetricsFormat.CONTENT_TYPE, h.rendered(s));
                synchronized (h.servedLock) {
                    h.lastServed = s;
                    h.servedLock.notifyAll();
                }
                return r;
            });
            System.out.println("metrics: serving " + server.url() + "/metrics");
        }
        if (h.textfile != null) {
            if (!h.textfile.getFileName().toString().endsWith(".prom"))
                System.out.println("textfile: node_exporter's textfile collector reads only files ending in .prom");
            monitor.addCycleListener(h::writeTextfile);
            System.out.println("textfile: writing " + h.textfile.toAbsolutePath().normalize() + " after every cycle");
        }
        monitor.start();
        return h;
    }

    public AgentMonitor monitor() { return monitor; }

    /** The last snapshot rendered, and its text: one rendering per cycle, however often it is scraped. */
    private volatile Object[] rendered = {null, null};

    private byte[] rendered(AgentSnapshot s) {
        Object[] r = rendered;
        if (r[0] == s) return (byte[]) r[1];
        byte[] bytes = MetricsFormat.render(s).getBytes(StandardCharsets.UTF_8);
        rendered = new Object[] {s, bytes};
        return bytes;
    }

    /** The server, or null without --metrics. */
    public StatusServer server() { return server; }

    /**
     * Waits until a /metrics answer has been made from a snapshot that
     * satisfies what (at most timeoutMillis); false when none was, or when
     * there is no server.
     */
    public boolean awaitServed(Predicate<AgentSnapshot> what, long timeoutMillis) throws InterruptedException {
        if (server == null) return false;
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

    /** Writes the snapshot to the text file: whole, as a new file renamed over the old one. */
    void writeTextfile(AgentSnapshot s) {
        try {
            writeAtomically(textfile, MetricsFormat.render(s));
            lastTextfileProblem = null;
        } catch (IOException e) {
            String problem = "textfile: cannot write " + textfile + ": " + e;
            if (!problem.equals(lastTextfileProblem)) System.err.println(problem);
            lastTextfileProblem = problem;
        }
    }

    /**
     * Writes text to a temporary file beside path (its name does not end in
     * .prom, so a collector never reads it half written) and renames it over
     * path.
     */
    static void writeAtomically(Path path, String text) throws IOException {
        Path dir = path.toAbsolutePath().getParent();
        Path temp = dir.resolve("." + path.getFileName() + ".tmp-" + ProcessHandle.current().pid());
        try {
            Files.write(temp, text.getBytes(StandardCharsets.UTF_8));
            try {
                Files.move(temp, path, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
            } catch (AtomicMoveNotSupportedException e) {
                Files.move(temp, path, StandardCopyOption.REPLACE_EXISTING);
            }
        } finally {
            Files.deleteIfExists(temp);
        }
    }

    /** Stops watching (the last snapshot, agent down if it ended, goes to the text file) and the server. */
    @Override
    public synchronized void close() {
        // A second caller (the launcher's shutdown hook beside its main
        // thread) waits until the first has written the last text file.
        if (!closed.compareAndSet(false, true)) return;
        monitor.close();
        if (server != null) server.close();
    }
}
