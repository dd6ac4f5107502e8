package com.norq.sysmgt.tesk.VorelAgent;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.SeekableByteChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.SecureDirectoryStream;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.SecureRandom;
import java.util.Set;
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
        return start(metrics, textfile, configPath, running, null);
    }

    /** As {@link #start(String, String, String, BooleanSupplier)}, serving with the TLS and users of web (or null). */
    public static HostMetrics start(String metrics, String textfile, String configPath, BooleanSupplier running,
                                    WebConfig web) throws IOException {
        StatusServer server = null;
        if (metrics != null) {
            Object[] at = StatusServer.parseAddress(metrics);
            server = StatusServer.start((String) at[0], (Integer) at[1], web);
        }
        AgentMonitor monitor = new AgentMonitor(new VorelSubagent(), running, AgentMonitor.declarationFile(configPath))
                                   .sampleInterval(AgentMonitor.sampleIntervalOf(configPath));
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
     * The temporary file's mode: node_exporter's collector usually runs as
     * another user and only reads the file; nobody else writes it. The
     * process's umask still applies, as to every file it creates.
     */
    private static final FileAttribute<Set<PosixFilePermission>> TEXTFILE_MODE =
        PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-r--r--"));
    private static final SecureRandom NAMES = new SecureRandom();
    /** O_CREAT|O_EXCL|O_NOFOLLOW: a new file or nothing. */
    private static final Set<OpenOption> CREATE_NEW_NOFOLLOW =
        Set.of(StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS);

    /**
     * Writes text to a temporary file beside path (its name does not end in
     * .prom, so a collector never reads it half written) and renames it over
     * path.
     *
     * The directory may be one that others can write to, and the launcher
     * may run as root: so the temporary file gets a name nobody can guess,
     * is created only if nothing (no file, no symbolic link) has that name,
     * and nothing is opened through a link. Where the platform allows it,
     * the file is made and renamed relative to the directory opened once, so
     * a directory swapped meanwhile does not move the write elsewhere either.
     * A link at path itself is replaced, not written through.
     */
    static void writeAtomically(Path path, String text) throws IOException {
        Path target = path.toAbsolutePath();
        Path dir = target.getParent();
        Path name = target.getFileName();
        byte[] bytes = text.getBytes(StandardCharsets.UTF_8);
        try (DirectoryStream<Path> opened = Files.newDirectoryStream(dir)) {
            if (opened instanceof SecureDirectoryStream) {
                SecureDirectoryStream<Path> d = (SecureDirectoryStream<Path>) opened;
                writeIn(bytes, temp -> d.newByteChannel(temp, CREATE_NEW_NOFOLLOW, TEXTFILE_MODE),
                        temp -> d.move(temp, d, name), d::deleteFile, name);
                return;
            }
        }
        writeIn(bytes, temp -> Files.newByteChannel(dir.resolve(temp), CREATE_NEW_NOFOLLOW, TEXTFILE_MODE),
                temp -> Files.move(dir.resolve(temp), target, StandardCopyOption.ATOMIC_MOVE),
                temp -> Files.deleteIfExists(dir.resolve(temp)), name);
    }

    /** One step on a file of the text file's directory, named relative to it. */
    private interface Step {
        void on(Path temp) throws IOException;
    }

    private interface Create {
        SeekableByteChannel on(Path temp) throws IOException;
    }

    /**
     * Creates a temporary file of a new random name (tried again when the
     * name is taken), writes bytes to it and renames it over the target;
     * the temporary file goes again when that fails.
     */
    private static void writeIn(byte[] bytes, Create create, Step rename, Step delete, Path name) throws IOException {
        for (int attempt = 1;; attempt++) {
            Path temp = Paths.get(temporaryName(name));
            SeekableByteChannel channel;
            try {
                channel = create.on(temp);
            } catch (FileAlreadyExistsException e) {
                if (attempt < 4) continue;
                throw e;
            }
            boolean moved = false;
            try {
                writeAll(channel, bytes);
                rename.on(temp);
                moved = true;
            } finally {
                if (!moved) {
                    try {
                        delete.on(temp);
                    } catch (IOException ignored) {
                        // gone already
                    }
                }
            }
            return;
        }
    }

    /** ".NAME.tmp-" and 16 random hexadecimal digits. */
    private static String temporaryName(Path name) {
        return "." + name + ".tmp-" + String.format("%016x", NAMES.nextLong());
    }

    /** Writes bytes and closes the channel. */
    private static void writeAll(SeekableByteChannel channel, byte[] bytes) throws IOException {
        try (channel) {
            ByteBuffer b = ByteBuffer.wrap(bytes);
            while (b.hasRemaining()) channel.write(b);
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
