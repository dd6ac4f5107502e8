package com.norq.sysmgt.tesk.VorelAgent.cli;

import com.norq.sysmgt.tesk.VorelAgent.Accumulator;
import com.norq.sysmgt.tesk.VorelAgent.AgentEvents;
import com.norq.sysmgt.tesk.VorelAgent.CycleReport;
import com.norq.sysmgt.tesk.VorelAgent.TrendViewer;
import com.norq.sysmgt.tesk.VorelAgent.VorelSubagent;
import com.norq.sysmgt.tesk.VorelAgent.http.StatusServer;
import com.norq.sysmgt.tesk.VorelAgent.monitor.AgentRunner;
import com.norq.sysmgt.tesk.VorelAgent.monitor.AgentSnapshot;
import com.norq.sysmgt.tesk.VorelAgent.monitor.EventLog;
import com.norq.sysmgt.tesk.VorelAgent.status.TrendChart;

import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.stream.Collectors;
import java.util.stream.Stream;

/**
 * The demonstration run of the reference host:
 *
 * <pre>
 *   Launcher --demo [--library PATH] [--headroom N] [--rate N] [--timeout S] [--metrics [ADDRESS:]PORT]
 *                   [--textfile PATH] [--status-every N]
 * </pre>
 *
 * The agent watches this machine's process table, swap, file handles and
 * file systems, with the file-handle limit set HEADROOM handles above the
 * handles in use now, while this JVM leaks handles (it opens /dev/null and
 * keeps it open) so that the machine's use climbs RATE handles a second.
 * The leak follows that plan against the machine-wide count: when other
 * programs close handles, it opens as many more, so that their comings and
 * goings do not bend the curve. The agent needs
 * {@link AgentSnapshot#MODEL_SAMPLES} samples before it fits a model,
 * announces the onset of the exhaustion and raises the exhaustion event
 * once the use has covered half of what was left at the onset. Every
 * event is printed as it arrives. After the exhaustion event of the file
 * handles the trend files are copied under the trend-file lock and rendered
 * to a PNG with gnuplot. Then the leak ends (its handles are closed) while
 * the agent runs on, until the agent withdraws its notification, five cycles
 * after it last predicted a crossing (about a minute, at most two); then the
 * agent is stopped and every file of the run is listed. With --metrics (and --textfile) the run is watched as
 * {@link Launcher} watches one; after the exhaustion event the agent is
 * stopped only once a scrape has seen the event (or ten seconds later).
 *
 * Paths follow the agent's conventions: the working directory is a work
 * directory whose parent holds log/, tempdata/, data/ and (for the kept
 * results) output/. The defaults (3600 handles, 10 a second) put the
 * exhaustion 360 s after the start; the event comes about halfway between
 * the onset (after some 220 to 260 s of sampling) and that.
 */
public final class Demo {
    static final String DATA = "../data/";
    static final String OUTPUT = "../output/";
    static final String FD_NAME = "PercentFileDescriptorsUsed";
    static final String FD_INSTANCE = "_Total";
    static final Path PROC = Paths.get("/proc");
    /**
     * How long the run waits, after the leak has ended, for the agent to
     * withdraw its notification. Until the window holds 300 samples the
     * agent fits only straight lines through all of it, which still climb
     * after the fall; from then on a model with a hinge follows the fall.
     * The event comes after some 230 to 260 samples, so the withdrawal
     * takes about a minute.
     */
    static final long WITHDRAWAL_SECONDS = 120;

    private String library;
    private long headroom = 3600;
    private double rate = 10.0;
    private long timeoutSeconds = 390;
    private String program = "VorelAgent";
    private String metricsAddress;
    private String textfile;
    /** Seconds between two status tables (0: none). */
    private long statusEvery = 30;

    private final List<InputStream> leaked = new ArrayList<>();
    /** How many handles this process may open in all (its own limit, less a margin). */
    private long maxLeak;
    private volatile AgentEvents.Event exhaustion;
    private final CountDownLatch exhausted = new CountDownLatch(1);
    private final List<Path> written = new ArrayList<>();
    private EventLog events;

    private Demo() {}

    /** Runs the demonstration; returns the exit status (0 when the exhaustion event came). */
    public static int run(String[] args) throws Exception { return run(args, new EventLog()); }

    /** Runs the demonstration with its events going to events. */
    public static int run(String[] args, EventLog events) throws Exception {
        Demo demo = new Demo();
        demo.events = events;
        String problem = demo.parse(args);
        if (problem != null) {
            boolean help = problem.equals(HELP);
            java.io.PrintStream out = help ? System.out : System.err;
            if (!help) out.println(problem);
            out.println("usage: " + Launcher.command() + " --demo [--library PATH] [--headroom N] [--rate N] [--timeout S]"
                        + " [--metrics [ADDRESS:]PORT] [--textfile PATH] [--status-every N]");
            return help ? 0 : 2;
        }
        return demo.run();
    }

    /** What parse answers to --help. */
    private static final String HELP = "--help";

    private String parse(String[] args) {
        for (int i = 0; i < args.length; i++) {
            String a = args[i];
            if (a.equals("--demo")) continue;
            if (a.equals("--help") || a.equals("-h")) return HELP;
            if (i + 1 >= args.length) return a + " needs a value";
            String v = args[++i];
            try {
                switch (a) {
                    case "--library": library = v; break;
                    case "--program": program = v; break;
                    case "--metrics": metricsAddress = v; StatusServer.parseAddress(v); break;
                    case "--textfile": textfile = v; break;
                    case "--status-every":
                        statusEvery = Launcher.statusEvery(v);
                        if (statusEvery < 0) return "--status-every needs a number of seconds, 1 or more, not " + v;
                        break;
                    case "--headroom": headroom = Long.parseLong(v); break;
                    case "--rate": rate = Double.parseDouble(v); break;
                    case "--timeout": timeoutSeconds = Long.parseLong(v); break;
                    default: return "unknown option " + a;
                }
            } catch (NumberFormatException e) {
                return a + " needs a number, not " + v;
            } catch (IllegalArgumentException e) {
                return e.getMessage();
            }
        }
        if (headroom < 100 || rate <= 0 || timeoutSeconds <= 0) return "headroom, rate and timeout must be positive";
        return null;
    }

    private int run() throws Exception {
        for (String dir : new String[] {"../log", "../tempdata", DATA, OUTPUT}) Files.createDirectories(Paths.get(dir));
        AgentRunner.loadLibrary(library);
        fitToDescriptorLimit();

        long inUse = handlesInUse();
        long limit = inUse + headroom;
        String config = writeConfiguration(limit);
        say(String.format(Locale.ROOT, "%d file handles in use on this machine; the agent's limit is %d (%d above)", inUse,
                          limit, headroom));
        say(String.format(Locale.ROOT,
                          "this JVM (pid %d) leaks handles so that the use climbs %.1f a second: "
                              + "the limit is reached after about %d s",
                          ProcessHandle.current().pid(), rate, Math.round(headroom / rate)));
        say("the agent needs " + AgentSnapshot.MODEL_SAMPLES + " samples (one a second) before it can predict");

        AgentRunner agent = new AgentRunner(new AgentEvents(), 2, program, config, events);
        // Events are printed here rather than by the run's event log: once
        // the file handles' exhaustion has been reported, the agent may raise
        // it again while the chart is made, and that repeat is not news.
        agent.events().setOutput(null);
        agent.events().setHandler(event -> {
            boolean fileHandles = event.kind == AgentEvents.Kind.EXHAUSTION && FD_NAME.equals(event.name);
            if (!(fileHandles && exhaustion != null)) {
                System.out.println(event);
                System.out.flush();
            }
            if (fileHandles && exhaustion == null) {
                exhaustion = event;
                exhausted.countDown();
            }
            return true;
        });
        // Ctrl-C or SIGTERM during the run: stop the agent so that it shuts
        // down in order (a no-op once the run below has stopped it).
        Runtime.getRuntime().addShutdownHook(new Thread(() -> {
            try {
                if (agent.isRunning()) agent.stop(15000);
            } catch (InterruptedException ignored) {
                Thread.currentThread().interrupt();
            }
        }, "vatix-demo-stop"));
        Watch watch;
        try {
            watch = Watch.start(metricsAddress, null, textfile, statusEvery, config, agent);
        } catch (IOException e) {
            say("FAILED: cannot serve metrics on " + metricsAddress + ": " + e.getMessage());
            return 1;
        }
        if (watch != null && watch.viewsProblem() != null) say("no status page or table: " + watch.viewsProblem());
        long start = System.nanoTime();
        agent.start();
        ReportWatcher watcher = new ReportWatcher();
        int status = 1;
        try {
            long deadline = start + TimeUnit.SECONDS.toNanos(timeoutSeconds);
            long nextReport = start;
            while (exhaustion == null && System.nanoTime() < deadline && agent.isRunning()) {
                long now = System.nanoTime();
                leakToward(inUse + (long) Math.min(headroom, rate * (now - start) / 1e9));
                watcher.poll();
                if (now >= nextReport) {
                    say(String.format(Locale.ROOT, "%3d s: %d handles leaked, %d in use of %d; the agent has %s",
                                      (now - start) / 1_000_000_000L, leaked.size(), handlesInUse(), limit,
                                      watcher.samples()));
                    nextReport = now + TimeUnit.SECONDS.toNanos(30);
                }
                exhausted.await(100, TimeUnit.MILLISECONDS);
            }
            watcher.poll();
            if (exhaustion == null) {
                say(agent.isRunning() ? "FAILED: no exhaustion event within " + timeoutSeconds + " s"
                                      : "FAILED: the agent ended before an exhaustion event");
            } else {
                say(String.format(Locale.ROOT, "exhaustion event after %d s: %s within %s", (System.nanoTime() - start)
                                  / 1_000_000_000L, exhaustion.name, exhaustion.text));
                say("culprits (process(pid)open handles):" + exhaustion.culprit);
                if (watch != null && watch.server() != null) {
                    boolean seen = watch.awaitServed(s -> {
                        AgentSnapshot.Resource r = s.resource(FD_NAME, FD_INSTANCE);
                        return r != null && r.exhaustionEvents > 0;
                    }, 10000);
                    say(seen ? "a scrape of /metrics has seen the event" : "no scrape of /metrics saw the event");
                }
                // Whoever watches the status page sees the event before the run ends.
                if (watch != null
                    && watch.awaitPageShown(s -> {
                           AgentSnapshot.Resource r = s.resource(FD_NAME, FD_INSTANCE);
                           return r != null && r.exhaustionEvents > 0;
                       }, 10000))
                    say("the status page has shown the event");
                status = keepAndRender() ? 0 : 1;
                // The leak ends while the agent runs on: the use falls, the
                // agent stops predicting a crossing and, five cycles later,
                // withdraws its notification (and an alert on it resolves).
                watcher.poll();
                watcher.withdrawn = false;
                closeLeaked();
                awaitWithdrawal(agent, watcher);
            }
        } finally {
            say("stopping the agent");
            Integer result = agent.stop(20000);
            say("research_main returned " + result);
            if (watch != null) {
                // A scraper that watches the run sees its end (vatix_up 0) before the server goes.
                watch.monitor().refreshNow();
                if (exhaustion != null) watch.awaitServed(s -> !s.up, 5000);
                watch.close();
            }
            closeLeaked();
            if (result == null) status = 1;
        }
        listFiles();
        say(status == 0 ? "demonstration done" : "demonstration FAILED");
        return status;
    }

    /** Waits, at most WITHDRAWAL_SECONDS, until the agent withdraws the file handles' notification. */
    private void awaitWithdrawal(AgentRunner agent, ReportWatcher watcher) throws InterruptedException {
        say("waiting for the agent to withdraw its notification (five cycles without a predicted crossing)");
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(WITHDRAWAL_SECONDS);
        while (!watcher.withdrawn && agent.isRunning() && System.nanoTime() < deadline) {
            Thread.sleep(100);
            watcher.poll();
        }
        if (!watcher.withdrawn)
            say("the agent had not withdrawn its notification " + WITHDRAWAL_SECONDS + " s after the leak ended");
    }

    /**
     * Lowers the headroom (and the rate with it) when this process may not
     * hold that many handles, and sets how many it may open in all.
     */
    private void fitToDescriptorLimit() {
        long allowed = ProcFigures.descriptorLimit(PROC);
        long own = openHandlesOfThisProcess();
        if (allowed <= 0 || own < 0) {
            maxLeak = 4 * headroom;
            return;
        }
        maxLeak = Math.max(100, allowed - own - 200);
        if (headroom > maxLeak) {
            rate = rate * maxLeak / headroom;
            say("this process may hold " + allowed + " handles: the headroom is " + maxLeak + " instead of " + headroom);
            headroom = maxLeak;
        }
    }

    // ---- the agent's files ----

    private String writeConfiguration(long limit) throws IOException {
        // Eleven tokens: data directory, archive, scratch pad, analysis log,
        // declarations, 1000 ms per sample, alert between 0 and 1 hour, a
        // 10 MB archive, pool tagging and grace period off. The windows are
        // automatic: a tenth of the horizon, 360 samples.
        write(DATA + "AutoConfig.ini", DATA + " archive.dat " + DATA + "scratchpad.txt analysis.log " + DATA
                                           + "res.txt 1000 0 1 10 0 0\n");
        StringBuilder res = new StringBuilder("/* The demonstration's resources */\nBeginResourceDeclaration\n");
        res.append(WorkingTree.declaration(FD_NAME, FD_INSTANCE, "Pct", FD_NAME, limit));
        res.append(WorkingTree.declaration("PercentProcessesUsed", "_Total", "Pct", "PercentProcessesUsed", 0));
        res.append(WorkingTree.declaration("PercentSwapSpaceUsed", "_Total", "Pct", "PercentSwapSpaceUsed", 0));
        res.append(WorkingTree.declaration("LogicalDisk", "*", "PercentFreeSpaceUsed", "PercentFreeSpaceUsed", 0));
        res.append("EndResourceDeclaration\n");
        write(DATA + "res.txt", res.toString());
        return DATA + "AutoConfig.ini";
    }

    /**
     * Copies the file handles' trend files under the trend-file lock (the
     * agent deletes them when it stops), then renders them with gnuplot.
     */
    private boolean keepAndRender() throws Exception {
        VorelSubagent natives = new VorelSubagent();
        String stem = FD_NAME + FD_INSTANCE;
        Accumulator ints = new Accumulator(), texts = new Accumulator(), floats = new Accumulator();
        int status = -1;
        for (int attempt = 0; attempt < 10 && status != 0; attempt++) {
            ints.clear();
            texts.clear();
            floats.clear();
            status = natives.trendViewerLockAndGetTimeStampLabel(FD_NAME, FD_INSTANCE, ints, texts, floats);
            if (status == 0) {
                try {
                    written.addAll(keepTrendFiles(DATA, Paths.get(OUTPUT), stem));
                    // The culprit report of the same cycle goes the same way at shutdown.
                    Path report = Paths.get(DATA + FD_NAME + ".cul");
                    if (Files.isRegularFile(report)) {
                        Path kept = Paths.get(OUTPUT + FD_NAME + ".cul");
                        Files.copy(report, kept, StandardCopyOption.REPLACE_EXISTING);
                        written.add(kept);
                    }
                } finally {
                    natives.trendViewerUnlockFiles();
                }
            } else if (status == 3) {
                natives.trendViewerUnlockFiles();  // no trend files yet: the lock is held all the same
                Thread.sleep(500);
            } else if (status == 5) {
                Thread.sleep(200);
            } else {
                break;
            }
        }
        if (status != 0) {
            say("FAILED: the trend files could not be read (status " + status + ")");
            return false;
        }
        say("chart label: @ " + ints.ints() + ", " + texts.texts() + ", notification level " + floats.floats());

        // The chart is drawn from what the viewer natives return, in the
        // chart style of the status page and the trend viewer. Its script
        // holds the points, so it can be run again after the agent deleted
        // its trend files.
        TrendViewer viewer = new TrendViewer(natives);
        TrendViewer.Chart chart = viewer.read(new TrendViewer.Resource(FD_NAME, FD_INSTANCE));
        for (int attempt = 0; attempt < 10 && chart.labelStatus == 5; attempt++) {
            Thread.sleep(200);
            chart = viewer.read(chart.resource);
        }
        if (chart.labelStatus != 0) {
            say("FAILED: the chart could not be read (" + TrendViewer.statusText(chart.labelStatus) + ")");
            return false;
        }
        double level = TrendChart.pendingLevelOf(chart);
        Path png = Paths.get(OUTPUT + stem + ".png").toAbsolutePath().normalize();
        Path script = Paths.get(OUTPUT + stem + ".gnuplot");
        write(script.toString(), TrendChart.script(chart, level, png));
        String failure = TrendChart.render(chart, level, png);
        if (failure != null) {
            say("FAILED: the chart was not drawn: " + failure);
            return false;
        }
        written.add(png);
        say("chart rendered: " + png + " (gnuplot " + script.toAbsolutePath().normalize() + " draws it again)");
        return true;
    }

    /**
     * Copies one resource's three trend files (stem is name and file-safe
     * instance) from the data home to output. dataHome is the text the agent
     * puts before its file names (the configuration's first token). The copy
     * of BM.ini plots the copied point files, named by their absolute paths:
     * the agent's own script names the files under the data home, relative
     * to its working directory, and those are deleted when the agent stops.
     * Call it under the trend-file lock.
     */
    public static List<Path> keepTrendFiles(String dataHome, Path output, String stem) throws IOException {
        List<Path> kept = new ArrayList<>();
        String script = new String(Files.readAllBytes(Paths.get(dataHome + stem + "BM.ini")), StandardCharsets.UTF_8);
        for (String ending : new String[] {"BMPRD.gnp", "BMSMP.gnp"}) {
            Path copy = output.resolve(stem + ending);
            Files.copy(Paths.get(dataHome + stem + ending), copy, StandardCopyOption.REPLACE_EXISTING);
            kept.add(copy);
            // The agent names its point files as gnuplot strings (see
            // TrendChart.gnuplotString); scripts of earlier versions put
            // them in plain single quotes. Both read the same for plain names.
            String own = TrendChart.gnuplotFileName(copy.toAbsolutePath().normalize().toString());
            String named = TrendChart.gnuplotFileName(dataHome + stem + ending);
            if (!script.contains(named)) named = "'" + dataHome + stem + ending + "'";
            script = script.replace(named, own);
        }
        Path ini = output.resolve(stem + "BM.ini");
        Files.write(ini, script.getBytes(StandardCharsets.UTF_8));
        kept.add(ini);
        return kept;
    }

    private void listFiles() throws IOException {
        say("files of this run (the agent deleted its trend files when it stopped; the copies are in output/):");
        List<Path> all = new ArrayList<>();
        for (String dir : new String[] {"../log", "../tempdata", DATA, OUTPUT}) {
            try (Stream<Path> s = Files.walk(Paths.get(dir))) {
                all.addAll(s.filter(Files::isRegularFile).sorted().collect(Collectors.toList()));
            }
        }
        Path temp = Paths.get("temp");
        if (Files.isRegularFile(temp)) all.add(temp);
        for (Path p : all) {
            System.out.printf(Locale.ROOT, "  %10d  %s%n", Files.size(p), p.toAbsolutePath().normalize());
        }
        System.out.flush();
    }

    // ---- the leak ----

    /**
     * Opens handles until the machine's use reaches the planned figure. At
     * most 2000 at a time, so that a large drop elsewhere is made up over a
     * few steps, and never more than this process may hold.
     */
    private void leakToward(long planned) throws IOException {
        long missing = Math.min(planned - handlesInUse(), Math.min(2000, maxLeak - leaked.size()));
        for (long i = 0; i < missing; i++) {
            try {
                leaked.add(new FileInputStream("/dev/null"));
            } catch (IOException e) {
                say("cannot open another handle after " + leaked.size() + ": " + e.getMessage());
                maxLeak = leaked.size();
                return;
            }
        }
    }

    private void closeLeaked() {
        if (leaked.isEmpty()) return;
        for (InputStream in : leaked) {
            try {
                in.close();
            } catch (IOException ignored) {
                // closing /dev/null does not fail; nothing to do if it did
            }
        }
        say("closed the " + leaked.size() + " leaked handles");
        leaked.clear();
    }

    // ---- /proc ----

    /** Allocated minus free file handles, as the agent counts them. */
    private static long handlesInUse() throws IOException {
        long[] nr = ProcFigures.fileNr(PROC);
        if (nr == null) throw new IOException("cannot read the file handles of " + PROC.resolve("sys/fs/file-nr"));
        return nr[0] - nr[1];
    }

    private static long openHandlesOfThisProcess() {
        try (Stream<Path> s = Files.list(Paths.get("/proc/self/fd"))) {
            return s.count();
        } catch (IOException e) {
            return -1;
        }
    }

    private void write(String path, String text) throws IOException {
        Path p = Paths.get(path);
        Files.write(p, text.getBytes(StandardCharsets.UTF_8));
        written.add(p);
    }

    private static void say(String text) {
        System.out.println("demo: " + text);
        System.out.flush();
    }

    /**
     * Follows the agent's cycle reports for the progress lines: the file
     * handles' sample count, and the onset and the withdrawal of a
     * notification of any resource.
     */
    private static final class ReportWatcher {
        private final VorelSubagent natives = new VorelSubagent();
        private long seen = -1;
        /** Whether the agent holds an intent to notify, by resource. */
        private final java.util.Map<String, Boolean> intent = new java.util.HashMap<>();
        /** The file handles' sample count and the count a model needs, or -1 before the first. */
        long points = -1, needed = -1;
        /** The agent has withdrawn the file handles' notification (cleared its intent to notify). */
        boolean withdrawn;

        /** The sample count as the progress line shows it, against the samples a model needs. */
        String samples() {
            if (points < 0) return "no samples yet";
            if (points < needed) return points + " of the " + needed + " samples a model needs";
            return points + " samples: a model is fitted";
        }

        void poll() {
            long count = natives.cycleReportCount();
            if (count == seen) return;
            seen = count;
            CycleReport report = natives.cycleReport();
            if (report == null) return;
            for (CycleReport.Resource r : report.resources) {
                if (!r.predicted) continue;
                String name = r.object + " " + r.instance + " " + r.counter;
                boolean fd = r.name.equals(FD_NAME) && r.instance.equals(FD_INSTANCE);
                if (fd) {
                    points = r.samplesHeld;
                    needed = r.samplesNeeded;
                }
                // The agent holds its intent while the hysteresis count runs.
                boolean now = r.hysteresisCount > 0;
                boolean before = intent.getOrDefault(name, false);
                if (now && !before)
                    say(String.format(Locale.ROOT, "onset for %s: setting notification level to %f", name,
                                      r.notificationLevel));
                if (!now && before) {
                    say("onset withdrawn for " + name);
                    if (fd) withdrawn = true;
                }
                intent.put(name, now);
            }
        }
    }
}
