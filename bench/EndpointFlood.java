import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Collections;
import java.util.Comparator;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicLong;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;

/**
 * The host's endpoint under a connection flood, in a process of its own as
 * an operator runs it.
 *
 * SERVER is "launcher" (java -XmxHEAP -jar VorelAgentHost.jar --metrics
 * 127.0.0.1:0 on the sample resources, a sample a second), "launcher-tls"
 * (the same with --web-config: HTTPS with an EC P-256 certificate that
 * openssl makes, and basic auth with a bcrypt hash of cost 10), or "jdk"
 * (bench/JdkEndpoint.java: the same agent and monitor, /metrics served by
 * the JDK's com.sun.net.httpserver). Every connection goes to 127.0.0.1.
 * With launcher-tls every scrape and fast client makes a full handshake
 * (no session is resumed) and sends the password; half the slow clients
 * send a ClientHello a byte every 2 s, the other half finish the handshake
 * and then send their head a byte (a record) every 2 s.
 *
 * 1. Scrapes: one GET /metrics every 500 ms, quiet for 5 s, then for
 *    SECONDS while SLOW connections each send one byte of a request head
 *    every 2 s (a head that never ends; a connection the server closes is
 *    opened again) and FAST clients fetch /metrics back to back. Prints the
 *    scrape latency (connect to the last byte; a scrape that fails or
 *    is not a 200 counts as 10 s) as median and maximum, the scrapes
 *    that failed or took more than 1 s, and what the fast clients got.
 * 2. Heap: the server's heap in use (jstat) at its peak during the flood,
 *    and after the flood once a full collection has run (jcmd GC.run, then
 *    GC.heap_info), against -XmxHEAP; its resident size and thread count.
 * 3. A descriptor limit: the server started again under prlimit
 *    --nofile=FDLIMIT, 200 clients that each open a connection, send
 *    nothing and open another when the server closes theirs; after 2 s the
 *    CPU time of its accept thread ("vatix-http-acce", or the JDK's
 *    "HTTP-Dispatcher") over 5 s from /proc/PID/task/TID/stat, with a
 *    scrape every 500 ms meanwhile; then the clients let go and the time
 *    until a scrape is answered again.
 *
 * Ends with "ok" when the scrapes held (maximum at most 1 s, none failed;
 * for launcher-tls at most 5 s, the endpoint's own deadline for a handshake
 * and head: with every fast client making a full handshake back to back the
 * endpoint is bound by the handshakes' CPU, and a scrape waits its turn),
 * the accept thread stayed below 10 % of a core and the heap after the
 * flood below half of -Xmx; "MISSED" (exit status 1) otherwise.
 *
 *   java bench/EndpointFlood.java JAR LIBRARY REPO SERVER [SECONDS] [SLOW] [FAST] [HEAP] [FDLIMIT]
 */
public class EndpointFlood {
    static String jar, library;
    static Path repo, tree;
    static String server, heap;
    static boolean tls;
    static javax.net.ssl.SSLContext client;

    public static void main(String[] args) throws Exception {
        jar = args[0];
        library = args[1];
        repo = Paths.get(args[2]).toAbsolutePath();
        server = args[3];
        int seconds = args.length > 4 ? Integer.parseInt(args[4]) : 30;
        int slow = args.length > 5 ? Integer.parseInt(args[5]) : 300;
        int fast = args.length > 6 ? Integer.parseInt(args[6]) : 500;
        heap = args.length > 7 ? args[7] : "64m";
        int fdLimit = args.length > 8 ? Integer.parseInt(args[8]) : 70;
        if (!server.equals("launcher") && !server.equals("launcher-tls") && !server.equals("jdk"))
            throw new IllegalArgumentException("SERVER: launcher, launcher-tls or jdk");
        tls = server.equals("launcher-tls");

        tree = Files.createTempDirectory("vatix-endpoint-flood-");
        boolean ok;
        try {
            for (String d : new String[] {"work", "log", "tempdata", "data"}) Files.createDirectories(tree.resolve(d));
            Files.write(tree.resolve("data/AutoConfig.ini"),
                        "../data/ archive.dat ../data/scratchpad.txt analysis.log ../data/res.txt 1000 1 24 10 0 0\n"
                            .getBytes(StandardCharsets.US_ASCII));
            Files.copy(repo.resolve("samples/res.txt"), tree.resolve("data/res.txt"));
            if (tls) makeWebConfig();
            System.out.printf(Locale.ROOT, "%s: -Xmx%s, %d s of %d slow and %d fast clients beside a scrape every 500 ms%n",
                              server, heap, seconds, slow, fast);
            ok = flood(seconds, slow, fast);
            ok &= descriptorLimit(fdLimit);
        } finally {
            try (Stream<Path> all = Files.walk(tree)) {
                all.sorted(Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
            }
        }
        System.out.println(server + ": " + (ok ? "ok" : "MISSED"));
        System.exit(ok ? 0 : 1);
    }

    // ---- the server under test ----

    static final class Server implements AutoCloseable {
        final Process process;
        final int port;

        final Path out;

        Server(List<String> prefix) throws Exception {
            List<String> cmd = new ArrayList<>(prefix);
            String java = Paths.get(System.getProperty("java.home"), "bin", "java").toString();
            cmd.add(java);
            cmd.add("-Xmx" + heap);
            if (server.equals("launcher")) {
                cmd.addAll(List.of("-jar", jar, "--library", library, "--metrics", "127.0.0.1:0", "../data/AutoConfig.ini"));
            } else if (tls) {
                cmd.addAll(List.of("-jar", jar, "--library", library, "--metrics", "127.0.0.1:0", "--web-config",
                                   tree.resolve("tls/web.yml").toString(), "../data/AutoConfig.ini"));
            } else {
                cmd.addAll(List.of("-Dsun.net.httpserver.maxReqTime=5", "-Dsun.net.httpserver.maxRspTime=15", "-cp", jar,
                                   repo.resolve("bench/JdkEndpoint.java").toString(), library, "../data/AutoConfig.ini"));
            }
            out = tree.resolve("server-" + System.nanoTime() + ".out");
            process = new ProcessBuilder(cmd).directory(tree.resolve("work").toFile()).redirectErrorStream(true)
                          .redirectOutput(out.toFile()).start();
            Pattern serving = Pattern.compile("metrics: serving https?://127\\.0\\.0\\.1:(\\d+)/metrics");
            long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(60);
            int found = -1;
            while (found < 0) {
                Matcher m = serving.matcher(new String(Files.readAllBytes(out), StandardCharsets.UTF_8));
                if (m.find()) found = Integer.parseInt(m.group(1));
                else if (!process.isAlive() || System.nanoTime() > deadline)
                    throw new IllegalStateException("the server did not start:\n" + new String(Files.readAllBytes(out), StandardCharsets.UTF_8));
                else Thread.sleep(50);
            }
            port = found;
            // Started: the agent has read its files and entered its cycle.
            Path log = tree.resolve("log/VorelAgent.log");
            while (!agentUp(port) || !Files.exists(log)
                   || !new String(Files.readAllBytes(log), StandardCharsets.ISO_8859_1).contains("Before setInitialEventStates()")) {
                if (System.nanoTime() > deadline) throw new IllegalStateException("the agent did not start its cycle");
                Thread.sleep(100);
            }
        }

        long pid() { return process.pid(); }

        @Override
        public void close() throws InterruptedException {
            process.destroy();
            if (!process.waitFor(30, TimeUnit.SECONDS)) process.destroyForcibly().waitFor();
        }
    }

    static byte[] SCRAPE = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: bench\r\n\r\n".getBytes(StandardCharsets.US_ASCII);
    static final String PASSWORD = "flood-" + Long.toHexString(new java.security.SecureRandom().nextLong());

    /**
     * For launcher-tls: a CA and a server certificate for 127.0.0.1 made
     * with openssl, the web configuration with a user of a bcrypt hash of
     * cost 10, the client context that trusts the CA, and the scrape with
     * the user's password.
     */
    static void makeWebConfig() throws Exception {
        Path d = Files.createDirectories(tree.resolve("tls"));
        openssl(d, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
                "-keyout", "ca.key", "-out", "ca.crt", "-subj", "/CN=flood CA");
        openssl(d, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "server.key",
                "-out", "server.csr", "-subj", "/CN=127.0.0.1");
        Files.write(d.resolve("server.ext"), "subjectAltName=IP:127.0.0.1\n".getBytes(StandardCharsets.US_ASCII));
        openssl(d, "x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial", "-days", "2",
                "-out", "server.crt", "-extfile", "server.ext");
        byte[] salt = new byte[16];
        new java.security.SecureRandom().nextBytes(salt);
        String hash = org.bouncycastle.crypto.generators.OpenBSDBCrypt.generate("2y", PASSWORD.getBytes(StandardCharsets.UTF_8),
                                                                                salt, 10);
        Files.write(d.resolve("web.yml"), ("tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                                           + "basic_auth_users:\n  prometheus: " + hash + "\n").getBytes(StandardCharsets.UTF_8));
        java.security.KeyStore trust = java.security.KeyStore.getInstance("PKCS12");
        trust.load(null, null);
        try (InputStream in = Files.newInputStream(d.resolve("ca.crt"))) {
            trust.setCertificateEntry("ca", java.security.cert.CertificateFactory.getInstance("X.509").generateCertificate(in));
        }
        javax.net.ssl.TrustManagerFactory tmf = javax.net.ssl.TrustManagerFactory.getInstance("PKIX");
        tmf.init(trust);
        client = javax.net.ssl.SSLContext.getInstance("TLS");
        client.init(null, tmf.getTrustManagers(), null);
        // No session is resumed: every connection makes a full handshake.
        client.getClientSessionContext().setSessionCacheSize(1);
        client.getClientSessionContext().setSessionTimeout(1);
        String auth = java.util.Base64.getEncoder().encodeToString(("prometheus:" + PASSWORD).getBytes(StandardCharsets.UTF_8));
        SCRAPE = ("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: bench\r\nAuthorization: Basic " + auth + "\r\n\r\n")
                     .getBytes(StandardCharsets.US_ASCII);
    }

    static void openssl(Path dir, String... args) throws Exception {
        List<String> cmd = new ArrayList<>(List.of("openssl"));
        cmd.addAll(List.of(args));
        Process p = new ProcessBuilder(cmd).directory(dir.toFile()).redirectErrorStream(true).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        if (!p.waitFor(60, TimeUnit.SECONDS) || p.exitValue() != 0) throw new IllegalStateException("openssl: " + out);
    }

    /** A connection to the server: over TLS (handshake done) for launcher-tls. */
    static Socket connect(int port, int timeoutMillis) throws IOException {
        Socket s = new Socket();
        try {
            s.connect(new InetSocketAddress("127.0.0.1", port), timeoutMillis);
            s.setSoTimeout(10000);
            if (!tls) return s;
            // As Prometheus' and curl's: without it the client's Finished
            // and request, two small writes, wait for the server's delayed
            // ACK in between (40 ms).
            s.setTcpNoDelay(true);
            javax.net.ssl.SSLSocket t = (javax.net.ssl.SSLSocket) client.getSocketFactory().createSocket(s, "127.0.0.1", port, true);
            t.setSoTimeout(10000);
            t.startHandshake();
            return t;
        } catch (IOException | RuntimeException e) {
            s.close();
            throw e;
        }
    }

    /** One GET /metrics on a new connection: the time to its last byte in nanoseconds, or -1 when it was not a 200. */
    static long scrape(int port) {
        long t0 = System.nanoTime();
        try (Socket s = connect(port, 10000)) {
            s.getOutputStream().write(SCRAPE);
            byte[] answer = s.getInputStream().readAllBytes();
            if (answer.length < 12 || !new String(answer, 0, 12, StandardCharsets.US_ASCII).equals("HTTP/1.1 200")) return -1;
            return System.nanoTime() - t0;
        } catch (IOException e) {
            return -1;
        }
    }

    /** A scrape answers that the agent runs (it has read its configuration and declarations). */
    static boolean agentUp(int port) {
        try (Socket s = connect(port, 10000)) {
            s.getOutputStream().write(SCRAPE);
            return new String(s.getInputStream().readAllBytes(), StandardCharsets.UTF_8).contains("\nvatix_up 1\n");
        } catch (IOException e) {
            return false;
        }
    }

    // ---- 1 and 2: the flood ----

    static boolean flood(int seconds, int slowCount, int fastCount) throws Exception {
        try (Server s = new Server(List.of())) {
            List<Long> quiet = new ArrayList<>();
            for (int i = 0; i < 10; i++) {
                quiet.add(scrape(s.port));
                Thread.sleep(500);
            }
            AtomicBoolean running = new AtomicBoolean(true);
            AtomicLong fastOk = new AtomicLong(), fastBusy = new AtomicLong(), fastOther = new AtomicLong(),
                       fastFailed = new AtomicLong(), slowOpened = new AtomicLong();
            List<Thread> threads = new ArrayList<>();
            for (int i = 0; i < slowCount; i++) {
                long offset = 2000L * i / slowCount;
                boolean inHandshake = i % 2 == 0;
                threads.add(new Thread(() -> slowClient(s.port, offset, inHandshake, running, slowOpened), "slow"));
            }
            for (int i = 0; i < fastCount; i++) {
                threads.add(new Thread(() -> {
                    while (running.get()) {
                        try (Socket c = connect(s.port, 10000)) {
                            c.getOutputStream().write(SCRAPE);
                            byte[] a = c.getInputStream().readAllBytes();
                            String status = a.length >= 12 ? new String(a, 9, 3, StandardCharsets.US_ASCII) : "";
                            (status.equals("200") ? fastOk : status.equals("503") ? fastBusy : fastOther).incrementAndGet();
                        } catch (IOException e) {
                            fastFailed.incrementAndGet();
                        }
                    }
                }, "fast"));
            }
            HeapWatch watch = new HeapWatch(s.pid());
            for (Thread t : threads) t.start();
            Thread.sleep(2000);  // every slow connection open and sending
            List<Long> loaded = new ArrayList<>();
            long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(seconds);
            while (System.nanoTime() < end) {
                long t0 = System.nanoTime();
                loaded.add(scrape(s.port));
                long left = 500 - TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - t0);
                if (left > 0) Thread.sleep(left);
            }
            running.set(false);
            for (Thread t : threads) t.join(30000);
            long peakKb = watch.stop();
            Thread.sleep(2000);
            long after = scrape(s.port);

            System.out.printf(Locale.ROOT, "  scrape latency quiet:       %s%n", summary(quiet));
            System.out.printf(Locale.ROOT, "  scrape latency under flood: %s%n", summary(loaded));
            System.out.printf(Locale.ROOT, "  fast clients: %d answered 200, %d 503, %d other, %d failed (%.0f a second); slow connections opened: %d%n",
                              fastOk.get(), fastBusy.get(), fastOther.get(), fastFailed.get(), fastOk.get() / (double) seconds,
                              slowOpened.get());
            run(List.of("jcmd", Long.toString(s.pid()), "GC.run"));
            long afterKb = heapUsedKb(run(List.of("jcmd", Long.toString(s.pid()), "GC.heap_info")));
            long maxKb = parseSize(heap) / 1024;
            System.out.printf(Locale.ROOT, "  heap in use: peak %.1f MB during the flood, %.1f MB after it and a full collection, of -Xmx%s; resident %.0f MB, %d threads%n",
                              peakKb / 1024.0, afterKb / 1024.0, heap, status(s.pid(), "VmRSS") / 1024.0, status(s.pid(), "Threads"));
            System.out.println("  after the flood: " + (after >= 0 ? "scrape answered" : "scrape FAILED"));
            long worst = Collections.max(loaded);
            return after >= 0 && worst >= 0 && worst <= TimeUnit.SECONDS.toNanos(tls ? 5 : 1) && !loaded.contains(-1L)
                   && afterKb >= 0 && afterKb < maxKb / 2;
        }
    }

    /**
     * One slow client: a connection that sends one byte of a head that never
     * ends every 2 s, from a moment spread over the first 2 s; opened again
     * when the server closes it. With TLS, inHandshake sends the bytes of a
     * ClientHello instead (and then more of them), else the handshake is
     * made at once and the head's bytes follow, a record each.
     */
    static void slowClient(int port, long offsetMillis, boolean inHandshake, AtomicBoolean running, AtomicLong opened) {
        byte[] head = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ".getBytes(StandardCharsets.US_ASCII);
        if (tls && inHandshake) head = clientHello(port);
        Socket socket = null;
        int sent = 0;
        try {
            Thread.sleep(offsetMillis);
            while (running.get()) {
                try {
                    if (socket == null) {
                        if (tls && !inHandshake) {
                            socket = connect(port, 10000);
                        } else {
                            socket = new Socket();
                            socket.connect(new InetSocketAddress("127.0.0.1", port), 10000);
                        }
                        sent = 0;
                        opened.incrementAndGet();
                    }
                    socket.getOutputStream().write(sent < head.length ? head[sent] : head[head.length - 1]);
                    sent++;
                } catch (IOException e) {
                    closeQuietly(socket);
                    socket = null;
                    continue;
                }
                Thread.sleep(2000);
            }
        } catch (InterruptedException e) {
            // stopped
        } finally {
            closeQuietly(socket);
        }
    }

    /** The bytes of a ClientHello to 127.0.0.1:port. */
    static byte[] clientHello(int port) {
        try {
            javax.net.ssl.SSLEngine e = client.createSSLEngine("127.0.0.1", port);
            e.setUseClientMode(true);
            e.beginHandshake();
            java.nio.ByteBuffer out = java.nio.ByteBuffer.allocate(e.getSession().getPacketBufferSize());
            e.wrap(java.nio.ByteBuffer.allocate(0), out);
            return java.util.Arrays.copyOf(out.array(), out.position());
        } catch (IOException ex) {
            throw new IllegalStateException(ex);
        }
    }

    // ---- 3: a descriptor limit ----

    static boolean descriptorLimit(int limit) throws Exception {
        try (Server s = new Server(List.of("prlimit", "--nofile=" + limit + ":" + limit))) {
            AtomicBoolean holding = new AtomicBoolean(true);
            AtomicLong held = new AtomicLong();
            List<Thread> holders = new ArrayList<>();
            for (int i = 0; i < HOLDERS; i++) {
                Thread t = new Thread(() -> holder(s.port, holding, held), "holder");
                t.start();
                holders.add(t);
            }
            Thread.sleep(2000);
            if (!s.process.isAlive())
                throw new IllegalStateException("the server ended:\n" + new String(Files.readAllBytes(s.out), StandardCharsets.UTF_8));
            long tid = thread(s.pid(), new String[] {"vatix-http-acce", "HTTP-Dispatcher"});
            long hz = 100;
            long a0 = ticks(s.pid(), tid), p0 = ticks(s.pid(), -1);
            long t0 = System.nanoTime();
            List<Long> scrapes = new ArrayList<>();
            int most = 0;
            while (System.nanoTime() - t0 < TimeUnit.SECONDS.toNanos(5)) {
                long t1 = System.nanoTime();
                scrapes.add(scrape(s.port));
                most = Math.max(most, descriptors(s.pid()));
                long left = 500 - TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - t1);
                if (left > 0) Thread.sleep(left);
            }
            long a1 = ticks(s.pid(), tid), p1 = ticks(s.pid(), -1);
            double wall = (System.nanoTime() - t0) / 1e9;
            holding.set(false);
            for (Thread t : holders) t.join(10000);
            long released = System.nanoTime();
            long answered = -1;
            while (System.nanoTime() - released < TimeUnit.SECONDS.toNanos(30)) {
                if (scrape(s.port) >= 0) {
                    answered = System.nanoTime() - released;
                    break;
                }
                Thread.sleep(100);
            }
            double acceptShare = (a1 - a0) / (double) hz / wall;
            System.out.printf(Locale.ROOT, "  descriptor limit %d, %d clients holding connections (%d opened): accept thread %.1f %% of a core, the whole process %.1f %%, at most %d descriptors open%n",
                              limit, HOLDERS, held.get(), 100 * acceptShare, 100 * (p1 - p0) / (double) hz / wall, most);
            System.out.println("  scrapes meanwhile: " + summary(scrapes));
            System.out.println("  after they let go: " + (answered >= 0 ? String.format(Locale.ROOT, "a scrape answered after %.1f s", answered / 1e9)
                                                                          : "no scrape answered within 30 s"));
            return tid > 0 && acceptShare < 0.10 && answered >= 0;
        }
    }

    static final int HOLDERS = 200;

    /** A client that opens a connection, sends nothing and holds it; opens another when the server closes it. */
    static void holder(int port, AtomicBoolean running, AtomicLong opened) {
        while (running.get()) {
            try (Socket c = new Socket()) {
                c.connect(new InetSocketAddress("127.0.0.1", port), 1000);
                opened.incrementAndGet();
                c.setSoTimeout(200);
                InputStream in = c.getInputStream();
                while (running.get()) {
                    try {
                        if (in.read() < 0) break;
                    } catch (java.net.SocketTimeoutException e) {
                        // still held
                    }
                }
            } catch (IOException e) {
                try {
                    Thread.sleep(100);
                } catch (InterruptedException ie) {
                    return;
                }
            }
        }
    }

    /** The thread of pid whose name is one of names, or -1. */
    static long thread(long pid, String[] names) throws IOException {
        try (Stream<Path> tasks = Files.list(Paths.get("/proc/" + pid + "/task"))) {
            for (Path t : (Iterable<Path>) tasks::iterator) {
                String comm = new String(Files.readAllBytes(t.resolve("comm")), StandardCharsets.UTF_8).trim();
                for (String n : names)
                    if (comm.equals(n)) return Long.parseLong(t.getFileName().toString());
            }
        }
        return -1;
    }

    /** User and system clock ticks of a thread of pid (tid -1: the whole process). */
    static long ticks(long pid, long tid) throws IOException {
        Path stat = tid < 0 ? Paths.get("/proc/" + pid + "/stat") : Paths.get("/proc/" + pid + "/task/" + tid + "/stat");
        String text = new String(Files.readAllBytes(stat), StandardCharsets.UTF_8);
        String[] f = text.substring(text.lastIndexOf(')') + 2).split(" ");
        return Long.parseLong(f[11]) + Long.parseLong(f[12]);
    }

    static int descriptors(long pid) {
        String[] fds = Paths.get("/proc/" + pid + "/fd").toFile().list();
        return fds == null ? -1 : fds.length;
    }

    // ---- heap ----

    /** Samples the heap in use of pid with jstat once a second; stop() gives the peak in KB. */
    static final class HeapWatch {
        final Process jstat;
        final Thread reader;
        volatile long peakKb = -1;

        HeapWatch(long pid) throws IOException {
            jstat = new ProcessBuilder("jstat", "-gc", Long.toString(pid), "1000").redirectErrorStream(true).start();
            reader = new Thread(() -> {
                try (java.io.BufferedReader r = new java.io.BufferedReader(new java.io.InputStreamReader(jstat.getInputStream()))) {
                    List<String> columns = null;
                    for (String line; (line = r.readLine()) != null;) {
                        List<String> f = List.of(line.trim().split("\\s+"));
                        if (f.contains("EU")) {
                            columns = f;
                            continue;
                        }
                        if (columns == null || f.size() != columns.size()) continue;
                        double used = 0;
                        for (String c : new String[] {"S0U", "S1U", "EU", "OU"}) used += Double.parseDouble(f.get(columns.indexOf(c)));
                        peakKb = Math.max(peakKb, (long) used);
                    }
                } catch (IOException | NumberFormatException e) {
                    // jstat ended
                }
            });
            reader.start();
        }

        long stop() throws InterruptedException {
            jstat.destroy();
            reader.join(5000);
            return peakKb;
        }
    }

    /** "used NNNK" of jcmd GC.heap_info's first heap line, in KB; -1 when absent. */
    static long heapUsedKb(String info) {
        Matcher m = Pattern.compile("used (\\d+)K").matcher(info);
        return m.find() ? Long.parseLong(m.group(1)) : -1;
    }

    static long parseSize(String s) {
        char unit = Character.toLowerCase(s.charAt(s.length() - 1));
        long n = Long.parseLong(Character.isDigit(unit) ? s : s.substring(0, s.length() - 1));
        switch (unit) {
            case 'k': return n << 10;
            case 'm': return n << 20;
            case 'g': return n << 30;
            default: return n;
        }
    }

    /** A figure of /proc/PID/status (kB for sizes), or -1. */
    static long status(long pid, String key) throws IOException {
        for (String line : Files.readAllLines(Paths.get("/proc/" + pid + "/status")))
            if (line.startsWith(key + ":")) return Long.parseLong(line.substring(key.length() + 1).trim().split("\\s+")[0]);
        return -1;
    }

    static String run(List<String> cmd) throws Exception {
        Process p = new ProcessBuilder(cmd).redirectErrorStream(true).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        p.waitFor(60, TimeUnit.SECONDS);
        return out;
    }

    // ---- figures ----

    /** "median M ms, maximum X ms, F failed, S over 1 s, of N"; a failure counts as 10 s. */
    static String summary(List<Long> latencies) {
        List<Long> l = new ArrayList<>();
        int failed = 0, over = 0;
        for (long x : latencies) {
            if (x < 0) failed++;
            long v = x < 0 ? TimeUnit.SECONDS.toNanos(10) : x;
            if (v > TimeUnit.SECONDS.toNanos(1)) over++;
            l.add(v);
        }
        Collections.sort(l);
        return String.format(Locale.ROOT, "median %.1f ms, maximum %.1f ms; %d failed, %d over 1 s, of %d", l.get(l.size() / 2) / 1e6,
                             l.get(l.size() - 1) / 1e6, failed, over, l.size());
    }

    static void closeQuietly(Socket s) {
        if (s == null) return;
        try {
            s.close();
        } catch (IOException ignored) {
            // nothing to do
        }
    }
}
