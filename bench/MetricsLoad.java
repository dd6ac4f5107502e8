import com.norq.sysmgt.tesk.VorelAgent.AgentEvents;
import com.norq.sysmgt.tesk.VorelAgent.cli.Watch;
import com.norq.sysmgt.tesk.VorelAgent.monitor.AgentRunner;

import java.io.IOException;
import java.io.InputStream;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.FileTime;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicLong;

/**
 * Load on the host's /metrics endpoint against the agent's cycle time.
 *
 * The agent runs the sample resources (process table, swap, file handles,
 * every file system through the real df) with a sample a second, watched by
 * the launcher's monitor and served on 127.0.0.1. The agent's cycles are
 * timed by the modification times of its declaration file, which it
 * rewrites after every cycle. First a quiet phase, then a phase with
 * CLIENTS threads scraping /metrics back to back and SILENT connections
 * that send nothing (opened again whenever the server closes them).
 * Reports the mean cycle period of both phases and their ratio (target: at
 * most 1.10), the scrapes served, and the heap in use after a full
 * collection against the JVM's bound. Every connection goes to 127.0.0.1.
 *
 *   java -cp VorelAgentHost.jar bench/MetricsLoad.java LIBRARY SAMPLES_DIR [phase seconds] [clients] [silent] [warm-up s]
 */
public class MetricsLoad {
    public static void main(String[] args) throws Exception {
        String library = args[0];
        Path samples = Paths.get(args[1]).toAbsolutePath();
        int phase = args.length > 2 ? Integer.parseInt(args[2]) : 60;
        int clients = args.length > 3 ? Integer.parseInt(args[3]) : 50;
        int silent = args.length > 4 ? Integer.parseInt(args[4]) : 20;
        int warmup = args.length > 5 ? Integer.parseInt(args[5]) : 10;

        // The agent's relative paths resolve against the working directory:
        // this program must be started in work/ of a scratch tree (the script does).
        for (String d : new String[] {"../log", "../tempdata", "../data"}) Files.createDirectories(Paths.get(d));
        Files.write(Paths.get("../data/AutoConfig.ini"),
                    "../data/ archive.dat ../data/scratchpad.txt analysis.log ../data/res.txt 1000 1 24 10 0 0\n"
                        .getBytes(StandardCharsets.US_ASCII));
        Files.copy(samples.resolve("res.txt"), Paths.get("../data/res.txt"),
                   java.nio.file.StandardCopyOption.REPLACE_EXISTING);

        AgentRunner.loadLibrary(library);
        AgentRunner agent = new AgentRunner(new AgentEvents(), "VorelAgent", "../data/AutoConfig.ini");
        agent.events().setOutput(null);
        agent.start();
        Watch metrics = Watch.exporting("127.0.0.1:0", null, "../data/AutoConfig.ini", agent);
        int port = metrics.server().port();

        List<Long> cycleEnds = Collections.synchronizedList(new ArrayList<>());
        AtomicBoolean done = new AtomicBoolean();
        Thread timer = new Thread(() -> {
            Path decl = Paths.get("../data/res.txt");
            FileTime last = null;
            while (!done.get()) {
                try {
                    FileTime t = Files.getLastModifiedTime(decl);
                    if (!t.equals(last)) {
                        if (last != null) cycleEnds.add(t.to(java.util.concurrent.TimeUnit.NANOSECONDS));
                        last = t;
                    }
                    Thread.sleep(5);
                } catch (IOException e) {
                    // being rewritten
                } catch (InterruptedException e) {
                    return;
                }
            }
        });
        timer.start();

        System.out.printf(Locale.ROOT, "warm-up %d s, then %d s quiet and %d s with %d scraping clients and %d silent ones%n",
                          warmup, phase, phase, clients, silent);
        Thread.sleep(warmup * 1000L);
        int quietFrom = cycleEnds.size();
        Thread.sleep(phase * 1000L);
        int loadFrom = cycleEnds.size();

        AtomicBoolean loading = new AtomicBoolean(true);
        AtomicLong served = new AtomicLong(), failed = new AtomicLong();
        List<Long> latencies = Collections.synchronizedList(new ArrayList<>());
        List<Thread> threads = new ArrayList<>();
        for (int i = 0; i < clients; i++) {
            Thread t = new Thread(() -> {
                byte[] request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".getBytes(StandardCharsets.US_ASCII);
                while (loading.get()) {
                    long t0 = System.nanoTime();
                    try (Socket s = new Socket()) {
                        s.connect(new InetSocketAddress("127.0.0.1", port), 5000);
                        s.setSoTimeout(20000);
                        s.getOutputStream().write(request);
                        InputStream in = s.getInputStream();
                        byte[] answer = in.readAllBytes();
                        if (answer.length > 12 && new String(answer, 0, 12, StandardCharsets.US_ASCII).equals("HTTP/1.1 200")) {
                            served.incrementAndGet();
                            latencies.add(System.nanoTime() - t0);
                        } else {
                            failed.incrementAndGet();
                        }
                    } catch (IOException e) {
                        failed.incrementAndGet();
                    }
                }
            });
            t.start();
            threads.add(t);
        }
        for (int i = 0; i < silent; i++) {
            Thread t = new Thread(() -> {
                while (loading.get()) {
                    try (Socket s = new Socket()) {
                        s.connect(new InetSocketAddress("127.0.0.1", port), 5000);
                        s.setSoTimeout(1000);
                        while (loading.get()) {
                            try {
                                if (s.getInputStream().read() < 0) break;  // the server closed it
                            } catch (java.net.SocketTimeoutException e) {
                                // still open: keep saying nothing
                            }
                        }
                    } catch (IOException e) {
                        // closed under us: open another
                    }
                }
            });
            t.start();
            threads.add(t);
        }
        Thread.sleep(phase * 1000L);
        loading.set(false);
        int loadTo = cycleEnds.size();
        for (Thread t : threads) t.join(30000);
        Runtime rt = Runtime.getRuntime();
        System.gc();
        long heapAfter = rt.totalMemory() - rt.freeMemory();

        done.set(true);
        timer.join(5000);
        agent.stop(20000);
        metrics.close();

        double quiet = meanPeriod(cycleEnds, quietFrom, loadFrom);
        double loaded = meanPeriod(cycleEnds, loadFrom, loadTo);
        List<Long> sorted = new ArrayList<>(latencies);
        Collections.sort(sorted);
        double p99 = sorted.isEmpty() ? Double.NaN : sorted.get((int) Math.min(sorted.size() - 1, sorted.size() * 0.99)) / 1e6;
        System.out.printf(Locale.ROOT, "cycles: %d quiet, %d under load%n", loadFrom - quietFrom, loadTo - loadFrom);
        System.out.printf(Locale.ROOT, "mean cycle period: quiet %.4f s, under load %.4f s (the sampling interval is 1 s)%n",
                          quiet, loaded);
        System.out.printf(Locale.ROOT, "scrapes served: %d (%.0f a second), failed: %d, 99th percentile %.2f ms%n",
                          served.get(), served.get() / (double) phase, failed.get(), p99);
        System.out.printf(Locale.ROOT, "heap in use after the load and a full collection: %.1f MB of %.0f MB%n",
                          heapAfter / 1048576.0, Runtime.getRuntime().maxMemory() / 1048576.0);
        double ratio = loaded / quiet;
        System.out.printf(Locale.ROOT, "ratio = %.4f (target: at most 1.10)%n", ratio);
        System.exit(ratio <= 1.10 && failed.get() == 0 && served.get() > 0 ? 0 : 1);
    }

    /** Mean time between the cycle ends from index a to index b, seconds. */
    static double meanPeriod(List<Long> ends, int a, int b) {
        if (b - a < 2) return Double.NaN;
        return (ends.get(b - 1) - ends.get(a)) / 1e9 / (b - 1 - a);
    }
}
