package vatix.jvmtest;

import com.sun.net.httpserver.HttpServer;

import java.io.IOException;
import java.io.InputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.time.Instant;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.function.Predicate;

/**
 * A webhook receiver for Alertmanager on 127.0.0.1 and a port of its own:
 * it answers every POST with 200 and keeps what came, in the order it came.
 * Alertmanager posts one JSON notification per group and flush: the
 * receiver's name, the group's status, and the alerts, each with its status,
 * labels, annotations, startsAt and endsAt. Each body is also appended to a
 * file, to read after a failed run.
 */
final class AlertWebhook implements AutoCloseable {
    /** One notification as it arrived. */
    static final class Notification {
        /** Arrival, in seconds since the epoch. */
        final double received;
        /** The URL path it was posted to. */
        final String path;
        final Map<String, Object> body;

        Notification(double received, String path, Map<String, Object> body) {
            this.received = received;
            this.path = path;
            this.body = body;
        }

        @SuppressWarnings("unchecked")
        List<Map<String, Object>> alerts() {
            Object alerts = body.get("alerts");
            return alerts instanceof List ? (List<Map<String, Object>>) alerts : List.of();
        }

        @Override
        public String toString() { return path + " at " + received + ": " + body; }
    }

    /** One alert of a notification, with the notification it came in. */
    static final class Alert {
        final Notification notification;
        final Map<String, Object> alert;

        Alert(Notification notification, Map<String, Object> alert) {
            this.notification = notification;
            this.alert = alert;
        }

        String status() { return (String) alert.get("status"); }

        @SuppressWarnings("unchecked")
        Map<String, String> labels() { return (Map<String, String>) alert.get("labels"); }

        @SuppressWarnings("unchecked")
        Map<String, String> annotations() { return (Map<String, String>) alert.get("annotations"); }

        /** startsAt or endsAt in seconds since the epoch. */
        double time(String field) {
            Instant t = Instant.parse((String) alert.get(field));
            return t.getEpochSecond() + t.getNano() / 1e9;
        }

        @Override
        public String toString() { return notification.path + " at " + notification.received + ": " + alert; }
    }

    private final HttpServer server;
    private final Path kept;
    private final List<Notification> received = new ArrayList<>();

    private AlertWebhook(HttpServer server, Path kept) {
        this.server = server;
        this.kept = kept;
    }

    /** Starts the receiver on 127.0.0.1 and a port the kernel picks; the bodies go to the file kept as well. */
    static AlertWebhook start(Path kept) throws IOException {
        HttpServer server = HttpServer.create(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0), 16);
        AlertWebhook hook = new AlertWebhook(server, kept);
        server.createContext("/", exchange -> {
            try {
                byte[] body;
                try (InputStream in = exchange.getRequestBody()) {
                    body = in.readAllBytes();
                }
                if ("POST".equals(exchange.getRequestMethod())) hook.keep(exchange.getRequestURI().getPath(), body);
                exchange.sendResponseHeaders(200, -1);
            } finally {
                exchange.close();
            }
        });
        server.start();
        return hook;
    }

    @SuppressWarnings("unchecked")
    private void keep(String path, byte[] body) {
        double now = System.currentTimeMillis() / 1000.0;
        try {
            Files.write(kept, (String.format(Locale.ROOT, "%.3f %s ", now, path) + new String(body, StandardCharsets.UTF_8)
                               + "\n").getBytes(StandardCharsets.UTF_8),
                        StandardOpenOption.CREATE, StandardOpenOption.APPEND);
        } catch (IOException e) {
            // the copy is for reading after a failure; the notification is kept below all the same
        }
        Object parsed;
        try {
            parsed = new Servers.Json(new String(body, StandardCharsets.UTF_8)).value();
        } catch (RuntimeException e) {
            parsed = Map.of("unreadable", new String(body, StandardCharsets.UTF_8));
        }
        Map<String, Object> map = parsed instanceof Map ? (Map<String, Object>) parsed : Map.of("unreadable", parsed);
        synchronized (received) {
            received.add(new Notification(now, path, map));
            received.notifyAll();
        }
    }

    /** The URL Alertmanager posts to for a path such as "/critical". */
    String url(String path) { return "http://127.0.0.1:" + server.getAddress().getPort() + path; }

    /** Every notification so far. */
    List<Notification> notifications() {
        synchronized (received) {
            return new ArrayList<>(received);
        }
    }

    /** Every alert of every notification so far, in arrival order. */
    List<Alert> alerts() {
        List<Alert> all = new ArrayList<>();
        for (Notification n : notifications())
            for (Map<String, Object> a : n.alerts()) all.add(new Alert(n, a));
        return all;
    }

    /** The first alert that matches, waiting up to timeoutMillis for it; null when none came. */
    Alert await(Predicate<Alert> wanted, long timeoutMillis) throws InterruptedException {
        long deadline = System.currentTimeMillis() + timeoutMillis;
        synchronized (received) {
            while (true) {
                for (Alert a : alerts())
                    if (wanted.test(a)) return a;
                long left = deadline - System.currentTimeMillis();
                if (left <= 0) return null;
                received.wait(left);
            }
        }
    }

    @Override
    public void close() { server.stop(0); }
}
