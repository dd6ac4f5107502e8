package com.norq.sysmgt.tesk.VorelAgent.http;

import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.lang.management.OperatingSystemMXBean;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.StandardSocketOptions;
import java.net.UnknownHostException;
import java.nio.ByteBuffer;
import java.nio.channels.SelectionKey;
import java.nio.channels.Selector;
import java.nio.channels.ServerSocketChannel;
import java.nio.channels.SocketChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.HashMap;
import java.util.HashSet;
import java.util.Iterator;
import java.util.LinkedHashMap;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Queue;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.RejectedExecutionException;
import java.util.concurrent.ThreadPoolExecutor;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicLong;
import java.util.regex.Pattern;

/**
 * The host's small HTTP/1.1 server: GET and HEAD only, one request per
 * connection, answers built from cached data (the latest snapshot). It serves
 * the paths registered with {@link #route} (exact) and {@link #routePrefix}
 * (for example chart images under "/chart/"); "/" answers a plain page until
 * another handler is registered for it, "/metrics" is registered by whoever
 * starts the server with metrics. Any other path is 404, any other method
 * 405.
 *
 * One thread ("vatix-http-accept") accepts the connections, reads their
 * request heads and writes their answers, all without blocking; a few
 * workers only turn complete requests into answers. A client that is
 * silent, or sends its head a byte at a time, so holds a descriptor and at
 * most 8 KiB, never a worker. Against clients that hold connections:
 * <ul>
 * <li>the head (at most {@link #MAX_HEAD_BYTES}) must be complete within
 * {@link #HEAD_TIMEOUT_MILLIS} of the connection, the whole exchange within
 * {@link #CONNECTION_MILLIS};
 * <li>a peer address may hold {@link #MAX_STALLED_PER_ADDRESS} connections
 * that are still waiting for it (for the rest of its head, or to take its
 * answer) once they have waited {@link #STALLED_MILLIS} for it; beyond that its
 * longest-waiting ones are closed. A client that sends its request at once
 * and reads its answer (curl, Prometheus, a browser) is never counted, so a
 * scraper gets through beside a flood from its own address;
 * <li>at most {@link #MAX_CONNECTIONS} connections are open at once (half
 * the descriptor limit when that is lower). One more closes the
 * longest-waiting connection of the address that has the most that have
 * waited {@link #ROOM_AFTER_MILLIS}; when none has, it waits in the backlog
 * until one has or a connection ends;
 * <li>when accept fails (at the descriptor limit) accepting pauses, 50 ms at
 * first and up to 1 s while it keeps failing, instead of trying again at
 * once; the open connections are served meanwhile.
 * </ul>
 * A Host header must name this machine: an address in digits, "localhost",
 * or the machine's own host name; any other name is answered 421, so a web
 * page whose name was made to point at this machine (DNS rebinding) cannot
 * read it. Handlers read only cached data, so nothing here waits for the
 * agent.
 *
 * With a web configuration ({@link WebConfig}) it speaks HTTPS, the
 * handshake driven by the same I/O thread ({@link TlsEndpoint}), and asks
 * for a user and password ({@link BasicAuth}) before it answers: 401
 * otherwise.
 */
public final class StatusServer implements AutoCloseable {
    public static final int HEAD_TIMEOUT_MILLIS = 5000;
    static final int CONNECTION_MILLIS = 15000;
    static final int MAX_HEAD_BYTES = 8192;
    static final int WORKERS = 4;
    public static final int STALLED_MILLIS = 1000;
    public static final int MAX_STALLED_PER_ADDRESS = 16;
    static final int MAX_CONNECTIONS = 1024;
    /** At the connection limit, a connection that has waited this long for its client may be closed for a new one. */
    static final int ROOM_AFTER_MILLIS = 100;
    static final int ACCEPT_PAUSE_MILLIS = 50;
    static final int ACCEPT_PAUSE_MAX_MILLIS = 1000;
    /** How often deadlines and the stalled connections are looked at. */
    private static final int TICK_MILLIS = 100;
    /** Connections taken from the backlog in one round, so that reads and writes are not starved by a flood. */
    private static final int ACCEPTS_PER_ROUND = 256;
    /** What is read and dropped of a client's further bytes before its connection is closed. */
    private static final int MAX_DISCARD_BYTES = 65536;

    /** A request as the handlers see it: the method (GET or HEAD) and the path, without the query. */
    public static final class Request {
        public final String method;
        public final String path;
        public final String query;

        Request(String method, String path, String query) {
            this.method = method;
            this.path = path;
            this.query = query;
        }
    }

    /** An answer: status, content type and body; HEAD sends the same head without the body. */
    public static final class Response {
        public final int status;
        public final String contentType;
        public final byte[] body;
        public final Map<String, String> headers = new LinkedHashMap<>();

        public Response(int status, String contentType, byte[] body) {
            this.status = status;
            this.contentType = contentType;
            this.body = body;
        }

        public static Response text(int status, String text) {
            return new Response(status, "text/plain; charset=utf-8", text.getBytes(StandardCharsets.UTF_8));
        }

        public Response header(String name, String value) {
            headers.put(name, value);
            return this;
        }
    }

    public interface Handler {
        /** Answers a GET or HEAD of a registered path; null gives 404. Must not block on the agent. */
        Response handle(Request request) throws IOException;
    }

    /**
     * One client connection. Its fields belong to the I/O thread, except
     * answer, which a worker sets before it hands the connection back
     * through the answered queue.
     */
    private static final class Connection {
        final SocketChannel channel;
        final InetAddress peer;
        /** System.nanoTime() when it was accepted. */
        final long opened;
        SelectionKey key;
        /** The head as read so far; null once it is complete. */
        byte[] head = new byte[1024];
        int length;
        /** Waiting for the client: for the rest of its head, or for it to take the rest of its answer. */
        boolean waiting;
        /**
         * How long it waited for its client before (System.nanoTime() units),
         * and since when it waits now. Time the server spends on it (a
         * worker's answer, the TLS handshake's computations) does not count.
         */
        long waited;
        long waitingSince;
        boolean closed;
        /** The answer's head and body; the body shares the handler's array, which is never copied. */
        ByteBuffer[] answer;
        /** Its TLS, or null for plain HTTP. */
        TlsEndpoint.Session tls;

        Connection(SocketChannel channel, InetAddress peer, long opened) {
            this.channel = channel;
            this.peer = peer;
            this.opened = opened;
        }

        /** How long it has waited for its client in all, at now. */
        long waitedFor(long now) { return waited + (waiting ? now - waitingSince : 0); }
    }

    private static final Pattern IPV4 = Pattern.compile("(25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)(\\.(25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)){3}");
    private static final Pattern NAME = Pattern.compile("[A-Za-z0-9_-]+(\\.[A-Za-z0-9_-]+)*\\.?");
    private static final Pattern IPV6 = Pattern.compile("[0-9A-Fa-f:.]+");

    private final ServerSocketChannel channel;
    private final Selector selector;
    private final SelectionKey acceptKey;
    private final InetAddress bound;
    private final int port;
    private final int connectionLimit;
    private final Map<String, Handler> routes = new ConcurrentHashMap<>();
    private final Map<String, Handler> prefixes = new ConcurrentHashMap<>();
    /** HTTPS, or null; the users that may read it, or null for anyone. */
    private final TlsEndpoint tlsEndpoint;
    private final BasicAuth auth;
    /** TLS connections whose engine tasks have run, for the I/O thread to go on with. */
    private final Queue<Connection> resumed = new ConcurrentLinkedQueue<>();
    private final ThreadPoolExecutor workers;
    private final Thread io;
    private final AtomicLong served = new AtomicLong();
    /** Connections whose answer a worker has made, for the I/O thread to write. */
    private final Queue<Connection> answered = new ConcurrentLinkedQueue<>();
    /** The names a Host header may give besides addresses in digits; lower case, without a final dot. */
    private volatile Set<String> hostNames;
    private volatile boolean closed;

    // The I/O thread's own state.
    /** Every open connection, in the order they were accepted. */
    private final Set<Connection> open = new LinkedHashSet<>();
    /** The connections that wait for their client, by peer address. */
    private final Map<InetAddress, Set<Connection>> waiting = new HashMap<>();
    private final ByteBuffer readBuffer = ByteBuffer.allocateDirect(MAX_HEAD_BYTES + 1);
    private long acceptPauseMillis;
    private long acceptResumes;
    private boolean acceptPaused;
    /** Paused at the connection limit, rather than after a failed accept. */
    private boolean acceptPausedForRoom;
    /** Whether the failure of accept was reported since accept last succeeded, and when it was. */
    private boolean acceptComplained;
    private long lastAcceptComplaint;
    private long lastSweep;

    private StatusServer(ServerSocketChannel channel, InetAddress bound, WebConfig web) throws IOException {
        this.channel = channel;
        this.bound = bound;
        this.port = channel.socket().getLocalPort();
        this.connectionLimit = connectionLimit();
        tlsEndpoint = web != null && web.tls() ? new TlsEndpoint(web) : null;
        auth = web == null ? null : web.auth;
        selector = Selector.open();
        try {
            channel.configureBlocking(false);
            acceptKey = channel.register(selector, SelectionKey.OP_ACCEPT);
        } catch (IOException e) {
            selector.close();
            throw e;
        }
        workers = new ThreadPoolExecutor(WORKERS, WORKERS, 30, TimeUnit.SECONDS, new LinkedBlockingQueue<>(), r -> {
            Thread t = new Thread(r, "vatix-http");
            t.setDaemon(true);
            return t;
        });
        workers.allowCoreThreadTimeOut(true);
        hostNames = machineNames(false);
        route("/", request -> Response.text(200, "libVatixagent host\n\n/metrics  Prometheus metrics\n"));
        io = new Thread(this::run, "vatix-http-accept");
        io.setDaemon(true);
    }

    /**
     * Binds address:port (port 0: any free port) and starts serving. A null
     * or empty address binds 127.0.0.1.
     */
    public static StatusServer start(String address, int port) throws IOException {
        return start(address, port, null);
    }

    /** As {@link #start(String, int)}, with the TLS and users of web (null: plain HTTP for anyone). */
    public static StatusServer start(String address, int port, WebConfig web) throws IOException {
        InetAddress bind = address == null || address.isEmpty() ? InetAddress.getLoopbackAddress()
                                                                 : InetAddress.getByName(address);
        ServerSocketChannel s = ServerSocketChannel.open();
        StatusServer server;
        try {
            s.setOption(StandardSocketOptions.SO_REUSEADDR, true);
            // A deep backlog: a burst of clients waits there instead of
            // having its connections refused and retried a second later.
            s.bind(new InetSocketAddress(bind, port), MAX_CONNECTIONS);
            server = new StatusServer(s, bind, web);
        } catch (IOException e) {
            s.close();
            throw e;
        }
        server.io.start();
        // The resolver may be slow or absent: the names it knows of this
        // machine are added when it answers.
        Thread names = new Thread(() -> server.hostNames = machineNames(true), "vatix-http-names");
        names.setDaemon(true);
        names.start();
        return server;
    }

    /**
     * Parses "[ADDRESS:]PORT" ("9464", "0.0.0.0:9464", "[::1]:9464") into
     * {address or null, port}; throws IllegalArgumentException with a
     * readable reason.
     */
    public static Object[] parseAddress(String spec) {
        if (spec == null || spec.isEmpty()) throw new IllegalArgumentException("--metrics needs [ADDRESS:]PORT");
        String host = null, port = spec;
        int colon = spec.lastIndexOf(':');
        if (colon >= 0) {
            host = spec.substring(0, colon);
            port = spec.substring(colon + 1);
            if (host.startsWith("[") && host.endsWith("]")) host = host.substring(1, host.length() - 1);
            if (host.isEmpty()) throw new IllegalArgumentException("--metrics: no address before the colon in " + spec);
        }
        int p;
        try {
            p = Integer.parseInt(port);
        } catch (NumberFormatException e) {
            throw new IllegalArgumentException("--metrics: not a port number: " + port);
        }
        if (p < 0 || p > 65535) throw new IllegalArgumentException("--metrics: port out of range: " + p);
        return new Object[] {host, p};
    }

    /** Serves path exactly with handler (replacing an earlier one). */
    public void route(String path, Handler handler) { routes.put(path, handler); }

    /** Serves every path that begins with prefix (an exact route wins). */
    public void routePrefix(String prefix, Handler handler) { prefixes.put(prefix, handler); }

    public int port() { return port; }

    public InetAddress address() { return bound; }

    /** "http://ADDRESS:PORT" (https with TLS) of the bound socket. */
    public String url() {
        String host = address().getHostAddress();
        if (host.indexOf(':') >= 0) host = "[" + host + "]";
        return (tlsEndpoint != null ? "https://" : "http://") + host + ":" + port();
    }

    /** Requests answered so far (any status). */
    public long served() { return served.get(); }

    @Override
    public void close() {
        closed = true;
        selector.wakeup();
        try {
            io.join(5000);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        workers.shutdownNow();
        if (tlsEndpoint != null) tlsEndpoint.close();
    }

    // ---- the I/O thread ----

    private void run() {
        try {
            while (!closed) {
                long wait = TICK_MILLIS;
                if (acceptPaused)
                    wait = Math.max(1, Math.min(TICK_MILLIS, TimeUnit.NANOSECONDS.toMillis(acceptResumes - System.nanoTime())));
                selector.select(wait);
                long now = System.nanoTime();
                for (Iterator<SelectionKey> it = selector.selectedKeys().iterator(); it.hasNext();) {
                    SelectionKey k = it.next();
                    it.remove();
                    if (!k.isValid()) continue;
                    if (k == acceptKey) {
                        acceptSome(now);
                        continue;
                    }
                    serve((Connection) k.attachment());
                }
                for (Connection c; (c = resumed.poll()) != null;) {
                    if (c.closed) continue;
                    c.tls.resumed();
                    serve(c);
                }
                for (Connection c; (c = answered.poll()) != null;) {
                    if (c.closed) continue;  // its deadline passed while a worker answered it
                    try {
                        writeAnswer(c);
                    } catch (IOException | RuntimeException e) {
                        close(c);
                    }
                }
                if (now - lastSweep >= TimeUnit.MILLISECONDS.toNanos(TICK_MILLIS)) {
                    lastSweep = now;
                    sweep(now);
                }
                if (acceptPaused && System.nanoTime() - acceptResumes >= 0) {
                    acceptPaused = false;
                    acceptKey.interestOps(SelectionKey.OP_ACCEPT);
                }
            }
        } catch (IOException | RuntimeException e) {
            if (!closed) System.err.println("metrics: the endpoint stopped serving: " + e);
        } finally {
            for (Connection c : new ArrayList<>(open)) close(c);
            closeQuietly(channel);
            try {
                selector.close();
            } catch (IOException ignored) {
                // nothing more to release
            }
        }
    }

    /** Goes on with a connection that its socket (or its TLS engine) lets go on: reading its head or writing its answer. */
    private void serve(Connection c) {
        try {
            if (c.head != null) readHead(c);
            else if (c.answer != null) writeAnswer(c);
        } catch (IOException | RuntimeException e) {
            close(c);  // the client went away, or its connection broke
        }
    }

    /**
     * Takes what the backlog holds, a round's worth. At the connection limit
     * a connection that has waited ROOM_AFTER_MILLIS for its client is
     * closed to make room, and when none has, accepting pauses until one
     * has or another connection ends: the new ones wait in the backlog
     * meanwhile, costing nothing. Pauses accepting when accept fails.
     */
    private void acceptSome(long now) {
        for (int i = 0; i < ACCEPTS_PER_ROUND; i++) {
            Connection room = null;
            if (open.size() >= connectionLimit) {
                room = longestWaiting(now);
                if (room == null) {
                    pauseForRoom(now);
                    return;
                }
            }
            SocketChannel client;
            try {
                client = channel.accept();
            } catch (IOException e) {
                pauseAccepting(now, e);
                return;
            }
            if (client == null) return;
            acceptPauseMillis = 0;
            acceptComplained = false;
            if (room != null) close(room);
            admit(client, now);
            // The connection closed to make room keeps its descriptor until
            // the next select deregisters it: take no more before that, or
            // accept would fail at a low descriptor limit.
            if (room != null) return;
        }
    }

    /**
     * accept failed, most likely at the descriptor limit. The connection
     * stays in the backlog and the listening socket stays ready, so trying
     * again at once would only spin: wait, longer while it keeps failing.
     */
    private void pauseAccepting(long now, IOException e) {
        acceptPauseMillis = acceptPauseMillis == 0 ? ACCEPT_PAUSE_MILLIS
                                                   : Math.min(ACCEPT_PAUSE_MAX_MILLIS, 2 * acceptPauseMillis);
        pause(now + TimeUnit.MILLISECONDS.toNanos(acceptPauseMillis), false);
        if (!acceptComplained && (lastAcceptComplaint == 0 || now - lastAcceptComplaint > TimeUnit.MINUTES.toNanos(1))) {
            System.err.println("metrics: cannot accept a connection (" + e.getMessage() + "); trying again every "
                               + ACCEPT_PAUSE_MAX_MILLIS / 1000 + " s at most");
            acceptComplained = true;
            lastAcceptComplaint = now;
        }
    }

    /** At the connection limit with none to close: wait until the oldest waiting one may be, or a connection ends. */
    private void pauseForRoom(long now) {
        long resume = now + TimeUnit.MILLISECONDS.toNanos(TICK_MILLIS);
        long roomAfter = TimeUnit.MILLISECONDS.toNanos(ROOM_AFTER_MILLIS);
        for (Set<Connection> of : waiting.values())
            for (Connection c : of)
                if (now + roomAfter - c.waitedFor(now) - resume < 0) resume = now + roomAfter - c.waitedFor(now);
        pause(resume, true);
    }

    private void pause(long resume, boolean forRoom) {
        acceptPaused = true;
        acceptPausedForRoom = forRoom;
        acceptResumes = resume;
        acceptKey.interestOps(0);
    }

    /**
     * The connection to close to make room for a new one: of the peer
     * address with the most connections that have waited ROOM_AFTER_MILLIS
     * for their client, the one that has waited longest. Null when none has
     * waited that long.
     */
    private Connection longestWaiting(long now) {
        long roomAfter = TimeUnit.MILLISECONDS.toNanos(ROOM_AFTER_MILLIS);
        Connection pick = null;
        int most = 0;
        for (Set<Connection> of : waiting.values()) {
            Connection oldest = null;
            int count = 0;
            for (Connection c : of) {
                if (c.waitedFor(now) < roomAfter) continue;
                count++;
                if (oldest == null || c.waitedFor(now) > oldest.waitedFor(now)) oldest = c;
            }
            if (count > most) {
                most = count;
                pick = oldest;
            }
        }
        return pick;
    }

    private void admit(SocketChannel client, long now) {
        try {
            client.configureBlocking(false);
            client.setOption(StandardSocketOptions.TCP_NODELAY, true);
            InetAddress peer = ((InetSocketAddress) client.getRemoteAddress()).getAddress();
            Connection c = new Connection(client, peer, now);
            if (tlsEndpoint != null) c.tls = tlsEndpoint.open(client, () -> {
                resumed.add(c);
                selector.wakeup();
            });
            c.key = client.register(selector, SelectionKey.OP_READ, c);
            open.add(c);
            setWaiting(c, true);
        } catch (IOException | RuntimeException e) {
            closeQuietly(client);  // reset before it could be taken in
        }
    }

    /** Reads what the client sent of its head; hands a complete head to a worker. */
    private void readHead(Connection c) throws IOException {
        readBuffer.clear();
        readBuffer.limit(MAX_HEAD_BYTES + 1 - c.length);
        int n = c.tls == null ? c.channel.read(readBuffer) : c.tls.read(readBuffer);
        if (n < 0) {
            close(c);  // gone before its head was complete
            return;
        }
        if (c.tls != null) {
            // While the engine's tasks run, it waits for this server, not for its client.
            setWaiting(c, !c.tls.busy());
            c.key.interestOps(c.tls.interest(SelectionKey.OP_READ));
        }
        if (n == 0) return;
        readBuffer.flip();
        if (c.length + n > c.head.length)
            c.head = java.util.Arrays.copyOf(c.head, Math.min(MAX_HEAD_BYTES + 1, Math.max(c.length + n, 2 * c.head.length)));
        int from = Math.max(0, c.length - 2);
        readBuffer.get(c.head, c.length, n);
        c.length += n;
        int end = headEnd(c.head, from, c.length);
        if (end < 0) {
            if (c.length > MAX_HEAD_BYTES) close(c);  // too long: closed without an answer
            return;
        }
        if (end > 0 && c.head[end - 1] == '\r') end--;
        String head = new String(c.head, 0, end, StandardCharsets.ISO_8859_1);
        c.head = null;
        setWaiting(c, false);
        c.key.interestOps(0);
        try {
            workers.execute(() -> answer(c, head));
        } catch (RejectedExecutionException e) {
            close(c);  // the server is closing
        }
    }

    /**
     * Where the head ends: the index of the line break that starts the blank
     * line ("\r\n\r\n" or "\n\n"), searched from from; -1 when it has not come.
     */
    private static int headEnd(byte[] b, int from, int length) {
        for (int i = from; i < length; i++) {
            if (b[i] != '\n') continue;
            if (i + 1 < length && b[i + 1] == '\n') return i;
            if (i + 2 < length && b[i + 1] == '\r' && b[i + 2] == '\n') return i;
        }
        return -1;
    }

    /** Writes what the socket takes of the answer; closes the connection once all is written. */
    private void writeAnswer(Connection c) throws IOException {
        ByteBuffer last = c.answer[c.answer.length - 1];
        boolean sent;
        if (c.tls == null) {
            while (last.hasRemaining())
                if (c.channel.write(c.answer) == 0) break;
            sent = !last.hasRemaining();
        } else {
            sent = c.tls.write(c.answer);
        }
        if (!sent) {
            // The client is slow to read: wait for it, counted as waiting
            // (unless it is the TLS engine's tasks that are waited for).
            setWaiting(c, c.tls == null || !c.tls.busy());
            c.key.interestOps(c.tls == null ? SelectionKey.OP_WRITE : c.tls.interest(SelectionKey.OP_WRITE));
            return;
        }
        if (c.tls != null) c.tls.closeOutbound();
        // Whatever the client sent beyond its head is dropped first: closing
        // with unread bytes would reset the connection and could lose the
        // answer on its way.
        ByteBuffer discard = readBuffer;
        for (int dropped = 0; dropped < MAX_DISCARD_BYTES;) {
            discard.clear();
            int n = c.channel.read(discard);
            if (n <= 0) break;
            dropped += n;
        }
        close(c);
    }

    /**
     * Closes the connections past their deadline, and those of a peer
     * address that hold more than its share of stalled connections (the
     * longest-waiting first).
     */
    private void sweep(long now) {
        List<Connection> expired = new ArrayList<>();
        long head = TimeUnit.MILLISECONDS.toNanos(HEAD_TIMEOUT_MILLIS);
        long whole = TimeUnit.MILLISECONDS.toNanos(CONNECTION_MILLIS);
        for (Connection c : open) {
            long age = now - c.opened;
            if (age <= head) break;  // the rest are younger still
            if (age > whole || c.head != null) expired.add(c);
        }
        long stalledAge = TimeUnit.MILLISECONDS.toNanos(STALLED_MILLIS);
        for (Set<Connection> of : waiting.values()) {
            if (of.size() <= MAX_STALLED_PER_ADDRESS) continue;
            List<Connection> stalled = new ArrayList<>();
            for (Connection c : of)
                if (c.waitedFor(now) > stalledAge) stalled.add(c);
            if (stalled.size() <= MAX_STALLED_PER_ADDRESS) continue;
            stalled.sort(Comparator.comparingLong(c -> -c.waitedFor(now)));
            expired.addAll(stalled.subList(0, stalled.size() - MAX_STALLED_PER_ADDRESS));
        }
        for (Connection c : expired) close(c);
    }

    private void setWaiting(Connection c, boolean on) {
        if (c.waiting == on) return;
        long now = System.nanoTime();
        if (on) c.waitingSince = now;
        else c.waited += now - c.waitingSince;
        c.waiting = on;
        if (on) {
            waiting.computeIfAbsent(c.peer, p -> new LinkedHashSet<>()).add(c);
        } else {
            Set<Connection> of = waiting.get(c.peer);
            if (of != null && of.remove(c) && of.isEmpty()) waiting.remove(c.peer);
        }
    }

    private void close(Connection c) {
        if (c.closed) return;
        c.closed = true;
        open.remove(c);
        if (c.waiting) setWaiting(c, false);
        if (c.key != null) c.key.cancel();
        closeQuietly(c.channel);
        if (acceptPaused && acceptPausedForRoom) acceptResumes = System.nanoTime();  // there is room again
    }

    // ---- the workers ----

    /** Turns a complete head into its answer and hands it to the I/O thread. */
    private void answer(Connection c, String head) {
        String method = "GET";
        Response response;
        try {
            String[] lines = head.split("\r?\n", -1);
            String[] line = lines[0].split(" ");
            if (line.length != 3 || !line[2].startsWith("HTTP/1.") || !line[1].startsWith("/")) {
                response = Response.text(400, "bad request\n");
            } else {
                method = line[0];
                String target = line[1];
                int q = target.indexOf('?');
                String path = q < 0 ? target : target.substring(0, q);
                String query = q < 0 ? "" : target.substring(q + 1);
                int host = checkHost(lines);
                if (host == 400) {
                    response = Response.text(400, "bad request: the Host header is not a host name or address\n");
                } else if (host == 421) {
                    response = Response.text(421, "misdirected request: the Host header names another machine\n");
                } else if (auth != null && !auth.allows(lines)) {
                    response = Response.text(401, "unauthorized: this endpoint needs a user and password\n")
                                   .header("WWW-Authenticate", BasicAuth.CHALLENGE);
                } else if (!method.equals("GET") && !method.equals("HEAD")) {
                    response = Response.text(405, "only GET and HEAD\n").header("Allow", "GET, HEAD");
                } else {
                    response = dispatch(new Request(method, path, query));
                }
            }
        } catch (RuntimeException e) {
            response = Response.text(500, "internal error\n");
        }
        served.incrementAndGet();
        ByteBuffer top = ByteBuffer.wrap(encodeHead(response));
        c.answer = method.equals("HEAD") ? new ByteBuffer[] {top}
                                         : new ByteBuffer[] {top, ByteBuffer.wrap(response.body).asReadOnlyBuffer()};
        answered.add(c);
        selector.wakeup();
    }

    /**
     * The Host header of a head's lines: 200 when there is none or it names
     * this machine, 421 when it names another, 400 when it is not a host
     * with an optional port, or comes twice.
     */
    int checkHost(String[] lines) {
        String value = null;
        for (int i = 1; i < lines.length; i++) {
            String l = lines[i];
            if (l.length() < 5 || l.charAt(4) != ':' || !l.regionMatches(true, 0, "host", 0, 4)) continue;
            if (value != null) return 400;
            value = l.substring(5).trim();
        }
        if (value == null) return 200;
        String host = value;
        String port = null;
        if (host.startsWith("[")) {
            int close = host.indexOf(']');
            if (close < 0) return 400;
            if (close + 1 < host.length()) {
                if (host.charAt(close + 1) != ':') return 400;
                port = host.substring(close + 2);
            }
            String literal = host.substring(1, close);
            if (!IPV6.matcher(literal).matches() || literal.indexOf(':') < 0) return 400;
            try {
                InetAddress.getByName("[" + literal + "]");  // a literal in brackets is parsed, never looked up
            } catch (UnknownHostException e) {
                return 400;
            }
            return port == null || port.matches("[0-9]{0,5}") ? 200 : 400;
        }
        int colon = host.indexOf(':');
        if (colon >= 0) {
            port = host.substring(colon + 1);
            host = host.substring(0, colon);
            if (!port.matches("[0-9]{0,5}")) return 400;
        }
        if (IPV4.matcher(host).matches()) return 200;
        if (!NAME.matcher(host).matches()) return 400;
        String name = host.toLowerCase(Locale.ROOT);
        if (name.endsWith(".")) name = name.substring(0, name.length() - 1);
        return name.equals("localhost") || hostNames.contains(name) ? 200 : 421;
    }

    /**
     * This machine's host names: the kernel's, and with resolve also what
     * the resolver gives for it (such as the fully qualified name).
     */
    private static Set<String> machineNames(boolean resolve) {
        Set<String> names = new HashSet<>();
        try {
            String kernel = new String(Files.readAllBytes(Paths.get("/proc/sys/kernel/hostname")), StandardCharsets.UTF_8).trim();
            if (!kernel.isEmpty()) names.add(kernel);
        } catch (IOException | RuntimeException e) {
            // no /proc: only what the resolver says
        }
        if (resolve) {
            try {
                InetAddress local = InetAddress.getLocalHost();
                names.add(local.getHostName());
                names.add(local.getCanonicalHostName());
            } catch (IOException | RuntimeException e) {
                // the resolver does not know this machine: its kernel name alone
            }
        }
        Set<String> normal = new HashSet<>();
        for (String n : names) {
            String l = n.toLowerCase(Locale.ROOT);
            normal.add(l.endsWith(".") ? l.substring(0, l.length() - 1) : l);
        }
        return normal;
    }

    private Response dispatch(Request request) {
        Handler h = routes.get(request.path);
        if (h == null) {
            String best = null;
            for (String p : prefixes.keySet())
                if (request.path.startsWith(p) && (best == null || p.length() > best.length())) best = p;
            if (best != null) h = prefixes.get(best);
        }
        if (h == null) return Response.text(404, "not found\n");
        try {
            Response r = h.handle(request);
            return r == null ? Response.text(404, "not found\n") : r;
        } catch (IOException | RuntimeException e) {
            return Response.text(500, "internal error\n");
        }
    }

    /** The status line and headers of an answer, up to the blank line. */
    private static byte[] encodeHead(Response r) {
        StringBuilder b = new StringBuilder();
        b.append("HTTP/1.1 ").append(r.status).append(' ').append(reason(r.status)).append("\r\n");
        b.append("Content-Type: ").append(r.contentType).append("\r\n");
        b.append("Content-Length: ").append(r.body.length).append("\r\n");
        b.append("Cache-Control: no-store\r\n");
        b.append("X-Content-Type-Options: nosniff\r\n");
        for (Map.Entry<String, String> h : r.headers.entrySet())
            b.append(h.getKey()).append(": ").append(h.getValue()).append("\r\n");
        b.append("Connection: close\r\n\r\n");
        return b.toString().getBytes(StandardCharsets.ISO_8859_1);
    }

    private static String reason(int status) {
        switch (status) {
            case 200: return "OK";
            case 400: return "Bad Request";
            case 401: return "Unauthorized";
            case 404: return "Not Found";
            case 405: return "Method Not Allowed";
            case 421: return "Misdirected Request";
            case 500: return "Internal Server Error";
            case 503: return "Service Unavailable";
            default: return String.format(Locale.ROOT, "Status %d", status);
        }
    }


    /**
     * Connections open at once: MAX_CONNECTIONS, or half the process's
     * descriptor limit when that is lower, so that a flood of clients leaves
     * the agent descriptors for its own files and df.
     */
    private static int connectionLimit() {
        long max = -1;
        OperatingSystemMXBean os = ManagementFactory.getOperatingSystemMXBean();
        if (os instanceof com.sun.management.UnixOperatingSystemMXBean)
            max = ((com.sun.management.UnixOperatingSystemMXBean) os).getMaxFileDescriptorCount();
        if (max <= 0) return MAX_CONNECTIONS;
        return (int) Math.max(4, Math.min(MAX_CONNECTIONS, max / 2));
    }

    private static void closeQuietly(java.nio.channels.Channel c) {
        try {
            c.close();
        } catch (IOException ignored) {
            // already closed
        }
    }
}
