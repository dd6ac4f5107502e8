package com.norq.sysmgt.tesk.VorelAgent;

import java.util.ArrayList;
import java.util.List;

/**
 * The reference host's command line:
 *
 * <pre>
 *   Launcher [--library PATH] [--seconds N] [--program NAME] [--metrics [ADDRESS:]PORT] [--textfile PATH]
 *            [--status-every N] CONFIG
 *   Launcher --demo [--library PATH] [--headroom N] [--rate N] [--timeout S] [--metrics ...] [--textfile ...]
 *            [--status-every N]
 * </pre>
 *
 * runs the agent with the configuration file CONFIG on a thread of its own,
 * prints every event as one line as it arrives, and stops the agent on
 * Ctrl-C, on SIGTERM, or after N seconds. Without --library the library is
 * found on java.library.path. The agent's relative paths ("..//log//" and
 * the like) resolve against the working directory the JVM was started in.
 * With --demo it runs the demonstration of {@link Demo} instead.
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
        List<String> rest = new ArrayList<>();
    }

    static void usage(String problem) {
        if (problem != null) System.err.println(problem);
        System.err.println("usage: Launcher [--library PATH] [--seconds N] [--program NAME] [--metrics [ADDRESS:]PORT]"
                           + " [--textfile PATH] [--status-every N] CONFIG");
        System.exit(2);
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
        if (o.rest.size() != 1) usage("one configuration file is needed");
        System.exit(run(o));
    }

    /** Runs the agent until it is stopped; returns research_main's result (1 if it never returned). */
    static int run(Options o) throws InterruptedException {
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
        Thread stopper = new Thread(() -> {
            try {
                if (agent.isRunning()) {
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
        agent.start();
        if (o.seconds > 0) {
            agent.await(o.seconds * 1000);
            if (agent.isRunning()) {
                System.out.println("Stopping the agent after " + o.seconds + " s...");
                agent.stop(15000);
            }
        } else {
            while (agent.isRunning()) agent.await(1000);
        }
        Integer result = agent.result();
        if (views != null) views.close();
        if (metrics != null) metrics.close();
        System.out.println("research_main returned " + result);
        return result == null ? 1 : result;
    }
}
