package com.norq.sysmgt.tesk.VorelAgent;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicBoolean;

/**
 * The reference host's command line:
 *
 * <pre>
 *   Launcher [--library PATH] [--seconds N] [--program NAME] [--metrics [ADDRESS:]PORT] [--textfile PATH]
 *            [--status-every N] CONFIG
 *   Launcher --init DIR [--library PATH]
 *   Launcher --demo [--library PATH] [--headroom N] [--rate N] [--timeout S] [--metrics ...] [--textfile ...]
 *            [--status-every N]
 * </pre>
 *
 * runs the agent with the configuration file CONFIG on a thread of its own,
 * prints every event as one line as it arrives, and stops the agent on
 * Ctrl-C, on SIGTERM, or after N seconds. Without --library the library is
 * found on java.library.path. The agent's relative paths ("..//log//" and
 * the like) resolve against the working directory the JVM was started in,
 * which must have ../log/ and ../tempdata/ beside it. Before the start it
 * warns of resources whose limit makes their percentage meaningless, and
 * after the agent's start-up of those whose window can never hold the
 * samples a prediction needs (see {@link WindowWarnings}); when
 * the agent ends without being asked to (a failed start-up) it says why in
 * one line and exits with 1. --init lays out a working tree in DIR (see
 * {@link WorkingTree}) and prints the command that runs it. With --demo it
 * runs the demonstration of {@link Demo} instead.
 *
 * --metrics serves Prometheus metrics at http://ADDRESS:PORT/metrics
 * (127.0.0.1 without an address); --textfile writes the same text to PATH
 * after every agent cycle, for node_exporter's textfile collector
 * ({@link HostMetrics}).
 *
 * The endpoint of --metrics also serves a status page at "/", with a chart
 * per resource; --status-every N prints a status table every N seconds
 * ({@link StatusViews}).
 */
public class Launcher {
    static final class Options {
        String library;
        long seconds = 0;
        String program = "VorelAgent";
        String metrics;
        String textfile;
        long statusEvery;
        String init;
        List<String> rest = new ArrayList<>();
    }

    /**
     * The command that starts this launcher, as a user types it: "java -jar"
     * with the jar (relative to the working directory when it lies below it,
     * unless absolute is asked for), or "java -cp" with the class directory.
     */
    static String command(boolean absolute) {
        Path where;
        try {
            where = Paths.get(Launcher.class.getProtectionDomain().getCodeSource().getLocation().toURI());
        } catch (Exception | Error e) {
            return "java -jar VorelAgentHost.jar";
        }
        Path cwd = Paths.get("").toAbsolutePath();
        if (!absolute && where.startsWith(cwd) && !where.equals(cwd)) where = cwd.relativize(where);
        String path = WorkingTree.shellWord(where.toString());
        return where.toString().endsWith(".jar") ? "java -jar " + path : "java -cp " + path + " " + Launcher.class.getName();
    }

    static String command() { return command(false); }

    static void usage(String problem) {
        java.io.PrintStream out = problem == null ? System.out : System.err;
        if (problem != null) out.println(problem);
        String c = command();
        out.println("usage: " + c + " [--library PATH] [--seconds N] [--program NAME] [--metrics [ADDRESS:]PORT]"
                    + " [--textfile PATH] [--status-every N] CONFIG");
        out.println("       " + c + " --init DIR [--library PATH]");
        out.println("       " + c + " --demo [--library PATH] [--headroom N] [--rate N] [--timeout S]"
                    + " [--metrics [ADDRESS:]PORT] [--textfile PATH] [--status-every N]");
        System.exit(problem == null ? 0 : 2);
    }

    static Options parse(String[] args) {
        Options o = new Options();
        for (int i = 0; i < args.length; i++) {
            String a = args[i];
            boolean hasValue = i + 1 < args.length;
            switch (a) {
                case "--library":
                    if (!hasValue) usage("--library needs a path");
                    o.library = args[++i];
                    break;
                case "--seconds":
                    if (!hasValue) usage("--seconds needs a number");
                    try {
                        o.seconds = Long.parseLong(args[++i]);
                    } catch (NumberFormatException e) {
                        usage("--seconds needs a number");
                    }
                    break;
                case "--init":
                    if (!hasValue) usage("--init needs a directory");
                    o.init = args[++i];
                    break;
                case "--program":
                    if (!hasValue) usage("--program needs a name");
                    o.program = args[++i];
                    break;
                case "--metrics":
                    if (!hasValue) usage("--metrics needs [ADDRESS:]PORT");
                    o.metrics = args[++i];
                    try {
                        StatusServer.parseAddress(o.metrics);
                    } catch (IllegalArgumentException e) {
                        usage(e.getMessage());
                    }
                    break;
                case "--textfile":
                    if (!hasValue) usage("--textfile needs a path");
                    o.textfile = args[++i];
                    break;
                case "--status-every":
                    o.statusEvery = statusEvery(hasValue ? args[++i] : null);
                    if (o.statusEvery < 0) usage("--status-every needs a number of seconds, 1 or more");
                    break;
                case "-h":
                case "--help":
                    usage(null);
                    break;
                default:
                    if (a.startsWith("--")) usage("unknown option " + a);
                    o.rest.add(a);
            }
        }
        return o;
    }

    /** Seconds of --status-every; -1 when the text is not a number of seconds of 1 or more. */
    static long statusEvery(String text) {
        try {
            long n = Long.parseLong(text);
            return n >= 1 ? n : -1;
        } catch (NumberFormatException e) {
            return -1;
        }
    }

    public static void main(String[] args) throws Exception {
        if (java.util.Arrays.asList(args).contains("--demo")) System.exit(Demo.run(args));
        Options o = parse(args);
        if (o.init != null) {
            if (!o.rest.isEmpty()) usage("--init takes no configuration file");
            System.exit(WorkingTree.init(Paths.get(o.init), o.library, Paths.get("/proc"), System.out, System.err));
        }
        if (o.rest.size() != 1) usage("one configuration file is needed");
        System.exit(run(o));
    }

    /**
     * Runs the agent until it is stopped; returns research_main's result (1
     * if it never returned, or returned without a stop request).
     */
    static int run(Options o) throws InterruptedException {
        // The agent logs to ../log/ and drops every line when it is missing;
        // without ../tempdata/ it cannot list the file systems. It would also
        // create its data directory wherever ../data/ points, even outside
        // the intended tree. None of that is worth starting for.
        Path logDir = Paths.get("../log");
        for (String[] needed : new String[][] {{"../log", "its debug log"}, {"../tempdata", "the list of file systems"}}) {
            if (!Files.isDirectory(Paths.get(needed[0]))) {
                System.err.println("launcher: cannot start: no directory " + needed[0] + "/ beside the working directory "
                                   + Paths.get("").toAbsolutePath() + " (the agent writes " + needed[1] + " there; "
                                   + command() + " --init DIR lays out a working tree)");
                return 1;
            }
        }
        for (String warning : StartupCheck.limitWarnings(o.rest.get(0)))
            System.err.println("launcher: warning: " + warning);
        AgentRunner.loadLibrary(o.library);
        AgentRunner agent = new AgentRunner(new AgentEvents(), o.program, o.rest.get(0));
        HostMetrics metrics = null;
        StatusViews views = null;
        if (o.metrics != null || o.textfile != null || o.statusEvery > 0) {
            try {
                metrics = HostMetrics.start(o.metrics, o.textfile, o.rest.get(0), agent::isRunning);
            } catch (java.io.IOException e) {
                System.err.println("cannot serve metrics on " + o.metrics + ": " + e.getMessage());
                return 1;
            }
            try {
                views = StatusViews.start(metrics, o.rest.get(0), o.statusEvery);
            } catch (java.io.IOException e) {
                System.err.println("no status page: " + e.getMessage());
            }
        }
        final HostMetrics watch = metrics;
        final StatusViews shown = views;
        AtomicBoolean stopRequested = new AtomicBoolean();
        Thread stopper = new Thread(() -> {
            try {
                if (agent.isRunning()) {
                    stopRequested.set(true);
                    System.out.println("Stopping the agent...");
                    agent.stop(15000);
                }
            } catch (InterruptedException ignored) {
                Thread.currentThread().interrupt();
            }
            if (shown != null) shown.close();
            if (watch != null) watch.close();  // the text file's last word: the agent is down
        }, "vatix-stop");
        Runtime.getRuntime().addShutdownHook(stopper);
        Thread windowWarnings = WindowWarnings.watch(agent, System.err);
        agent.start();
        if (o.seconds > 0) {
            agent.await(o.seconds * 1000);
            if (agent.isRunning()) {
                stopRequested.set(true);
                System.out.println("Stopping the agent after " + o.seconds + " s...");
                agent.stop(15000);
            }
        } else {
            while (agent.isRunning()) agent.await(1000);
        }
        windowWarnings.join(1000);
        Integer result = agent.result();
        if (views != null) views.close();
        if (metrics != null) metrics.close();
        System.out.println("research_main returned " + result);
        if (!stopRequested.get()) {
            Throwable thrown = agent.failure();
            String reason = thrown != null ? thrown.toString() : StartupCheck.failureReason(AgentEvents.events(), logDir);
            System.err.println("launcher: the agent ended without a stop request: " + reason);
            return 1;
        }
        return result == null ? 1 : result;
    }
}
