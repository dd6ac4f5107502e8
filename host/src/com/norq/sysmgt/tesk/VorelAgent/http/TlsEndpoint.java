package com.norq.sysmgt.tesk.VorelAgent.http;

import java.io.IOException;
import java.net.InetSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.SelectionKey;
import java.nio.channels.SocketChannel;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.RejectedExecutionException;
import java.util.concurrent.ThreadPoolExecutor;
import java.util.concurrent.TimeUnit;
import javax.net.ssl.SSLEngine;
import javax.net.ssl.SSLEngineResult;
import javax.net.ssl.SSLEngineResult.HandshakeStatus;
import javax.net.ssl.SSLException;
import javax.net.ssl.SSLParameters;

/**
 * TLS for the endpoint's one I/O thread. Each connection gets a
 * {@link Session}, an SSLEngine that the I/O thread drives without ever
 * waiting on the client: it unwraps what the socket has, wraps what the
 * handshake or the answer needs, and writes what the socket takes. The
 * engine's delegated tasks (the signature of the handshake, the check of a
 * client certificate: the slow, CPU-bound part) run on a few threads of
 * their own, after which the session is handed back to the I/O thread
 * through its resume callback. So a client that is silent or slow during
 * its handshake holds a descriptor and a few kilobytes, as a slow plain
 * client does, and neither the I/O thread nor a worker.
 *
 * The sessions share the I/O thread's network and plain-text buffers: what
 * one call leaves over (half a TLS record, ciphertext the socket did not
 * take, plain text beyond the caller's buffer) is copied into small arrays
 * of the session, which an idle connection does not have.
 *
 * A client that speaks plain HTTP to this port gets a short 400 that says
 * to use https://, instead of a connection closed without a word.
 */
final class TlsEndpoint implements AutoCloseable {
    /** Threads that run the engines' delegated tasks. */
    static final int TASK_THREADS = 2;

    private static final String PLAIN_HTTP_BODY = "this endpoint speaks HTTPS only: use https://\n";
    private static final byte[] PLAIN_HTTP_ANSWER = ("HTTP/1.1 400 Bad Request\r\n"
        + "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " + PLAIN_HTTP_BODY.length()
        + "\r\nConnection: close\r\n\r\n" + PLAIN_HTTP_BODY).getBytes(StandardCharsets.US_ASCII);
    private static final ByteBuffer[] NOTHING = {ByteBuffer.allocate(0)};

    private final WebConfig web;
    private final ThreadPoolExecutor tasks;
    // Used only on the I/O thread, by one session at a time.
    private ByteBuffer netIn;
    private ByteBuffer netOut;
    private ByteBuffer plainIn;

    TlsEndpoint(WebConfig web) {
        this.web = web;
        SSLEngine probe = web.tls.createSSLEngine();
        int packet = probe.getSession().getPacketBufferSize();
        netIn = ByteBuffer.allocateDirect(2 * packet);
        netOut = ByteBuffer.allocateDirect(packet);
        plainIn = ByteBuffer.allocate(probe.getSession().getApplicationBufferSize());
        tasks = new ThreadPoolExecutor(TASK_THREADS, TASK_THREADS, 30, TimeUnit.SECONDS, new LinkedBlockingQueue<>(), r -> {
            Thread t = new Thread(r, "vatix-tls");
            t.setDaemon(true);
            return t;
        });
        tasks.allowCoreThreadTimeOut(true);
    }

    /**
     * A server-side session for a connection just accepted; resume runs on
     * a task thread when the engine may go on. The engine itself is made
     * when the client's first bytes come: a connection that stays silent
     * costs no engine.
     */
    Session open(SocketChannel channel, Runnable resume) {
        return new Session(channel, resume);
    }

    private SSLEngine engine(SocketChannel channel) throws IOException {
        InetSocketAddress peer = (InetSocketAddress) channel.getRemoteAddress();
        SSLEngine engine = web.tls.createSSLEngine(peer.getAddress().getHostAddress(), peer.getPort());
        engine.setUseClientMode(false);
        SSLParameters p = engine.getSSLParameters();
        if (web.protocols != null) p.setProtocols(web.protocols);
        if (web.clientAuth == WebConfig.ClientAuth.REQUIRE) p.setNeedClientAuth(true);
        else if (web.clientAuth == WebConfig.ClientAuth.VERIFY_IF_GIVEN) p.setWantClientAuth(true);
        engine.setSSLParameters(p);
        engine.beginHandshake();
        return engine;
    }

    @Override
    public void close() { tasks.shutdownNow(); }

    /**
     * One connection's TLS. Every method runs on the I/O thread; while the
     * engine's tasks run elsewhere, read and write do nothing and
     * {@link #interest} asks the selector for nothing.
     */
    final class Session {
        /** Null until the client's first bytes. */
        private SSLEngine engine;
        private final SocketChannel channel;
        private final Runnable resume;
        /** Network bytes not unwrapped yet (part of a record). */
        private byte[] in = new byte[0];
        /** Ciphertext the socket has not taken yet. */
        private byte[] out = new byte[0];
        private int outFrom;
        /** Plain text that did not fit into the caller's buffer. */
        private byte[] plain = new byte[0];
        private boolean tasksRunning;
        private boolean first = true;
        private boolean inboundDone;

        private Session(SocketChannel channel, Runnable resume) {
            this.channel = channel;
            this.resume = resume;
        }

        /**
         * Reads plain text into dst, going on with the handshake as far as
         * the client's bytes allow: the count read, 0 for none yet, -1 when
         * the client has closed (or spoke plain HTTP, which was answered).
         * Throws on a failed handshake, after the alert is sent.
         */
        int read(ByteBuffer dst) throws IOException {
            int got = takePlain(dst);
            if (tasksRunning || !dst.hasRemaining()) return got;
            // Ciphertext of the handshake that the socket has not taken yet
            // goes first: the client waits for it before it sends more.
            if (!flush()) return got;
            int packet = engine == null ? netOut.capacity() : engine.getSession().getPacketBufferSize();
            if (netIn.capacity() < 2 * packet) netIn = ByteBuffer.allocateDirect(2 * packet);
            ByteBuffer net = netIn;
            net.clear();
            net.put(in);
            in = new byte[0];
            int n = inboundDone ? -1 : channel.read(net);
            if (first) {
                if (net.position() == 0) return n < 0 ? -1 : 0;
                first = false;
                byte b = net.get(0);
                if (b >= 'A' && b <= 'Z') {  // a request line where a TLS record should be
                    answerPlainHttp();
                    return -1;
                }
                engine = engine(channel);
            }
            net.flip();
            try {
                while (true) {
                    HandshakeStatus hs = engine.getHandshakeStatus();
                    if (hs == HandshakeStatus.NEED_TASK) {
                        runTasks();
                        break;
                    }
                    if (hs == HandshakeStatus.NEED_WRAP) {
                        // Nothing taken: the socket is full (go on when it
                        // takes more), or the engine has nothing to send.
                        if (wrap(NOTHING) <= 0) break;
                        continue;
                    }
                    if (!net.hasRemaining() || !dst.hasRemaining()) break;
                    ByteBuffer app = plainIn;
                    app.clear();
                    SSLEngineResult r = engine.unwrap(net, app);
                    app.flip();
                    got += keepPlain(app, dst);
                    if (r.getStatus() == SSLEngineResult.Status.BUFFER_UNDERFLOW) break;  // the rest of the record has not come
                    if (r.getStatus() == SSLEngineResult.Status.BUFFER_OVERFLOW) {
                        plainIn = ByteBuffer.allocate(Math.max(2 * app.capacity(),
                                                               engine.getSession().getApplicationBufferSize()));
                        continue;
                    }
                    if (r.getStatus() == SSLEngineResult.Status.CLOSED) {
                        inboundDone = true;
                        break;
                    }
                    if (r.bytesConsumed() == 0 && r.bytesProduced() == 0 && engine.getHandshakeStatus() == hs) break;
                }
            } catch (SSLException e) {
                sendAlert();
                throw e;
            }
            if (net.hasRemaining()) {
                in = new byte[net.remaining()];
                net.get(in);
            }
            if (got == 0 && (n < 0 || inboundDone)) return -1;
            return got;
        }

        /**
         * Encrypts srcs and writes what the socket takes: true once all of
         * srcs is encrypted and sent, false when the socket is full (or the
         * engine waits for its tasks or for the client).
         */
        boolean write(ByteBuffer[] srcs) throws IOException {
            if (engine == null) throw new IOException("no TLS session to write to");
            if (tasksRunning || !flush()) return false;
            while (true) {
                HandshakeStatus hs = engine.getHandshakeStatus();
                if (hs == HandshakeStatus.NEED_TASK) {
                    runTasks();
                    return false;
                }
                if (hs == HandshakeStatus.NEED_UNWRAP || hs == HandshakeStatus.NEED_UNWRAP_AGAIN) {
                    // The client sent a handshake message after the request
                    // (a key update): read it before writing on.
                    ByteBuffer discard = ByteBuffer.allocate(1024);
                    if (read(discard) < 0) throw new IOException("the client closed its TLS session");
                    if (engine.getHandshakeStatus() == hs) return false;
                    continue;
                }
                boolean more = false;
                for (ByteBuffer b : srcs) more |= b.hasRemaining();
                if (!more && hs != HandshakeStatus.NEED_WRAP) return true;
                int moved = wrap(srcs);
                if (moved < 0) return false;
                if (moved == 0) throw new IOException("the TLS session takes no more (" + hs + ")");
            }
        }

        /** The selector's interest for this session, given what its caller waits for (OP_READ or OP_WRITE). */
        int interest(int wanted) {
            if (engine == null) return wanted;
            if (tasksRunning) return 0;
            if (outFrom < out.length) return SelectionKey.OP_WRITE;
            HandshakeStatus hs = engine.getHandshakeStatus();
            if (hs == HandshakeStatus.NEED_UNWRAP) return SelectionKey.OP_READ;
            if (hs == HandshakeStatus.NEED_WRAP) return SelectionKey.OP_WRITE;
            return wanted;
        }

        /** Whether the engine's tasks are running: the connection waits for this server, not for its client. */
        boolean busy() { return tasksRunning; }

        /** The engine's tasks have run: read and write go on (on the I/O thread, before either is called). */
        void resumed() { tasksRunning = false; }

        /** Ends the session with a close_notify, as far as the socket takes it at once. */
        void closeOutbound() {
            if (engine == null || tasksRunning) return;
            try {
                engine.closeOutbound();
                if (flush()) wrap(NOTHING);
            } catch (IOException | RuntimeException e) {
                // the connection is closed next, notified or not
            }
        }

        private void runTasks() throws IOException {
            List<Runnable> list = new ArrayList<>();
            for (Runnable t; (t = engine.getDelegatedTask()) != null;) list.add(t);
            tasksRunning = true;
            try {
                tasks.execute(() -> {
                    try {
                        for (Runnable t : list) t.run();
                    } finally {
                        resume.run();
                    }
                });
            } catch (RejectedExecutionException e) {
                throw new IOException("the endpoint is closing");
            }
        }

        /**
         * Wraps what srcs hold (or what the handshake needs) into one record
         * and writes it: -1 when the socket did not take all of it (the rest
         * is kept), else the bytes taken from srcs and made, 0 for none.
         */
        private int wrap(ByteBuffer[] srcs) throws IOException {
            while (true) {
                ByteBuffer net = netOut;
                net.clear();
                SSLEngineResult r = engine.wrap(srcs, net);
                if (r.getStatus() == SSLEngineResult.Status.BUFFER_OVERFLOW) {
                    netOut = ByteBuffer.allocateDirect(Math.max(2 * net.capacity(), engine.getSession().getPacketBufferSize()));
                    continue;
                }
                net.flip();
                while (net.hasRemaining())
                    if (channel.write(net) == 0) break;
                if (net.hasRemaining()) {
                    out = new byte[net.remaining()];
                    outFrom = 0;
                    net.get(out);
                    return -1;
                }
                return r.bytesConsumed() + r.bytesProduced();
            }
        }

        /** Writes the ciphertext the socket did not take before: true when none is left. */
        private boolean flush() throws IOException {
            if (outFrom >= out.length) return true;
            ByteBuffer b = ByteBuffer.wrap(out, outFrom, out.length - outFrom);
            while (b.hasRemaining())
                if (channel.write(b) == 0) break;
            outFrom = b.position();
            if (outFrom < out.length) return false;
            out = new byte[0];
            outFrom = 0;
            return true;
        }

        /** After a failed handshake: the engine's alert, so that the client hears why. */
        private void sendAlert() {
            try {
                engine.closeOutbound();
                if (flush()) wrap(NOTHING);
            } catch (IOException | RuntimeException e) {
                // the connection is closed all the same
            }
        }

        private int takePlain(ByteBuffer dst) {
            if (plain.length == 0) return 0;
            int n = Math.min(plain.length, dst.remaining());
            dst.put(plain, 0, n);
            plain = Arrays.copyOfRange(plain, n, plain.length);
            return n;
        }

        /** Copies app into dst; what does not fit is kept for the next read. */
        private int keepPlain(ByteBuffer app, ByteBuffer dst) {
            int n = Math.min(app.remaining(), dst.remaining());
            ByteBuffer part = app.duplicate();
            part.limit(part.position() + n);
            dst.put(part);
            app.position(app.position() + n);
            if (app.hasRemaining()) {
                byte[] more = new byte[plain.length + app.remaining()];
                System.arraycopy(plain, 0, more, 0, plain.length);
                app.get(more, plain.length, app.remaining());
                plain = more;
            }
            return n;
        }

        /** Answers a plain HTTP request with a 400 that says to use https://, as far as the socket takes it. */
        private void answerPlainHttp() {
            try {
                ByteBuffer discard = netIn;
                for (int dropped = 0; dropped < 65536;) {
                    discard.clear();
                    int n = channel.read(discard);
                    if (n <= 0) break;
                    dropped += n;
                }
                channel.write(ByteBuffer.wrap(PLAIN_HTTP_ANSWER));
            } catch (IOException | RuntimeException e) {
                // the client is gone: nothing to tell
            }
        }
    }
}
