package com.norq.sysmgt.tesk.VorelAgent;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.net.SocketTimeoutException;
import java.nio.charset.StandardCharsets;
import java.util.LinkedHashMap;
import java.util.Locale;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.Executors;
import java.util.concurrent.RejectedExecutionException;
import java.util.concurrent.ScheduledExecutorService;
import java.util.concurrent.ScheduledFuture;
import java.util.concurrent.SynchronousQueue;
import java.util.concurrent.ThreadPoolExecutor;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicLong;

/**
 * The host's small HTTP/1.1 server: GET and HEAD only, one request per
 * connection, answers built from the cached {@link AgentSnapshot}. It serves
 * the paths registered with {@link #route} (exact) and {@link #routePrefix}
 * (for example chart images under "/chart/"); "/" answers a plain page until
 * another handler is registered for it, "/metrics" is registered by whoever
 * starts the server with metrics. Any other path is 404, any other method
 * 405.
 *
 * Against slow or silent clients: the request head (at most 8 KiB) must
 * arrive within {@link #HEAD_TIMEOUT_MILLIS}, and every connection is
 * closed after {@link #CONNECTION_MILLIS} whatever it is doing. At most
 * {@link #MAX_CONNECTIONS} are served at once; one more is answered 503 and
 * closed. Handlers read only cached data, so nothing here waits for the agent.
 */
public final class StatusServer implements AutoCloseable {
    public static final int HEAD_TIMEOUT_MILLIS = 5000;
    static final int CONNECTION_MILLIS = 15000;
    static final int MAX_CONNECTIONS = 128;
    static final int MAX_HEAD_BYTES = 8192;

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

    private final ServerSocket socket;
    private final Map<String, Handler> routes = new ConcurrentHashMap<>();
    private final Map<String, Handler> prefixes = new ConcurrentHashMap<>();
    private final ThreadPoolExecutor workers;
    private final ScheduledExecutorService watchdog;
    private final Thread acceptor;
    private final AtomicLong served = new AtomicLong();
    private volatile boolean closed;

    private StatusServer(ServerSocket socket) {
        this.socket = socket;
        workers = new ThreadPoolExecutor(0, MAX_CONNECTIONS, 30, TimeUnit.SECONDS, new SynchronousQueue<>(), r -> {
            Thread t = new Thread(r, "vatix-http");
            t.setDaemon(true);
            return t;
        });
        watchdog = Executors.newSingleThreadScheduledExecutor(r -> {
            Thread t = new Thread(r, "vatix-http-watchdog");
            t.setDaemon(true);
            return t;
        });
        route("/", request -> Response.text(200, "libVatixagent host\n\n/metrics  Prometheus metrics\n"));
        acceptor = new Thread(this::accept, "vatix-http-accept");
        acceptor.setDaemon(true);
    }

    /**
     * Binds address:port (port 0: any free port) and starts serving. A null
     * or empty address binds 127.0.0.1.
     */
    public static StatusServer start(String address, int port) throws IOException {
        InetAddress bind = address == null || address.isEmpty() ? InetAddress.getLoopbackAddress()
                                                                 : InetAddress.getByName(address);
        ServerSocket s = new ServerSocket();
        try {
            s.setReuseAddress(true);
            s.bind(new InetSocketAddress(bind, port), 128);
        } catch (IOException e) {
            s.close();
            throw e;
        }
        StatusServer server = new StatusServer(s);
        server.acceptor.start();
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

    public int port() { return socket.getLocalPort(); }

    public InetAddress address() { return socket.getInetAddress(); }

    /** "http://ADDRESS:PORT" of the bound socket. */
    public String url() {
        String host = address().getHostAddress();
        if (host.indexOf(':') >= 0) host = "[" + host + "]";
        return "http://" + host + ":" + port();
    }

    /** Requests answered so far (any status). */
    public long served() { return served.get(); }

    @Override
    public void close() {
        closed = true;
        try {
            socket.close();
        } catch (IOException ignored) {
            // closing a listening socket does not fail in a way that matters here
        }
        try {
            acceptor.join(5000);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        workers.shutdownNow();
        watchdog.shutdownNow();
    }

    private void accept() {
        while (!closed) {
            Socket client;
            try {
                client = socket.accept();
            } catch (IOException e) {
                if (closed) return;
                continue;  // a connection that failed while being accepted
            }
            try {
                workers.execute(() -> serve(client));
            } catch (RejectedExecutionException e) {
                // Every worker busy: say so at once rather than queue behind silent clients.
                try (Socket c = client) {
                    c.setSoTimeout(1000);
                    write(c.getOutputStream(), "GET", Response.text(503, "busy\n"));
                } catch (IOException ignored) {
                    // the client went away; nothing to tell it
                }
            }
        }
    }

    private void serve(Socket client) {
        ScheduledFuture<?> limit = watchdog.schedule(() -> closeQuietly(client), CONNECTION_MILLIS,
                                                     TimeUnit.MILLISECONDS);
        try (Socket c = client) {
            c.setTcpNoDelay(true);
            String head = readHead(c);
            if (head == null) return;  // silent, slow or gone: closed without an answer
            Response response;
            String method = "GET";
            int end = head.indexOf("\r\n");
            String[] line = (end < 0 ? head : head.substring(0, end)).split(" ");
            if (line.length != 3 || !line[2].startsWith("HTTP/1.") || !line[1].startsWith("/")) {
                response = Response.text(400, "bad request\n");
            } else {
                method = line[0];
                String target = line[1];
                int q = target.indexOf('?');
                String path = q < 0 ? target : target.substring(0, q);
                String query = q < 0 ? "" : target.substring(q + 1);
                if (!method.equals("GET") && !method.equals("HEAD")) {
                    response = Response.text(405, "only GET and HEAD\n").header("Allow", "GET, HEAD");
                } else {
                    response = dispatch(new Request(method, path, query));
                }
            }
            served.incrementAndGet();
            write(c.getOutputStream(), method, response);
        } catch (IOException e) {
            // the client went away or the watchdog closed it
        } finally {
            limit.cancel(false);
        }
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

    /** Reads up to the blank line that ends the head; null when it does not come in time or is too long. */
    private static String readHead(Socket c) throws IOException {
        long deadline = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(HEAD_TIMEOUT_MILLIS);
        InputStream in = c.getInputStream();
        ByteArrayOutputStream head = new ByteArrayOutputStream();
        byte[] buf = new byte[1024];
        while (true) {
            long left = TimeUnit.NANOSECONDS.toMillis(deadline - System.nanoTime());
            if (left <= 0) return null;
            c.setSoTimeout((int) Math.max(1, left));
            int n;
            try {
                n = in.read(buf);
            } catch (SocketTimeoutException e) {
                return null;
            }
            if (n < 0) return null;
            head.write(buf, 0, n);
            String text = head.toString(StandardCharsets.ISO_8859_1);
            int end = text.indexOf("\r\n\r\n");
            if (end < 0) end = text.indexOf("\n\n");
            if (end >= 0) return text.substring(0, end).replace("\r\n", "\n").replace("\n", "\r\n");
            if (head.size() > MAX_HEAD_BYTES) return null;
        }
    }

    private static void write(OutputStream out, String method, Response r) throws IOException {
        StringBuilder b = new StringBuilder();
        b.append("HTTP/1.1 ").append(r.status).append(' ').append(reason(r.status)).append("\r\n");
        b.append("Content-Type: ").append(r.contentType).append("\r\n");
        b.append("Content-Length: ").append(r.body.length).append("\r\n");
        b.append("Cache-Control: no-store\r\n");
        b.append("X-Content-Type-Options: nosniff\r\n");
        for (Map.Entry<String, String> h : r.headers.entrySet())
            b.append(h.getKey()).append(": ").append(h.getValue()).append("\r\n");
        b.append("Connection: close\r\n\r\n");
        out.write(b.toString().getBytes(StandardCharsets.ISO_8859_1));
        if (!method.equals("HEAD")) out.write(r.body);
        out.flush();
    }

    private static String reason(int status) {
        switch (status) {
            case 200: return "OK";
            case 400: return "Bad Request";
            case 404: return "Not Found";
            case 405: return "Method Not Allowed";
            case 500: return "Internal Server Error";
            case 503: return "Service Unavailable";
            default: return String.format(Locale.ROOT, "Status %d", status);
        }
    }

    private static void closeQuietly(Socket s) {
        try {
            s.close();
        } catch (IOException ignored) {
            // already closed
        }
    }
}
