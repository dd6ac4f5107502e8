package vatix.jvmtest;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.KeyStore;
import java.security.SecureRandom;
import java.security.cert.CertificateFactory;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import javax.net.ssl.SSLContext;
import javax.net.ssl.TrustManagerFactory;

/**
 * Certificates for the TLS tests, made with openssl when a test starts: a CA
 * (ca.crt, ca.key), a server certificate for 127.0.0.1 with the address in
 * its subjectAltName (server.crt, server.key), and a client certificate
 * (client.crt, client.key), all signed by the CA, with EC P-256 keys, which
 * openssl makes at once.
 */
final class Pki {
    final Path dir;
    final Path ca;
    final Path server;
    final Path serverKey;
    final Path client;
    final Path clientKey;

    Pki(Path dir) throws Exception {
        this.dir = Files.createDirectories(dir);
        openssl(dir, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
                "-keyout", "ca.key", "-out", "ca.crt", "-subj", "/CN=vatix test CA");
        sign("server", "/CN=127.0.0.1", "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
        sign("client", "/CN=prometheus", "extendedKeyUsage=clientAuth\n");
        ca = dir.resolve("ca.crt");
        server = dir.resolve("server.crt");
        serverKey = dir.resolve("server.key");
        client = dir.resolve("client.crt");
        clientKey = dir.resolve("client.key");
    }

    /** NAME.key and NAME.crt, signed by the CA, with the extensions given. */
    void sign(String name, String subject, String extensions) throws Exception {
        Files.write(dir.resolve(name + ".ext"), extensions.getBytes(StandardCharsets.US_ASCII));
        openssl(dir, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", name + ".key",
                "-out", name + ".csr", "-subj", subject);
        openssl(dir, "x509", "-req", "-in", name + ".csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
                "-days", "2", "-out", name + ".crt", "-extfile", name + ".ext");
    }

    /** Runs openssl with args in dir, failing with its words when it fails. */
    static void openssl(Path dir, String... args) throws Exception {
        List<String> command = new ArrayList<>();
        command.add("openssl");
        command.addAll(List.of(args));
        ProcessBuilder pb = new ProcessBuilder(command).directory(dir.toFile()).redirectErrorStream(true);
        pb.environment().remove("LD_PRELOAD");  // a sanitizer build's runtimes are for the library alone
        Process p = pb.start();
        p.getOutputStream().close();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        if (!p.waitFor(60, TimeUnit.SECONDS) || p.exitValue() != 0)
            throw new AssertionError("openssl " + String.join(" ", args) + " failed: " + out);
    }

    /** A client's TLS context that trusts the CA, with the client certificate when withCertificate. */
    SSLContext clientContext(boolean withCertificate) throws Exception {
        CertificateFactory cf = CertificateFactory.getInstance("X.509");
        KeyStore trust = KeyStore.getInstance("PKCS12");
        trust.load(null, null);
        try (java.io.InputStream in = Files.newInputStream(ca)) {
            trust.setCertificateEntry("ca", cf.generateCertificate(in));
        }
        TrustManagerFactory tmf = TrustManagerFactory.getInstance(TrustManagerFactory.getDefaultAlgorithm());
        tmf.init(trust);
        javax.net.ssl.KeyManager[] keys = null;
        if (withCertificate) {
            // openssl makes the PKCS#12 bundle the JDK reads.
            Path p12 = dir.resolve("client.p12");
            if (!Files.exists(p12))
                openssl(dir, "pkcs12", "-export", "-in", "client.crt", "-inkey", "client.key", "-out", "client.p12",
                        "-passout", "pass:test");
            KeyStore ks = KeyStore.getInstance("PKCS12");
            try (java.io.InputStream in = Files.newInputStream(p12)) {
                ks.load(in, "test".toCharArray());
            }
            javax.net.ssl.KeyManagerFactory kmf = javax.net.ssl.KeyManagerFactory.getInstance(
                javax.net.ssl.KeyManagerFactory.getDefaultAlgorithm());
            kmf.init(ks, "test".toCharArray());
            keys = kmf.getKeyManagers();
        }
        SSLContext c = SSLContext.getInstance("TLS");
        c.init(keys, tmf.getTrustManagers(), new SecureRandom());
        return c;
    }
}
