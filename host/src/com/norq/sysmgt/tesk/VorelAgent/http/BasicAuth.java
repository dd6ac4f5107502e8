package com.norq.sysmgt.tesk.VorelAgent.http;

import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.security.GeneralSecurityException;
import java.security.SecureRandom;
import java.util.Arrays;
import java.util.Base64;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.Set;
import java.util.regex.Pattern;
import javax.crypto.Mac;
import javax.crypto.spec.SecretKeySpec;
import org.bouncycastle.crypto.generators.OpenBSDBCrypt;

/**
 * HTTP basic authentication against the bcrypt hashes of basic_auth_users
 * (RFC 7617). A request passes when its one Authorization header names a
 * user of the file with a password that the user's hash accepts.
 *
 * bcrypt is slow on purpose (tens of milliseconds at cost 10), too slow to
 * run at every scrape, so a pair of user and password that passed is
 * remembered. What is remembered is not the password but an HMAC of the
 * pair under a key made at start-up and never kept anywhere else, so
 * neither memory nor anything written holds a password in the clear or a
 * hash that could be tried against a word list without that key. Only
 * pairs that passed are remembered, at most {@link #CACHED} of them; a wrong
 * password costs a bcrypt every time. Bouncy Castle compares the computed
 * hash in constant time, and the password of a user who is not in the file
 * is checked all the same, against the costliest hash of the file, so the
 * time of an answer tells neither a password's prefix nor whether a user
 * exists.
 *
 * Called by the endpoint's workers, any number at once.
 */
final class BasicAuth {
    /** The WWW-Authenticate header of a 401. */
    static final String CHALLENGE = "Basic realm=\"libVatixagent\", charset=\"UTF-8\"";
    /** The most pairs remembered; the oldest-used goes first. */
    static final int CACHED = 256;

    private static final Pattern HASH = Pattern.compile("\\$2[aby]\\$(0[4-9]|[12][0-9]|3[01])\\$[./A-Za-z0-9]{53}");

    /** User to bcrypt hash. */
    private final Map<String, String> hashes;
    /** Checked (and its answer ignored) for a user who is not in the file, so that such a request takes as long as another. */
    private final String stranger;
    private final SecretKeySpec cacheKey;
    /** HMACs of the pairs that passed, in the order of their last use. Guarded by itself. */
    private final Map<ByteBuffer, Boolean> passed = new LinkedHashMap<ByteBuffer, Boolean>(16, 0.75f, true) {
        private static final long serialVersionUID = 1L;

        @Override
        protected boolean removeEldestEntry(Map.Entry<ByteBuffer, Boolean> eldest) { return size() > CACHED; }
    };

    /**
     * users: user name to bcrypt hash ($2y$, $2a$ or $2b$). Throws
     * IllegalArgumentException naming the user whose hash is not one, never
     * showing the text, which may be a password typed in by mistake.
     */
    BasicAuth(Map<String, String> users) {
        String costliest = null;
        for (Map.Entry<String, String> u : users.entrySet()) {
            if (!HASH.matcher(u.getValue()).matches())
                throw new IllegalArgumentException("the password of " + u.getKey() + " is not a bcrypt hash"
                                                   + " ($2y$, $2a$ or $2b$ with a cost of 4 to 31 and 53 more characters)");
            if (costliest == null || u.getValue().substring(4, 6).compareTo(costliest.substring(4, 6)) > 0)
                costliest = u.getValue();
        }
        if (costliest == null) throw new IllegalArgumentException("no users");
        hashes = Collections.unmodifiableMap(new LinkedHashMap<>(users));
        stranger = costliest;
        byte[] secret = new byte[32];
        new SecureRandom().nextBytes(secret);
        cacheKey = new SecretKeySpec(secret, "HmacSHA256");
        Arrays.fill(secret, (byte) 0);
    }

    Set<String> users() { return hashes.keySet(); }

    /** Whether the head's lines (the request line first) carry the credentials of a user of the file. */
    boolean allows(String[] lines) {
        String value = null;
        for (int i = 1; i < lines.length; i++) {
            String l = lines[i];
            int colon = l.indexOf(':');
            if (colon != "authorization".length() || !l.regionMatches(true, 0, "authorization", 0, colon)) continue;
            if (value != null) return false;  // two of them: which one would count?
            value = l.substring(colon + 1).trim();
        }
        if (value == null || value.length() < 6 || !value.regionMatches(true, 0, "basic ", 0, 6)) return false;
        byte[] pair;
        try {
            pair = Base64.getDecoder().decode(value.substring(6).trim());
        } catch (IllegalArgumentException e) {
            return false;
        }
        try {
            int colon = 0;
            while (colon < pair.length && pair[colon] != ':') colon++;
            if (colon == pair.length) return false;
            String user = new String(pair, 0, colon, StandardCharsets.UTF_8);
            byte[] password = Arrays.copyOfRange(pair, colon + 1, pair.length);
            try {
                return check(user, password);
            } finally {
                Arrays.fill(password, (byte) 0);
            }
        } finally {
            Arrays.fill(pair, (byte) 0);
        }
    }

    /** Whether password is user's, from the remembered pairs or by bcrypt. */
    boolean check(String user, byte[] password) {
        String hash = hashes.get(user);
        ByteBuffer id = ByteBuffer.wrap(mac(user, password, hash));
        synchronized (passed) {
            if (passed.get(id) != null) return true;
        }
        boolean ok;
        try {
            ok = OpenBSDBCrypt.checkPassword(hash != null ? hash : stranger, password) && hash != null;
        } catch (RuntimeException e) {
            ok = false;  // bcrypt refuses an empty password
        }
        if (ok) {
            synchronized (passed) {
                passed.put(id, Boolean.TRUE);
            }
        }
        return ok;
    }

    /** The HMAC of the pair (and the hash it was checked against) that stands for it in memory. */
    private byte[] mac(String user, byte[] password, String hash) {
        try {
            Mac mac = Mac.getInstance("HmacSHA256");
            mac.init(cacheKey);
            byte[] u = user.getBytes(StandardCharsets.UTF_8);
            mac.update(ByteBuffer.allocate(4).putInt(u.length).array());
            mac.update(u);
            mac.update(ByteBuffer.allocate(4).putInt(password.length).array());
            mac.update(password);
            if (hash != null) mac.update(hash.getBytes(StandardCharsets.US_ASCII));
            return mac.doFinal();
        } catch (GeneralSecurityException e) {
            throw new IllegalStateException("HmacSHA256 is part of every Java", e);
        }
    }

    /** How many pairs are remembered (for tests). */
    int remembered() {
        synchronized (passed) {
            return passed.size();
        }
    }
}
