package vatix.jvmtest;

import com.norq.sysmgt.tesk.VorelAgent.http.StatusServer;
import com.norq.sysmgt.tesk.VorelAgent.http.WebConfig;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.nio.ByteBuffer;
import java.nio.channels.SocketChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.security.SecureRandom;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Base64;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.function.Predicate;
import javax.net.ssl.SSLContext;
import javax.net.ssl.SSLEngine;
import javax.net.ssl.SSLSocket;
import org.bouncycastle.crypto.generators.OpenBSDBCrypt;

/**
 * The endpoint's TLS and basic authentication from the exporters' web
 * configuration file (--web-config): what the file may say and what is
 * refused at start-up, HTTPS on the non-blocking endpoint with clients that
 * stall in their handshake, the basic-auth check of the Authorization
 * header, and the launcher scraped by the real Prometheus over HTTPS with a
 * client certificate and a password. Certificates come from openssl, made
 * when the case starts ({@link Pki}).
 */
public class WebConfigTest extends JvmTest {
    /** A bcrypt hash of password at the given cost. */
    static String bcrypt(String password, int cost) {
        byte[] salt = new byte[16];
        new SecureRandom().nextBytes(salt);
        return OpenBSDBCrypt.generate("2y", password.getBytes(StandardCharsets.UTF_8), salt, cost);
    }

    /** The web configuration text in dir/name; returns its path. */
    static Path config(Path dir, String name, String yaml) throws IOException {
        Path p = dir.resolve(name);
        Files.write(p, yaml.getBytes(StandardCharsets.UTF_8));
        return p;
    }

    /** One HTTPS exchange on a raw TLS socket: the whole answer as text. */
    static String httpsExchange(SSLContext client, int port, String request) throws IOException {
        try (SSLSocket s = (SSLSocket) client.getSocketFactory().createSocket("127.0.0.1", port)) {
            s.setSoTimeout(20000);
            s.getOutputStream().write(request.getBytes(StandardCharsets.ISO_8859_1));
            s.getOutputStream().flush();
            return new String(s.getInputStream().readAllBytes(), StandardCharsets.ISO_8859_1);
        }
    }

    static String basic(String user, String password) {
        return "Basic " + Base64.getEncoder().encodeToString((user + ":" + password).getBytes(StandardCharsets.UTF_8));
    }

    // ---- the file ----

    /** What the file may hold, and the one-line reason for each thing refused. */
    public void checksTheFileAtStartUp() throws Exception {
        Pki pki = new Pki(root.resolve("pki"));
        Path d = pki.dir;
        // Keys in the other formats openssl writes, and keys that do not fit.
        Pki.openssl(d, "genrsa", "-traditional", "-out", "rsa.key", "2048");
        Pki.openssl(d, "req", "-x509", "-key", "rsa.key", "-out", "rsa.crt", "-days", "2", "-subj", "/CN=127.0.0.1");
        Pki.openssl(d, "ecparam", "-name", "prime256v1", "-genkey", "-out", "sec1.key");
        Pki.openssl(d, "req", "-x509", "-key", "sec1.key", "-out", "sec1.crt", "-days", "2", "-subj", "/CN=127.0.0.1");
        Pki.openssl(d, "pkey", "-in", "server.key", "-aes256", "-passout", "pass:x", "-out", "encrypted.key");
        Pki.openssl(d, "x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
                    "-days", "-1", "-out", "expired.crt");
        Files.write(d.resolve("both.pem"), (Files.readString(pki.server) + Files.readString(pki.serverKey))
                                               .getBytes(StandardCharsets.US_ASCII));
        Files.writeString(d.resolve("garbage.key"), "not a key\n");
        Files.createDirectories(d.resolve("adir"));
        String hash = bcrypt("right", 4);
        String tls = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n";

        Predicate<WebConfig> plain = w -> !w.tls() && !w.authenticates();
        Predicate<WebConfig> https = w -> w.tls() && !w.authenticates() && !w.requiresClientCertificates()
                                          && w.warnings().isEmpty();
        Object[][] cases = {
            // what, the file, null and what must hold of it when it is accepted, or what its refusal says
            {"an empty file: plain HTTP", "", plain},
            {"comments only", "# nothing yet\n", plain},
            {"TLS and users", tls + "basic_auth_users:\n  alice: " + hash + "\n",
             (Predicate<WebConfig>) w -> w.tls() && w.authenticates()},
            {"users without TLS", "basic_auth_users:\n  alice: '" + hash + "'\n",
             (Predicate<WebConfig>) w -> !w.tls() && w.authenticates()},
            {"an empty user list asks for nobody", tls + "basic_auth_users:\n", https},
            {"absolute paths", "tls_server_config:\n  cert_file: " + pki.server + "\n  key_file: " + pki.serverKey + "\n",
             https},
            {"a PKCS#1 RSA key", "tls_server_config:\n  cert_file: rsa.crt\n  key_file: rsa.key\n", https},
            {"a SEC1 EC key after its parameters", "tls_server_config:\n  cert_file: sec1.crt\n  key_file: sec1.key\n",
             https},
            {"certificate and key in one file", "tls_server_config:\n  cert_file: both.pem\n  key_file: both.pem\n", https},
            {"client certificates required", tls + "  client_ca_file: ca.crt\n  client_auth_type: RequireAndVerifyClientCert\n",
             (Predicate<WebConfig>) w -> w.requiresClientCertificates()},
            {"client certificates verified if given", tls + "  client_ca_file: ca.crt\n  client_auth_type: VerifyClientCertIfGiven\n",
             (Predicate<WebConfig>) w -> w.tls() && !w.requiresClientCertificates()},
            {"a client CA that is not asked for is a warning", tls + "  client_ca_file: ca.crt\n",
             (Predicate<WebConfig>) w -> w.tls() && w.warnings().size() == 1
                                         && w.warnings().get(0).contains("client_ca_file")},
            {"TLS 1.3 only", tls + "  min_version: TLS13\n  max_version: TLS13\n", https},
            {"an expired certificate is a warning", "tls_server_config:\n  cert_file: expired.crt\n  key_file: server.key\n",
             (Predicate<WebConfig>) w -> w.tls() && w.warnings().size() == 1 && w.warnings().get(0).contains("expired on")},

            {"not YAML", "tls_server_config: [\n", "not YAML at line 2"},
            {"a field given twice", tls + "  key_file: server.key\n", "duplicate key key_file"},
            {"the file is a list", "- a\n", "the file is not a map of fields"},
            {"an unknown field", "tls_server_confg:\n  cert_file: x\n", "unknown field tls_server_confg"},
            {"an unknown TLS field", tls + "  certfile: x\n", "unknown field tls_server_config.certfile"},
            {"cipher_suites", tls + "  cipher_suites: [TLS_AES_128_GCM_SHA256]\n",
             "tls_server_config.cipher_suites is not supported"},
            {"client_allowed_sans", tls + "  client_allowed_sans: [prometheus]\n",
             "tls_server_config.client_allowed_sans is not supported"},
            {"http_server_config", "http_server_config:\n  http2: false\n", "http_server_config is not supported"},
            {"rate_limit", "rate_limit:\n  burst: 20\n", "rate_limit is not supported"},
            {"an unverified client certificate", tls + "  client_ca_file: ca.crt\n  client_auth_type: RequireAnyClientCert\n",
             "client_auth_type RequireAnyClientCert is not supported"},
            {"a certificate asked for and not checked", tls + "  client_auth_type: RequestClientCert\n",
             "client_auth_type RequestClientCert is not supported"},
            {"a client auth type of no kind", tls + "  client_auth_type: Sometimes\n", "client_auth_type Sometimes is not one of"},
            {"client certificates without a CA", tls + "  client_auth_type: RequireAndVerifyClientCert\n",
             "needs client_ca_file"},
            {"no key_file", "tls_server_config:\n  cert_file: server.crt\n", "needs both cert_file and key_file"},
            {"an empty tls_server_config", "tls_server_config:\n", "tls_server_config is not a map of fields"},
            {"a key_file that is not there", "tls_server_config:\n  cert_file: server.crt\n  key_file: gone.key\n",
             "cannot read key_file " + d.resolve("gone.key").toAbsolutePath() + ": no such file"},
            {"a key_file that is a directory", "tls_server_config:\n  cert_file: server.crt\n  key_file: adir\n",
             "not a regular file"},
            {"the key of another certificate", "tls_server_config:\n  cert_file: server.crt\n  key_file: client.key\n",
             "is not the key of the certificate"},
            {"an encrypted key", "tls_server_config:\n  cert_file: server.crt\n  key_file: encrypted.key\n", "is encrypted"},
            {"no key in key_file", "tls_server_config:\n  cert_file: server.crt\n  key_file: garbage.key\n",
             "holds no private key"},
            {"a certificate where the key should be", "tls_server_config:\n  cert_file: server.crt\n  key_file: ca.crt\n",
             "holds no private key"},
            {"a key where the certificate should be", "tls_server_config:\n  cert_file: server.key\n  key_file: server.key\n",
             "holds no certificate"},
            {"a password instead of its hash", "basic_auth_users:\n  alice: hunter2-in-the-clear\n",
             "the password of alice is not a bcrypt hash"},
            {"a hash of another kind", "basic_auth_users:\n  alice: '$2x$" + hash.substring(4) + "'\n", "not a bcrypt hash"},
            {"a hash of a bcrypt cost out of range", "basic_auth_users:\n  alice: '$2y$03" + hash.substring(6) + "'\n",
             "not a bcrypt hash"},
            {"users as a list", "basic_auth_users:\n  - alice\n", "basic_auth_users is not a map of fields"},
            {"a user name that is not text", "basic_auth_users:\n  123: '" + hash + "'\n", "the key 123 is not text"},
            {"a TLS version of no kind", tls + "  min_version: TLS14\n", "min_version TLS14 is not one of"},
            {"versions the wrong way round", tls + "  min_version: TLS13\n  max_version: TLS12\n", "no protocol from"},
        };
        List<String> failures = new ArrayList<>();
        for (Object[] c : cases) {
            Path file = config(d, "web.yml", (String) c[1]);
            String what = (String) c[0];
            try {
                WebConfig w = WebConfig.load(file);
                if (c[2] instanceof String) failures.add(what + ": accepted, expected a refusal with \"" + c[2] + "\"");
                else {
                    @SuppressWarnings("unchecked")
                    Predicate<WebConfig> p = (Predicate<WebConfig>) c[2];
                    if (!p.test(w)) failures.add(what + ": accepted, but not as expected (tls " + w.tls() + ", users "
                                                 + w.authenticates() + ", warnings " + w.warnings() + ")");
                }
            } catch (WebConfig.Invalid e) {
                String why = e.getMessage();
                if (!(c[2] instanceof String)) failures.add(what + ": refused: " + why);
                else if (!why.contains((String) c[2])) failures.add(what + ": refused with \"" + why + "\", expected \"" + c[2] + "\"");
                if (why.contains("\n")) failures.add(what + ": the reason is more than one line: " + why);
                if (why.contains("hunter2")) failures.add(what + ": the reason shows the password: " + why);
            }
        }
        check(failures.isEmpty(), failures.size() + " of " + cases.length + " cases:\n  " + String.join("\n  ", failures));
    }

    /** The sample web configuration, with a certificate beside it, passes promtool's check and the launcher's. */
    public void sampleIsAcceptedByPromtoolAndTheLauncher() throws Exception {
        Path sample = Paths.get(System.getenv("VATIX_SAMPLES"), "web-config.yml");
        Path dir = Files.createDirectories(root.resolve("etc"));
        Path copy = Files.copy(sample, dir.resolve("web-config.yml"), StandardCopyOption.REPLACE_EXISTING);
        Pki.openssl(dir, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
                    "-keyout", "agent.key", "-out", "agent.crt", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1");
        Object[] r = MetricsTest.run(List.of("promtool", "check", "web-config", copy.toString()), null, null);
        checkEquals(0, r[0], "promtool check web-config on the sample: " + r[1]);
        checkContains((String) r[1], "SUCCESS", "promtool's verdict");
        WebConfig w = WebConfig.load(copy);
        check(w.tls() && w.authenticates() && w.warnings().isEmpty(), "the launcher takes the sample: TLS and users");
    }

    // ---- the endpoint ----

    /**
     * HTTPS on the endpoint: answers of every size, plain HTTP told to use
     * https://, and clients that stall before or in their handshake hold
     * no worker: scrapes go on beside them, and they are closed by the
     * endpoint's own limits.
     */
    public void httpsHandshakesHoldNoWorkers() throws Exception {
        Pki pki = new Pki(root.resolve("pki"));
        WebConfig web = WebConfig.load(config(pki.dir, "web.yml", "tls_server_config:\n  cert_file: server.crt\n"
                                                                      + "  key_file: server.key\n"));
        SSLContext client = pki.clientContext(false);
        byte[] big = new byte[3 << 20];
        new java.util.Random(7).nextBytes(big);
        try (StatusServer server = StatusServer.start("127.0.0.1", 0, web)) {
            server.route("/metrics", r -> StatusServer.Response.text(200, "vatix_up 1\n"));
            server.route("/big", r -> new StatusServer.Response(200, "application/octet-stream", big));
            check(server.url().startsWith("https://127.0.0.1:"), "the URL says https: " + server.url());
            int port = server.port();

            String answer = httpsExchange(client, port, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            check(answer.startsWith("HTTP/1.1 200 ") && answer.endsWith("\r\n\r\nvatix_up 1\n"), "an HTTPS scrape: " + answer);
            checkContains(httpsExchange(client, port, "HEAD /metrics HTTP/1.1\r\n\r\n"), "Content-Length: 11\r\n", "HEAD");
            checkContains(httpsExchange(client, port, "GET /nothing HTTP/1.1\r\n\r\n"), "HTTP/1.1 404 ", "a path not served");
            // An answer of many records, read slowly enough that the socket
            // fills and the endpoint waits to write the rest.
            try (SSLSocket s = (SSLSocket) client.getSocketFactory().createSocket("127.0.0.1", port)) {
                s.setReceiveBufferSize(65536);
                s.setSoTimeout(20000);
                s.getOutputStream().write("GET /big HTTP/1.1\r\n\r\n".getBytes(StandardCharsets.ISO_8859_1));
                s.getOutputStream().flush();
                InputStream in = s.getInputStream();
                ByteArrayOutputStream got = new ByteArrayOutputStream();
                byte[] b = new byte[8192];
                for (int n, i = 0; (n = in.read(b)) >= 0; i++) {
                    got.write(b, 0, n);
                    if (i < 20) Thread.sleep(20);
                }
                byte[] all = got.toByteArray();
                String head = new String(all, 0, Math.min(all.length, 200), StandardCharsets.ISO_8859_1);
                int body = head.indexOf("\r\n\r\n") + 4;
                check(head.startsWith("HTTP/1.1 200 ") && body > 4, "the big answer's head: " + head);
                check(Arrays.equals(big, Arrays.copyOfRange(all, body, all.length)), "the big answer arrives whole ("
                      + (all.length - body) + " of " + big.length + " bytes)");
            }
            String plain = MetricsTest.exchange(port, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            check(plain.startsWith("HTTP/1.1 400 ") && plain.endsWith("this endpoint speaks HTTPS only: use https://\n"),
                  "plain HTTP on the HTTPS port: " + plain);

            // 30 that connect and say nothing, 30 that send half a TLS record
            // header, 30 that send their ClientHello and never go on.
            List<SocketChannel> stalled = new ArrayList<>();
            try {
                for (int i = 0; i < 90; i++) {
                    SocketChannel c = SocketChannel.open(new InetSocketAddress("127.0.0.1", port));
                    stalled.add(c);
                    if (i >= 30 && i < 60) c.write(ByteBuffer.wrap(new byte[] {0x16, 0x03}));
                    if (i >= 60) {
                        SSLEngine e = client.createSSLEngine("127.0.0.1", port);
                        e.setUseClientMode(true);
                        e.beginHandshake();
                        ByteBuffer hello = ByteBuffer.allocate(e.getSession().getPacketBufferSize());
                        e.wrap(ByteBuffer.allocate(0), hello);
                        hello.flip();
                        while (hello.hasRemaining()) c.write(hello);
                    }
                }
                long t0 = System.nanoTime();
                for (int i = 0; i < 20; i++)
                    check(httpsExchange(client, port, "GET /metrics HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 200 "),
                          "a scrape beside 90 stalled handshakes");
                long servedMillis = (System.nanoTime() - t0) / 1_000_000L;
                // Not a speed target: only that nobody waited for the stalled ones to time out.
                check(servedMillis < StatusServer.HEAD_TIMEOUT_MILLIS,
                      "the scrapes did not wait for the stalled handshakes' timeout (" + servedMillis + " ms)");
                for (SocketChannel c : stalled) {
                    Socket s = c.socket();
                    s.setSoTimeout(30000);
                    InputStream in = s.getInputStream();
                    byte[] b = new byte[4096];
                    try {
                        while (in.read(b) >= 0) {
                            // the server's half of the handshake, then the end
                        }
                    } catch (java.net.SocketTimeoutException e) {
                        throw new AssertionError("a stalled handshake was not closed by the endpoint");
                    } catch (IOException e) {
                        // reset: closed as well
                    }
                }
            } finally {
                for (SocketChannel c : stalled) c.close();
            }
            check(httpsExchange(client, port, "GET /metrics HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 200 "),
                  "a scrape after the stalled handshakes were closed");
        }
    }

    /** The Authorization header as the endpoint reads it: which headers pass and which get 401. */
    public void basicAuthAsksForAPassword() throws Exception {
        Path dir = Files.createDirectories(root.resolve("auth"));
        WebConfig web = WebConfig.load(config(dir, "web.yml", "basic_auth_users:\n"
            + "  alice: " + bcrypt("wonder:land", 4) + "\n"
            + "  \"j\u00fcrgen\": " + bcrypt("gr\u00fc\u00dfe", 4) + "\n"
            + "  bob: " + bcrypt("builder", 5) + "\n"));
        String right = basic("alice", "wonder:land");
        Object[][] cases = {
            // what, the request's header lines, the status
            {"no Authorization", "", 401},
            {"the right password (with a colon in it)", "Authorization: " + right + "\r\n", 200},
            {"a second user", "Authorization: " + basic("bob", "builder") + "\r\n", 200},
            {"UTF-8 in user and password", "Authorization: " + basic("j\u00fcrgen", "gr\u00fc\u00dfe") + "\r\n", 200},
            {"the scheme in lower case, the header's name too", "authorization: basic " + right.substring(6) + "\r\n", 200},
            {"the right password again (remembered)", "Authorization: " + right + "\r\n", 200},
            {"a wrong password", "Authorization: " + basic("alice", "wonder") + "\r\n", 401},
            {"another user's password", "Authorization: " + basic("bob", "wonder:land") + "\r\n", 401},
            {"a user not in the file", "Authorization: " + basic("mallory", "wonder:land") + "\r\n", 401},
            {"an empty password", "Authorization: " + basic("alice", "") + "\r\n", 401},
            {"no colon", "Authorization: Basic " + Base64.getEncoder().encodeToString("alice".getBytes()) + "\r\n", 401},
            {"not base64", "Authorization: Basic !!!\r\n", 401},
            {"another scheme", "Authorization: Bearer " + right.substring(6) + "\r\n", 401},
            {"the header twice", "Authorization: " + right + "\r\nAuthorization: " + right + "\r\n", 401},
        };
        List<String> failures = new ArrayList<>();
        try (StatusServer server = StatusServer.start("127.0.0.1", 0, web)) {
            server.route("/metrics", r -> StatusServer.Response.text(200, "vatix_up 1\n"));
            for (Object[] c : cases) {
                String answer = MetricsTest.exchange(server.port(), "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c[1] + "\r\n");
                int status = answer.length() >= 12 ? Integer.parseInt(answer.substring(9, 12)) : -1;
                if (status != (Integer) c[2]) failures.add(c[0] + ": " + status + ", expected " + c[2]);
                if (status == 401 && !answer.contains("\r\nWWW-Authenticate: Basic realm=\"libVatixagent\""))
                    failures.add(c[0] + ": a 401 without the challenge: " + answer);
                if (status == 401 && answer.contains("vatix_up")) failures.add(c[0] + ": a 401 with the metrics");
            }
            // Every path and method asks first, so a stranger learns nothing of what is served.
            for (String request : new String[] {"GET / HTTP/1.1", "GET /nothing HTTP/1.1", "HEAD /metrics HTTP/1.1",
                                                "POST /metrics HTTP/1.1"}) {
                String answer = MetricsTest.exchange(server.port(), request + "\r\nHost: 127.0.0.1\r\n\r\n");
                if (!answer.startsWith("HTTP/1.1 401 ")) failures.add(request + " without a password: " + answer);
            }
        }
        check(failures.isEmpty(), String.join("\n  ", failures));
    }

    // ---- the launcher ----

    private List<String> launcher() {
        String java = Paths.get(System.getProperty("java.home"), "bin", "java").toString();
        return new ArrayList<>(List.of(java, "-Xcheck:jni", "-cp", System.getProperty("java.class.path"),
                                       "com.norq.sysmgt.tesk.VorelAgent.cli.Launcher", "--library",
                                       System.getProperty("vatix.library")));
    }

    /** A launcher started in work/ with its output collected; stopped with SIGTERM by close. */
    private static final class Launched implements AutoCloseable {
        final Process process;
        final ByteArrayOutputStream output = new ByteArrayOutputStream();
        final Thread drain;

        Launched(List<String> command, Path dir) throws IOException {
            process = new ProcessBuilder(command).directory(dir.toFile()).redirectErrorStream(true).start();
            drain = new Thread(() -> {
                try {
                    process.getInputStream().transferTo(output);
                } catch (IOException ignored) {
                    // the process ended
                }
            });
            drain.start();
        }

        String output() {
            synchronized (output) {
                return output.toString(StandardCharsets.UTF_8);
            }
        }

        int port() throws Exception {
            waitFor("the metrics address", 20000, () -> output().contains("/metrics\n"));
            String out = output();
            String url = out.substring(out.indexOf("metrics: serving ") + 17, out.indexOf("/metrics\n"));
            return Integer.parseInt(url.substring(url.lastIndexOf(':') + 1));
        }

        @Override
        public void close() throws IOException {
            process.destroy();  // SIGTERM
            try {
                if (!process.waitFor(30, TimeUnit.SECONDS)) process.destroyForcibly();
                drain.join(5000);
            } catch (InterruptedException e) {
                process.destroyForcibly();
                Thread.currentThread().interrupt();
            }
        }
    }

    /**
     * Runs curl with args: {exit status, output}. Without the sanitizer
     * runtimes that a sanitizer build preloads into this JVM for the
     * library: curl hangs with them.
     */
    private static Object[] curl(String... args) throws Exception {
        List<String> command = new ArrayList<>(List.of("curl", "-sS", "--max-time", "20"));
        command.addAll(List.of(args));
        ProcessBuilder pb = new ProcessBuilder(command).redirectErrorStream(true);
        pb.environment().remove("LD_PRELOAD");
        Process p = pb.start();
        p.getOutputStream().close();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        check(p.waitFor(60, TimeUnit.SECONDS), "curl ended: " + command);
        return new Object[] {p.exitValue(), out};
    }

    /**
     * The real Prometheus scrapes the launcher over HTTPS (TLS 1.3 only) with
     * the CA, a client certificate and a password; curl with a wrong password
     * gets 401, without a certificate or over TLS 1.2 no answer, and over
     * plain HTTP a 400 that says to use https://.
     */
    public void prometheusScrapesOverHttps() throws Exception {
        Pki pki = new Pki(root.resolve("pki"));
        String password = "pr0m-" + Long.toHexString(new SecureRandom().nextLong());
        Path web = config(pki.dir, "web.yml", "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                                              + "  client_ca_file: ca.crt\n  client_auth_type: RequireAndVerifyClientCert\n"
                                              + "  min_version: TLS13\n"
                                              + "basic_auth_users:\n  prometheus: " + bcrypt(password, 8) + "\n");
        String config = writeConfig(1000);
        List<String> cmd = launcher();
        cmd.addAll(List.of("--metrics", "127.0.0.1:0", "--web-config", web.toString(), config));
        String out;
        try (Launched l = new Launched(cmd, work)) {
            int port = l.port();
            checkContains(l.output(), "metrics: serving https://127.0.0.1:" + port + "/metrics\n", "the address printed");
            String url = "https://127.0.0.1:" + port + "/metrics";
            String[] tls = {"--cacert", pki.ca.toString(), "--cert", pki.client.toString(), "--key", pki.clientKey.toString()};

            Object[] wrong = curl(concat(tls, "-i", "-u", "prometheus:" + password + "x", url));
            checkEquals(0, wrong[0], "curl with a wrong password: " + wrong[1]);
            check(((String) wrong[1]).startsWith("HTTP/1.1 401 "), "a wrong password gets 401: " + wrong[1]);
            checkContains((String) wrong[1], "WWW-Authenticate: Basic realm=\"libVatixagent\"", "the challenge");
            Object[] noCert = curl("--cacert", pki.ca.toString(), "-u", "prometheus:" + password, "-o", "/dev/null",
                                   "-w", "%{http_code}", url);
            check(!noCert[0].equals(0) && ((String) noCert[1]).trim().endsWith("000"),
                  "without a client certificate the handshake is refused: " + noCert[0] + " " + noCert[1]);
            Object[] old = curl(concat(tls, "--tls-max", "1.2", "-u", "prometheus:" + password, "-o", "/dev/null", url));
            check(!old[0].equals(0), "TLS 1.2 is refused with min_version TLS13: " + old[0] + " " + old[1]);
            Object[] plain = curl("-i", "http://127.0.0.1:" + port + "/metrics");
            check(((String) plain[1]).startsWith("HTTP/1.1 400 ") && ((String) plain[1]).contains("use https://"),
                  "plain HTTP is refused: " + plain[1]);
            Object[] right = curl(concat(tls, "-u", "prometheus:" + password, url));
            checkEquals(0, right[0], "curl with the password: " + right[1]);
            checkContains((String) right[1], "vatix_up 1\n", "the scrape with the password");

            int prometheusPort = Servers.freePort();
            Path dir = Files.createDirectories(root.resolve("prometheus"));
            Path pconfig = write("prometheus/prometheus.yml", "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                + "scrape_configs:\n  - job_name: vatix\n    scheme: https\n"
                + "    tls_config:\n      ca_file: " + pki.ca + "\n      cert_file: " + pki.client + "\n      key_file: "
                + pki.clientKey + "\n"
                + "    basic_auth:\n      username: prometheus\n      password: " + password + "\n"
                + "    static_configs:\n      - targets: ['127.0.0.1:" + port + "']\n");
            try (Servers.Server prometheus = new Servers.Server(
                     "prometheus", List.of("prometheus", "--config.file=" + pconfig, "--storage.tsdb.path=" + dir.resolve("data"),
                                           "--web.listen-address=127.0.0.1:" + prometheusPort),
                     dir.resolve("prometheus.log"), prometheusPort)) {
                prometheus.awaitReady("/-/ready", 60000);
                String[] seen = {""};
                waitFor("Prometheus to scrape the launcher over HTTPS (up 1 and vatix_up 1)", 30000, () -> {
                    try {
                        seen[0] = query(prometheusPort, "up{job=\"vatix\"}") + " " + query(prometheusPort, "vatix_up");
                        return seen[0].equals("1 1");
                    } catch (IOException e) {
                        return false;
                    }
                });
            }
            out = l.output();
        }
        checkNotContains(out, password, "the launcher's output");
        checkNotContains(out, "WARNING", "JNI warnings of the launcher");
        for (Path p : Files.walk(log).filter(Files::isRegularFile).toArray(Path[]::new))
            checkNotContains(read(p), password, p.toString());
    }

    private static String[] concat(String[] a, String... b) {
        String[] out = Arrays.copyOf(a, a.length + b.length);
        System.arraycopy(b, 0, out, a.length, b.length);
        return out;
    }

    /** The value of a one-series instant query, or "" when it has none. */
    @SuppressWarnings("unchecked")
    private static String query(int port, String q) throws IOException {
        Map<String, Object> data = (Map<String, Object>) Servers.api(port, "/api/v1/query", "query", q);
        List<Map<String, Object>> result = (List<Map<String, Object>>) data.get("result");
        if (result.size() != 1) return "";
        return (String) ((List<Object>) result.get(0).get("value")).get(1);
    }

    /**
     * A web configuration that cannot be used stops the launcher before the
     * agent starts, with one line and exit status 1; --web-config without
     * --metrics is a usage error; an endpoint beyond loopback without TLS
     * and a password is warned of in one line.
     */
    public void launcherRefusesWhatItCannotServe() throws Exception {
        Pki pki = new Pki(root.resolve("pki"));
        Path locked = Files.copy(pki.serverKey, pki.dir.resolve("locked.key"));
        Files.setPosixFilePermissions(locked, java.util.Set.of());
        String tls = "tls_server_config:\n  cert_file: server.crt\n";
        String config = writeConfig(1000);
        // As root the file modes do not stop a read: drop the capabilities that let root pass them.
        boolean asRoot = "root".equals(System.getProperty("user.name"));
        Object[][] refusals = {
            {"broken.yml", tls + "  key_file: [server.key\n", "not YAML at line"},
            {"unknown.yml", tls + "  key_file: server.key\n  verify_peer: true\n", "unknown field tls_server_config.verify_peer"},
            {"unreadable.yml", tls + "  key_file: locked.key\n", "cannot read key_file " + locked + ": permission denied"},
        };
        for (Object[] c : refusals) {
            Path web = config(pki.dir, (String) c[0], (String) c[1]);
            List<String> cmd = new ArrayList<>();
            if (asRoot) cmd.addAll(List.of("setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--"));
            cmd.addAll(launcher());
            cmd.addAll(List.of("--seconds", "5", "--metrics", "127.0.0.1:0", "--web-config", web.toString(), config));
            Object[] r = MetricsTest.run(cmd, null, work);
            String out = (String) r[1];
            checkEquals(1, r[0], c[0] + ": exit status; " + out);
            check(firstLine(out, "launcher: cannot start:").startsWith("launcher: cannot start: --web-config " + web + ": "),
                  c[0] + ": the line that says why; " + out);
            checkContains(out, (String) c[2], c[0] + ": the reason");
            checkEquals(1, out.split("\n").length, c[0] + ": one line and nothing else (no agent started); " + out);
        }

        List<String> usage = launcher();
        usage.addAll(List.of("--web-config", pki.dir.resolve("broken.yml").toString(), config));
        Object[] r = MetricsTest.run(usage, null, work);
        checkEquals(2, r[0], "--web-config without --metrics: " + r[1]);
        checkContains((String) r[1], "--web-config is for the endpoint of --metrics", "the usage error");

        Path authOnly = config(pki.dir, "auth-only.yml", "basic_auth_users:\n  prometheus: " + bcrypt("x", 4) + "\n");
        Path full = config(pki.dir, "full.yml", tls + "  key_file: server.key\nbasic_auth_users:\n  prometheus: "
                                               + bcrypt("x", 4) + "\n");
        Object[][] exposures = {
            // --metrics, --web-config or null, the warning or null for none
            {"0.0.0.0:0", null, "launcher: warning: --metrics 0.0.0.0:0 serves beyond loopback without TLS or a password"},
            {"0.0.0.0:0", authOnly, "launcher: warning: --web-config " + authOnly + " asks for passwords without"
                                    + " tls_server_config, so they cross the network in the clear"},
            {"0.0.0.0:0", full, null},
            {"127.0.0.1:0", null, null},
            {"localhost:0", authOnly, null},
        };
        for (Object[] c : exposures) {
            List<String> cmd = launcher();
            cmd.addAll(List.of("--seconds", "1", "--metrics", (String) c[0]));
            if (c[1] != null) cmd.addAll(List.of("--web-config", c[1].toString()));
            cmd.add(config);
            Object[] run = MetricsTest.run(cmd, null, work);
            String out = (String) run[1];
            String what = "--metrics " + c[0] + (c[1] == null ? "" : " --web-config " + c[1]);
            checkEquals(0, run[0], what + ": exit status; " + out);
            long warnings = out.lines().filter(l -> l.startsWith("launcher: warning: --")).count();
            if (c[2] == null) {
                checkEquals(0L, warnings, what + ": no warning of the endpoint; " + out);
            } else {
                checkEquals(1L, warnings, what + ": one warning of the endpoint; " + out);
                checkContains(out, (String) c[2], what + ": the warning");
            }
        }
    }

    private static String firstLine(String out, String prefix) {
        for (String l : out.split("\n"))
            if (l.startsWith(prefix)) return l;
        return "";
    }

    public static void main(String[] args) { JvmTest.main(new WebConfigTest(), args); }
}
