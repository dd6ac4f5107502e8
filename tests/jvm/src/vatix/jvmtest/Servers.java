package vatix.jvmtest;

import java.io.IOException;
import java.io.InputStream;
import java.net.HttpURLConnection;
import java.net.ServerSocket;
import java.net.URL;
import java.net.URLEncoder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;

/**
 * The real Prometheus server and node_exporter for the tests, on 127.0.0.1
 * and free ports, stopped by their process ids; and what the tests need
 * from their HTTP answers (a small JSON reader for Prometheus' API).
 */
final class Servers {
    private Servers() {}

    /** A port that was free a moment ago on 127.0.0.1. */
    static int freePort() throws IOException {
        try (ServerSocket s = new ServerSocket(0, 1, java.net.InetAddress.getLoopbackAddress())) {
            return s.getLocalPort();
        }
    }

    /** A started server process with its output in a file. */
    static final class Server implements AutoCloseable {
        final String name;
        final Process process;
        final Path log;
        final int port;

        Server(String name, List<String> command, Path log, int port) throws IOException {
            this.name = name;
            this.log = log;
            this.port = port;
            ProcessBuilder pb = new ProcessBuilder(command).redirectErrorStream(true).redirectOutput(log.toFile());
            pb.environment().remove("LD_PRELOAD");  // a sanitizer build's runtimes are for the library alone
            this.process = pb.start();
        }

        /** Waits until path answers 200, failing with the server's log when it does not. */
        void awaitReady(String path, long timeoutMillis) throws Exception {
            long deadline = System.currentTimeMillis() + timeoutMillis;
            while (System.currentTimeMillis() < deadline) {
                if (!process.isAlive()) break;
                try {
                    if (get("http://127.0.0.1:" + port + path)[0].equals("200")) return;
                } catch (IOException e) {
                    // not listening yet
                }
                Thread.sleep(200);
            }
            throw new AssertionError(name + " did not get ready; its log:\n" + new String(Files.readAllBytes(log),
                                                                                          StandardCharsets.UTF_8));
        }

        /** SIGTERM to the server's own pid, then SIGKILL if it lingers. */
        @Override
        public void close() {
            process.destroy();
            try {
                if (!process.waitFor(20, TimeUnit.SECONDS)) {
                    process.destroyForcibly();
                    process.waitFor(10, TimeUnit.SECONDS);
                }
            } catch (InterruptedException e) {
                process.destroyForcibly();
                Thread.currentThread().interrupt();
            }
        }
    }

    /** GET url: {status, body}. */
    static String[] get(String url) throws IOException {
        HttpURLConnection c = (HttpURLConnection) new URL(url).openConnection();
        c.setConnectTimeout(5000);
        c.setReadTimeout(20000);
        try {
            int status = c.getResponseCode();
            InputStream in = status < 400 ? c.getInputStream() : c.getErrorStream();
            String body = in == null ? "" : new String(in.readAllBytes(), StandardCharsets.UTF_8);
            return new String[] {Integer.toString(status), body};
        } finally {
            c.disconnect();
        }
    }

    /** The "data" of a Prometheus API call (path and parameters), failing on an error answer. */
    @SuppressWarnings("unchecked")
    static Object api(int port, String path, String... params) throws IOException {
        StringBuilder url = new StringBuilder("http://127.0.0.1:" + port + path);
        for (int i = 0; i + 1 < params.length; i += 2)
            url.append(i == 0 ? '?' : '&').append(params[i]).append('=')
                .append(URLEncoder.encode(params[i + 1], StandardCharsets.UTF_8));
        String[] r = get(url.toString());
        Map<String, Object> answer = (Map<String, Object>) new Json(r[1]).value();
        if (!"success".equals(answer.get("status"))) throw new AssertionError(url + " answered " + r[1]);
        return answer.get("data");
    }

    /** The series of a range query: each {labels, list of {time, value}}. */
    @SuppressWarnings("unchecked")
    static List<Map<String, Object>> range(int port, String query, double start, double end) throws IOException {
        Map<String, Object> data = (Map<String, Object>) api(port, "/api/v1/query_range", "query", query, "start",
                                                             time(start), "end", time(end), "step", "1");
        return (List<Map<String, Object>>) data.get("result");
    }

    /** The label sets of the series that match selector between start and end. */
    @SuppressWarnings("unchecked")
    static List<Map<String, String>> series(int port, String selector, double start, double end) throws IOException {
        return (List<Map<String, String>>) api(port, "/api/v1/series", "match[]", selector, "start", time(start), "end",
                                               time(end));
    }

    /** A time for the API: seconds since the epoch with milliseconds. */
    static String time(double t) { return String.format(java.util.Locale.ROOT, "%.3f", t); }

    /** The values of one series of a range query as {time, value} pairs. */
    @SuppressWarnings("unchecked")
    static List<double[]> values(Map<String, Object> series) {
        List<double[]> out = new ArrayList<>();
        for (Object v : (List<Object>) series.get("values")) {
            List<Object> pair = (List<Object>) v;
            out.add(new double[] {Double.parseDouble(pair.get(0).toString()), Double.parseDouble((String) pair.get(1))});
        }
        return out;
    }

    @SuppressWarnings("unchecked")
    static Map<String, String> labels(Map<String, Object> series) {
        return (Map<String, String>) series.get("metric");
    }

    /** A small JSON reader: objects as maps, arrays as lists, numbers as their text, strings, booleans, null. */
    static final class Json {
        private final String s;
        private int i;

        Json(String s) { this.s = s; }

        Object value() {
            skip();
            char c = s.charAt(i);
            if (c == '{') {
                Map<String, Object> m = new LinkedHashMap<>();
                i++;
                skip();
                if (s.charAt(i) == '}') {
                    i++;
                    return m;
                }
                while (true) {
                    skip();
                    String key = string();
                    skip();
                    expect(':');
                    m.put(key, value());
                    skip();
                    if (s.charAt(i++) == '}') return m;
                }
            }
            if (c == '[') {
                List<Object> l = new ArrayList<>();
                i++;
                skip();
                if (s.charAt(i) == ']') {
                    i++;
                    return l;
                }
                while (true) {
                    l.add(value());
                    skip();
                    if (s.charAt(i++) == ']') return l;
                }
            }
            if (c == '"') return string();
            int start = i;
            while (i < s.length() && ",}] \n\r\t".indexOf(s.charAt(i)) < 0) i++;
            String word = s.substring(start, i);
            switch (word) {
                case "true": return Boolean.TRUE;
                case "false": return Boolean.FALSE;
                case "null": return null;
                default: return word;
            }
        }

        private String string() {
            expect('"');
            StringBuilder b = new StringBuilder();
            while (true) {
                char c = s.charAt(i++);
                if (c == '"') return b.toString();
                if (c != '\\') {
                    b.append(c);
                    continue;
                }
                char e = s.charAt(i++);
                switch (e) {
                    case 'n': b.append('\n'); break;
                    case 't': b.append('\t'); break;
                    case 'r': b.append('\r'); break;
                    case 'b': b.append('\b'); break;
                    case 'f': b.append('\f'); break;
                    case 'u': b.append((char) Integer.parseInt(s.substring(i, i + 4), 16)); i += 4; break;
                    default: b.append(e);
                }
            }
        }

        private void expect(char c) {
            if (s.charAt(i) != c) throw new IllegalArgumentException("expected " + c + " at " + i + " in " + s);
            i++;
        }

        private void skip() {
            while (i < s.length() && Character.isWhitespace(s.charAt(i))) i++;
        }
    }
}
