package com.norq.sysmgt.tesk.VorelAgent.http;

import java.io.IOException;
import java.io.InputStream;
import java.io.StringReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.AccessDeniedException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.security.GeneralSecurityException;
import java.security.KeyStore;
import java.security.PrivateKey;
import java.security.PublicKey;
import java.security.SecureRandom;
import java.security.Signature;
import java.security.cert.CertificateExpiredException;
import java.security.cert.CertificateNotYetValidException;
import java.security.cert.X509Certificate;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import javax.net.ssl.KeyManagerFactory;
import javax.net.ssl.SSLContext;
import javax.net.ssl.TrustManagerFactory;
import org.bouncycastle.asn1.ASN1ObjectIdentifier;
import org.bouncycastle.asn1.pkcs.PrivateKeyInfo;
import org.bouncycastle.cert.X509CertificateHolder;
import org.bouncycastle.cert.jcajce.JcaX509CertificateConverter;
import org.bouncycastle.openssl.PEMEncryptedKeyPair;
import org.bouncycastle.openssl.PEMKeyPair;
import org.bouncycastle.openssl.PEMParser;
import org.bouncycastle.openssl.jcajce.JcaPEMKeyConverter;
import org.bouncycastle.pkcs.PKCS8EncryptedPrivateKeyInfo;
import org.yaml.snakeyaml.DumperOptions;
import org.yaml.snakeyaml.LoaderOptions;
import org.yaml.snakeyaml.Yaml;
import org.yaml.snakeyaml.constructor.SafeConstructor;
import org.yaml.snakeyaml.error.Mark;
import org.yaml.snakeyaml.error.MarkedYAMLException;
import org.yaml.snakeyaml.error.YAMLException;
import org.yaml.snakeyaml.representer.Representer;

/**
 * The web configuration file of --web-config, in the format that
 * Prometheus' exporters share (YAML):
 *
 * <pre>
 * tls_server_config:
 *   cert_file: agent.crt            # PEM: the certificate, then its chain
 *   key_file: agent.key             # PEM: PKCS#8, PKCS#1 (RSA) or SEC1 (EC), unencrypted
 *   client_ca_file: clients-ca.crt  # PEM: the CAs that sign client certificates
 *   client_auth_type: RequireAndVerifyClientCert
 *   min_version: TLS12              # TLS10 ... TLS13
 *   max_version: TLS13
 * basic_auth_users:
 *   prometheus: $2y$10$...          # bcrypt ($2y$, $2a$ or $2b$)
 * </pre>
 *
 * Relative file names are taken from the directory of the web configuration
 * file, as the exporters do. Everything is read and checked once, at
 * start-up: a file that cannot be used is refused with one line that says
 * why ({@link Invalid}), and so is every field this endpoint does not
 * implement, by its name, rather than being ignored: an operator who asks
 * for cipher_suites or client_allowed_sans would otherwise believe them in
 * force. client_auth_type RequestClientCert and RequireAnyClientCert are
 * refused too: they let a client in with a certificate nobody checked.
 *
 * The YAML is read by SnakeYAML's safe constructor (plain maps, lists and
 * scalars, never Java objects), PEM by Bouncy Castle's PEMParser, which
 * knows the key formats openssl writes; the TLS itself is the JDK's.
 */
public final class WebConfig {
    /** Why a web configuration cannot be used: one line that names the field or file at fault. */
    public static final class Invalid extends Exception {
        private static final long serialVersionUID = 1L;

        Invalid(String why) { super(why); }
    }

    /** What the endpoint asks of a client's certificate. */
    enum ClientAuth {
        /** NoClientCert: none is asked for. */
        NONE,
        /** VerifyClientCertIfGiven: one is asked for; a client may send none, but one it sends must verify. */
        VERIFY_IF_GIVEN,
        /** RequireAndVerifyClientCert: the client must send one that verifies against client_ca_file. */
        REQUIRE
    }

    /** The largest file read (a PEM file or the configuration itself). */
    static final int MAX_FILE_BYTES = 1 << 20;

    private static final List<String> TOP = Arrays.asList("tls_server_config", "basic_auth_users");
    private static final List<String> TLS_FIELDS = Arrays.asList("cert_file", "key_file", "client_ca_file",
                                                                 "client_auth_type", "min_version", "max_version");
    /** Fields of the format that this endpoint does not implement, refused as such rather than as unknown. */
    private static final List<String> NOT_IMPLEMENTED = Arrays.asList(
        "http_server_config", "rate_limit", "tls_server_config.cert", "tls_server_config.key",
        "tls_server_config.client_ca", "tls_server_config.client_allowed_sans", "tls_server_config.cipher_suites",
        "tls_server_config.prefer_server_cipher_suites", "tls_server_config.curve_preferences");
    private static final Map<String, String> VERSIONS = new LinkedHashMap<>();
    static {
        VERSIONS.put("TLS10", "TLSv1");
        VERSIONS.put("TLS11", "TLSv1.1");
        VERSIONS.put("TLS12", "TLSv1.2");
        VERSIONS.put("TLS13", "TLSv1.3");
    }

    /** The file as given. */
    public final Path file;
    /** The server's TLS, or null: plain HTTP. */
    final SSLContext tls;
    final ClientAuth clientAuth;
    /** The protocols to enable ("TLSv1.2", "TLSv1.3"), or null for the JDK's defaults. */
    final String[] protocols;
    /** The users of basic_auth_users, or null: no password is asked for. */
    final BasicAuth auth;
    /** What the operator should hear of although the file is usable, one line each. */
    final List<String> warnings;

    private WebConfig(Path file, SSLContext tls, ClientAuth clientAuth, String[] protocols, BasicAuth auth,
                      List<String> warnings) {
        this.file = file;
        this.tls = tls;
        this.clientAuth = clientAuth;
        this.protocols = protocols;
        this.auth = auth;
        this.warnings = Collections.unmodifiableList(warnings);
    }

    /** Whether the endpoint speaks HTTPS. */
    public boolean tls() { return tls != null; }

    /** Whether the endpoint asks for a user and password. */
    public boolean authenticates() { return auth != null; }

    /** Whether the endpoint asks every client for a certificate it verifies. */
    public boolean requiresClientCertificates() { return tls != null && clientAuth == ClientAuth.REQUIRE; }

    public List<String> warnings() { return warnings; }

    /** Reads and checks file, and everything it names. */
    public static WebConfig load(Path file) throws Invalid {
        String text = new String(readBounded(file, "the web configuration"), StandardCharsets.UTF_8);
        Object doc;
        try {
            LoaderOptions options = new LoaderOptions();
            options.setAllowDuplicateKeys(false);
            options.setAllowRecursiveKeys(false);
            options.setMaxAliasesForCollections(20);
            options.setNestingDepthLimit(20);
            // The options go to the constructor and to the parser both:
            // Yaml(constructor) alone would parse with the defaults, which
            // let a field given twice through.
            DumperOptions dumper = new DumperOptions();
            doc = new Yaml(new SafeConstructor(options), new Representer(dumper), dumper, options).load(text);
        } catch (MarkedYAMLException e) {
            Mark at = e.getProblemMark() != null ? e.getProblemMark() : e.getContextMark();
            String problem = e.getProblem() != null ? e.getProblem() : e.getContext();
            throw new Invalid("not YAML" + (at == null ? "" : " at line " + (at.getLine() + 1) + ", column "
                                            + (at.getColumn() + 1)) + ": " + oneLine(problem));
        } catch (YAMLException e) {
            throw new Invalid("not YAML: " + oneLine(e.getMessage()));
        }
        List<String> warnings = new ArrayList<>();
        if (doc == null) return new WebConfig(file, null, ClientAuth.NONE, null, null, warnings);  // empty: plain HTTP
        Map<String, Object> top = map(doc, "the file");
        checkFields(top, "", TOP);
        Path dir = file.toAbsolutePath().getParent();

        SSLContext tls = null;
        ClientAuth clientAuth = ClientAuth.NONE;
        String[] protocols = null;
        if (top.containsKey("tls_server_config")) {
            Map<String, Object> t = map(top.get("tls_server_config"), "tls_server_config");
            checkFields(t, "tls_server_config.", TLS_FIELDS);
            String certFile = text(t, "cert_file");
            String keyFile = text(t, "key_file");
            if (certFile == null || keyFile == null)
                throw new Invalid("tls_server_config needs both cert_file and key_file (PEM files)");
            Path certPath = dir.resolve(certFile);
            Path keyPath = dir.resolve(keyFile);
            List<X509Certificate> chain = certificates(certPath, "cert_file");
            PrivateKey key = privateKey(keyPath);
            if (!matches(key, chain.get(0).getPublicKey()))
                throw new Invalid("key_file " + keyPath + " is not the key of the certificate in cert_file " + certPath);
            dates(chain.get(0), "cert_file " + certPath, warnings);

            String type = text(t, "client_auth_type");
            String caFile = text(t, "client_ca_file");
            clientAuth = clientAuth(type == null ? "NoClientCert" : type);
            KeyStore trusted = null;
            if (clientAuth != ClientAuth.NONE) {
                if (caFile == null)
                    throw new Invalid("client_auth_type " + type + " needs client_ca_file, the CA certificates that"
                                      + " client certificates must be signed by");
                Path caPath = dir.resolve(caFile);
                trusted = trustStore(certificates(caPath, "client_ca_file"));
            } else if (caFile != null) {
                warnings.add("client_ca_file " + dir.resolve(caFile) + " is not used: client_auth_type is NoClientCert,"
                             + " so no client certificate is asked for (set RequireAndVerifyClientCert to require one)");
            }
            tls = context(key, chain, trusted);
            protocols = protocols(tls, text(t, "min_version"), text(t, "max_version"));
        }

        BasicAuth auth = null;
        if (top.containsKey("basic_auth_users") && top.get("basic_auth_users") != null) {
            Map<String, String> users = new LinkedHashMap<>();
            for (Map.Entry<String, Object> u : map(top.get("basic_auth_users"), "basic_auth_users").entrySet()) {
                if (!(u.getValue() instanceof String))
                    throw new Invalid("basic_auth_users: the password hash of " + u.getKey() + " is not text");
                users.put(u.getKey(), (String) u.getValue());
            }
            if (!users.isEmpty()) {
                try {
                    auth = new BasicAuth(users);
                } catch (IllegalArgumentException e) {
                    throw new Invalid("basic_auth_users: " + e.getMessage());
                }
            }
        }
        return new WebConfig(file, tls, clientAuth, protocols, auth, warnings);
    }

    /** Refuses every field of m that is not in known, by its full name. */
    private static void checkFields(Map<String, Object> m, String prefix, List<String> known) throws Invalid {
        for (String field : m.keySet()) {
            if (known.contains(field)) continue;
            String name = prefix + field;
            if (NOT_IMPLEMENTED.contains(name))
                throw new Invalid(name + " is not supported by this endpoint; remove it (supported: "
                                  + (prefix.isEmpty() ? String.join(", ", known) : prefix + String.join(", ", known)) + ")");
            throw new Invalid("unknown field " + name);
        }
    }

    @SuppressWarnings("unchecked")
    private static Map<String, Object> map(Object o, String what) throws Invalid {
        if (!(o instanceof Map)) throw new Invalid(what + " is not a map of fields");
        Map<Object, Object> raw = (Map<Object, Object>) o;
        for (Object k : raw.keySet())
            if (!(k instanceof String))
                throw new Invalid(what + ": the key " + k + " is not text (quote it)");
        return (Map<String, Object>) o;
    }

    /** The text of field name in m; null when it is absent or empty. */
    private static String text(Map<String, Object> m, String name) throws Invalid {
        Object v = m.get(name);
        if (v == null) return null;
        if (!(v instanceof String)) throw new Invalid("tls_server_config." + name + " is not text");
        String s = (String) v;
        return s.isEmpty() ? null : s;
    }

    static ClientAuth clientAuth(String type) throws Invalid {
        switch (type) {
            case "NoClientCert": return ClientAuth.NONE;
            case "VerifyClientCertIfGiven": return ClientAuth.VERIFY_IF_GIVEN;
            case "RequireAndVerifyClientCert": return ClientAuth.REQUIRE;
            case "RequestClientCert":
            case "RequireAnyClientCert":
                throw new Invalid("client_auth_type " + type + " is not supported: it accepts a client certificate"
                                  + " without verifying it; use RequireAndVerifyClientCert (or VerifyClientCertIfGiven)"
                                  + " with client_ca_file");
            default:
                throw new Invalid("client_auth_type " + type + " is not one of NoClientCert, VerifyClientCertIfGiven,"
                                  + " RequireAndVerifyClientCert");
        }
    }

    /** The protocols from min_version to max_version that this JDK enables; null when neither is given. */
    private static String[] protocols(SSLContext tls, String min, String max) throws Invalid {
        if (min == null && max == null) return null;
        List<String> names = new ArrayList<>(VERSIONS.keySet());
        int from = min == null ? names.indexOf("TLS12") : names.indexOf(min);
        int to = max == null ? names.size() - 1 : names.indexOf(max);
        if (from < 0) throw new Invalid("tls_server_config.min_version " + min + " is not one of " + names);
        if (to < 0) throw new Invalid("tls_server_config.max_version " + max + " is not one of " + names);
        List<String> enabled = Arrays.asList(tls.getDefaultSSLParameters().getProtocols());
        List<String> out = new ArrayList<>();
        for (int i = from; i <= to; i++)
            if (enabled.contains(VERSIONS.get(names.get(i)))) out.add(VERSIONS.get(names.get(i)));
        if (out.isEmpty())
            throw new Invalid("tls_server_config: no protocol from min_version " + names.get(from) + " to max_version "
                              + names.get(to) + " is enabled in this Java (it enables " + String.join(", ", enabled) + ")");
        return out.toArray(new String[0]);
    }

    // ---- PEM ----

    /** The certificates of a PEM file, in their order (for cert_file: the server's first, then its chain). */
    private static List<X509Certificate> certificates(Path path, String field) throws Invalid {
        List<X509Certificate> out = new ArrayList<>();
        JcaX509CertificateConverter converter = new JcaX509CertificateConverter();
        for (Object o : pemObjects(path, field)) {
            if (!(o instanceof X509CertificateHolder)) continue;
            try {
                out.add(converter.getCertificate((X509CertificateHolder) o));
            } catch (GeneralSecurityException e) {
                throw new Invalid(field + " " + path + ": a certificate cannot be read (" + oneLine(e.getMessage()) + ")");
            }
        }
        if (out.isEmpty())
            throw new Invalid(field + " " + path + " holds no certificate in PEM (-----BEGIN CERTIFICATE-----)");
        return out;
    }

    /** The first private key of a PEM file; certificates and EC parameters beside it are passed over. */
    private static PrivateKey privateKey(Path path) throws Invalid {
        JcaPEMKeyConverter converter = new JcaPEMKeyConverter();
        for (Object o : pemObjects(path, "key_file")) {
            try {
                if (o instanceof PEMKeyPair) return converter.getKeyPair((PEMKeyPair) o).getPrivate();
                if (o instanceof PrivateKeyInfo) return converter.getPrivateKey((PrivateKeyInfo) o);
            } catch (IOException e) {
                throw new Invalid("key_file " + path + ": the key cannot be read (" + oneLine(e.getMessage()) + ")");
            }
            if (o instanceof PEMEncryptedKeyPair || o instanceof PKCS8EncryptedPrivateKeyInfo)
                throw new Invalid("key_file " + path + " is encrypted and the web configuration has no passphrase;"
                                  + " give it unencrypted, readable only by the agent's user");
            if (!(o instanceof X509CertificateHolder) && !(o instanceof ASN1ObjectIdentifier))
                throw new Invalid("key_file " + path + " holds a " + o.getClass().getSimpleName() + ", not a private key");
        }
        throw new Invalid("key_file " + path + " holds no private key in PEM (-----BEGIN PRIVATE KEY-----)");
    }

    private static List<Object> pemObjects(Path path, String field) throws Invalid {
        String text = new String(readBounded(path, field), StandardCharsets.ISO_8859_1);
        List<Object> out = new ArrayList<>();
        try (PEMParser parser = new PEMParser(new StringReader(text))) {
            for (Object o; (o = parser.readObject()) != null;) out.add(o);
        } catch (IOException | RuntimeException e) {
            throw new Invalid(field + " " + path + " is not PEM that can be read (" + oneLine(e.getMessage()) + ")");
        }
        return out;
    }

    /** The bytes of a regular file of at most MAX_FILE_BYTES; what stands in the way, in words. */
    private static byte[] readBounded(Path path, String what) throws Invalid {
        Path abs = path.toAbsolutePath();
        try {
            if (!Files.isRegularFile(abs)) {
                if (!Files.exists(abs)) throw new NoSuchFileException(abs.toString());
                throw new Invalid("cannot read " + what + " " + abs + ": not a regular file");
            }
            try (InputStream in = Files.newInputStream(abs)) {
                byte[] b = in.readNBytes(MAX_FILE_BYTES + 1);
                if (b.length > MAX_FILE_BYTES)
                    throw new Invalid("cannot read " + what + " " + abs + ": larger than " + MAX_FILE_BYTES + " bytes");
                return b;
            }
        } catch (NoSuchFileException e) {
            throw new Invalid("cannot read " + what + " " + abs + ": no such file");
        } catch (AccessDeniedException e) {
            throw new Invalid("cannot read " + what + " " + abs + ": permission denied");
        } catch (IOException e) {
            throw new Invalid("cannot read " + what + " " + abs + ": " + oneLine(e.getMessage()));
        }
    }

    // ---- the TLS context ----

    /** Whether key signs what publicKey verifies; true for key types that cannot be tried this way. */
    private static boolean matches(PrivateKey key, PublicKey publicKey) {
        String algorithm;
        switch (key.getAlgorithm()) {
            case "RSA": algorithm = "SHA256withRSA"; break;
            case "EC": algorithm = "SHA256withECDSA"; break;
            case "Ed25519":
            case "Ed448":
            case "EdDSA": algorithm = key.getAlgorithm(); break;
            default: return true;  // the handshake will tell
        }
        try {
            byte[] probe = "vatix key check".getBytes(StandardCharsets.US_ASCII);
            Signature s = Signature.getInstance(algorithm);
            s.initSign(key);
            s.update(probe);
            byte[] signature = s.sign();
            Signature v = Signature.getInstance(algorithm);
            v.initVerify(publicKey);
            v.update(probe);
            return v.verify(signature);
        } catch (GeneralSecurityException e) {
            return false;  // a key of another type than the certificate's
        }
    }

    /** Warns of a server certificate outside its validity: clients will refuse it. */
    private static void dates(X509Certificate c, String what, List<String> warnings) {
        try {
            c.checkValidity();
        } catch (CertificateExpiredException e) {
            warnings.add(what + " expired on " + c.getNotAfter().toInstant() + "; clients will refuse it");
        } catch (CertificateNotYetValidException e) {
            warnings.add(what + " is valid only from " + c.getNotBefore().toInstant() + "; clients will refuse it until then");
        }
    }

    private static KeyStore trustStore(List<X509Certificate> cas) throws Invalid {
        try {
            KeyStore ks = KeyStore.getInstance("PKCS12");
            ks.load(null, null);
            for (int i = 0; i < cas.size(); i++) ks.setCertificateEntry("ca" + i, cas.get(i));
            return ks;
        } catch (GeneralSecurityException | IOException e) {
            throw new Invalid("client_ca_file: the certificates cannot be used (" + oneLine(e.getMessage()) + ")");
        }
    }

    private static SSLContext context(PrivateKey key, List<X509Certificate> chain, KeyStore trusted) throws Invalid {
        try {
            // The key store lives only in memory, for the key manager; its
            // password protects nothing and is thrown away.
            char[] password = new char[16];
            SecureRandom random = new SecureRandom();
            for (int i = 0; i < password.length; i++) password[i] = (char) ('a' + random.nextInt(26));
            KeyStore ks = KeyStore.getInstance("PKCS12");
            ks.load(null, null);
            ks.setKeyEntry("server", key, password, chain.toArray(new X509Certificate[0]));
            KeyManagerFactory kmf = KeyManagerFactory.getInstance(KeyManagerFactory.getDefaultAlgorithm());
            kmf.init(ks, password);
            Arrays.fill(password, '\0');
            TrustManagerFactory tmf = null;
            if (trusted != null) {
                tmf = TrustManagerFactory.getInstance(TrustManagerFactory.getDefaultAlgorithm());
                tmf.init(trusted);
            }
            SSLContext context = SSLContext.getInstance("TLS");
            context.init(kmf.getKeyManagers(), tmf == null ? null : tmf.getTrustManagers(), random);
            return context;
        } catch (GeneralSecurityException | IOException e) {
            throw new Invalid("the certificate and key cannot be used for TLS (" + oneLine(e.getMessage()) + ")");
        }
    }

    private static String oneLine(String s) {
        return s == null ? "no reason given" : s.trim().replaceAll("\\s*\\R\\s*", "; ");
    }
}
