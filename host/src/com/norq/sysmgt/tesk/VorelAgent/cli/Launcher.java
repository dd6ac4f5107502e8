package com.norq.sysmgt.tesk.VorelAgent.cli;

import com.norq.sysmgt.tesk.VorelAgent.AgentEvents;
import com.norq.sysmgt.tesk.VorelAgent.http.StatusServer;
import com.norq.sysmgt.tesk.VorelAgent.http.WebConfig;
import com.norq.sysmgt.tesk.VorelAgent.monitor.AgentRunner;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;

/**
 * The reference host's command line:
 *
 * <pre>
 *   Launcher [--library PATH] [--seconds N] [--program NAME] [--metrics [ADDRESS:]PORT] [--web-config FILE]
 *            [--textfile PATH] [--status-every N] [--log-to-stdout] CONFIG
 *   Launcher --init DIR [--library PATH]
 *   Launcher --demo [--library PATH] [--headroom N] [--rate N] [--timeout S] [--metrics ...] [--textfile ...]
 *            [--status-every N]
 * </pre>
 *
 * runs the agent with the configuration file CONFIG on a thread of its own,
 * prints every event as one line as it arrives, and stops the agent on
 * Ctrl-C, on SIGTERM, or after N seconds; after such a stop it exits with 0
 * once the agent has stopped in order (see {@link Stop}). Without --library
 * the library is found on java.library.path. The agent's relative paths
 * ("..//log//" and the like) resolve against the working directory the JVM
 * was started in, which must have ../log/ and ../tempdata/ beside it; one
 * launcher at a time runs in such a tree ({@link TreeLock}). Before the start it
 * warns of resources whose limit makes their percentage meaningless, and
 * after the agent's start-up of those whose window can never hold the
 * samples a prediction needs (see {@link ShortWindows}); when
 * the agent ends without being asked to (a failed start-up) it says why in
 * one line and exits with 1. --init lays out a working tree in DIR (see
 * {@link WorkingTree}) and prints the command that runs it. With --demo it
 * runs the demonstration of {@link Demo} instead.
 *
 * --metrics serves Prometheus metrics at http://ADDRESS:PORT/metrics
 * (127.0.0.1 without an address); --textfile writes the same text to PATH
 * after every agent cycle, for node_exporter's textfile collector.
 * --web-config gives the endpoint TLS and basic authentication from the web
 * configuration file of Prometheus' exporters ({@link WebConfig}); without
 * it the endpoint speaks plain HTTP to anyone who reaches it, and the
 * launcher warns when that is beyond loopback.
 *
 * The endpoint of --metrics also serves a status page at "/", with a chart
 * per resource; --status-every N prints a status table every N seconds.
 * {@link Watch} makes all three.
 */
public class Launcher {
    static final class Options {
        String library;
        long seconds = 0;
        String program = "VorelAgent";
        String metrics;
        String webConfig;
        String textfile;
        long statusEvery;
        boolean logToStdout;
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
                    + " [--web-config FILE] [--textfile PATH] [--status-every N] [--log-to-stdout] CONFIG");
        out.println("       " + c + " --init DIR [--library PATH]");
        out.println("       " + c + " --demo [--library PATH] [--headroom N] [--rate N] [--timeout S]"
                    + " [--metrics [ADDRESS:]PORT] [--textfile PATH] [--status-every N]");
        if (problem != null) {
            out.println("(--help explains the options)");
        } else {
            out.print(HELP);
        }
        out.flush();
        System.exit(problem == null ? 0 : 2);
    }

    /** What --help says beyond the usage lines. */
    static final String HELP = String.join("\n",
        "",
        "Runs the resource-exhaustion agent on the configuration file CONFIG until it is stopped (Ctrl-C,",
        "SIGTERM, or --seconds), and prints every event the agent sends as one line. Start it in the work/",
        "directory of a working tree: the agent writes to ../log/, ../tempdata/ and (as CONFIG says) ../data/,",
        "and one launcher at a time runs in a tree.",
        "",
        "  CONFIG                    the agent's configuration file, relative to the working directory;",
        "                            ../data/AutoConfig.ini in a tree laid out by --init",
        "  --library PATH            the agent library, libVatixagent.so (build/libVatixagent.so in the",
        "                            project); without it the library is looked for on java.library.path",
        "  --seconds N               stop the agent after N seconds; without it (or with 0) it runs until stopped",
        "  --program NAME            the program name the agent puts in its usage message (default VorelAgent)",
        "  --metrics [ADDRESS:]PORT  serve Prometheus metrics at http://ADDRESS:PORT/metrics and a status page",
        "                            with charts at /; without ADDRESS only 127.0.0.1 is bound",
        "  --web-config FILE         serve --metrics over HTTPS and/or with basic authentication, as the web",
        "                            configuration file of Prometheus' exporters says (tls_server_config,",
        "                            basic_auth_users); see samples/web-config.yml",
        "  --textfile PATH           write the same metrics to PATH after every agent cycle, for node_exporter's",
        "                            textfile collector (which reads only names ending in .prom)",
        "  --status-every N          print a table of every resource's level and prediction every N seconds",
        "  --log-to-stdout           write the agent's debug-log lines to standard output as well (the journal",
        "                            under systemd); ../log/VorelAgent.log is written as before",
        "  --init DIR                lay out a working tree in DIR (work/, log/, tempdata/, and data/ with a",
        "                            configuration and declarations for this machine), print the command that",
        "                            runs the agent there, and exit",
        "  --demo                    run the demonstration in the working directory's tree: the agent predicts",
        "                            the exhaustion of the file handles this JVM leaks, then stops",
        "  --headroom N              with --demo: the file-handle limit lies N handles above those in use (3600)",
        "  --rate N                  with --demo: the leak opens N handles a second (10)",
        "  --timeout S               with --demo: fail when no exhaustion event has come after S seconds (390)",
        "  -h, --help                print this text",
        "",
        "Exit status: 0 after a stop (Ctrl-C, SIGTERM or --seconds) once the agent has stopped in order;",
        "1 when the agent cannot start, ends by itself, or does not stop within 15 s; 2 for wrong options.",
        "");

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
                case "--web-config":
                    if (!hasValue) usage("--web-config needs a file");
                    o.webConfig = args[++i];
                    break;
                case "--textfile":
                    if (!hasValue) usage("--textfile needs a path");
                    o.textfile = args[++i];
                    break;
                case "--log-to-stdout":
                    o.logToStdout = true;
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
            // The declarations come from the library's table of kinds.
            String notLoaded = loadLibrary(o.library);
            if (notLoaded != null) {
                System.err.println("launcher: --init needs the agent library: " + notLoaded);
                System.exit(1);
            }
            System.exit(WorkingTree.init(Paths.get(o.init), o.library, Paths.get("/proc"), System.out, System.err));
        }
        if (o.rest.size() != 1) usage("one configuration file is needed");
        if (o.webConfig != null && o.metrics == null) usage("--web-config is for the endpoint of --metrics, which is not given");
        Stop stop = new Stop();
        int status = 1;
        try {
            status = run(o, stop);
        } catch (RuntimeException | Error e) {
            // Exits all the same: the shutdown hook stops an agent that runs.
            e.printStackTrace();
        } finally {
            stop.finish(status);
        }
        System.exit(status);
    }

    /** How long a stop may take before the launcher gives up on the agent. */
    static final long STOP_MILLIS = 15000;

    /** The tree's lock, held until the process ends. */
    private static TreeLock treeLock;

    /**
     * The stop of a run and the launcher's exit status. A stop comes from
     * --seconds or from a signal: on SIGTERM, SIGINT (Ctrl-C) or SIGHUP the
     * JVM runs its shutdown hooks and would then end with 128 plus the
     * signal's number (143, 130, 129). The hook here instead stops the agent
     * in order, waits until the launcher's main thread has closed what it
     * opened and settled its exit status, and ends the JVM with that status:
     * 0 once the agent has stopped in order, which is what a service manager
     * expects of a stop it asked for, and 1 when the agent did not stop.
     */
    static final class Stop {
        private final Object lock = new Object();
        /** Guarded by lock. */
        private boolean requested;
        private long requestedAt;
        private AgentRunner agent;
        private Integer status;
        private Runnable closing = () -> {};

        /** Installs the shutdown hook; closing closes what the run opened, should the run not get to it. */
        void install(Runnable closing) {
            synchronized (lock) {
                this.closing = closing;
            }
            Runtime.getRuntime().addShutdownHook(new Thread(this::shutdown, "vatix-stop"));
        }

        /** Starts the agent, unless a stop came first (then false). */
        boolean start(AgentRunner a) {
            synchronized (lock) {
                if (requested) return false;
                agent = a;
                a.start();
                return true;
            }
        }

        /** Asks for the stop; true only for the first request. */
        boolean request() {
            synchronized (lock) {
                if (requested) return false;
                requested = true;
                requestedAt = System.nanoTime();
                return true;
            }
        }

        boolean requested() {
            synchronized (lock) {
                return requested;
            }
        }

        /** Whether a stop was asked for more than STOP_MILLIS ago. */
        boolean overdue() {
            synchronized (lock) {
                return requested && System.nanoTime() - requestedAt > STOP_MILLIS * 1_000_000L;
            }
        }

        /** The launcher's exit status, once the run is over. */
        void finish(int exitStatus) {
            synchronized (lock) {
                if (status == null) status = exitStatus;
                lock.notifyAll();
            }
        }

        private void shutdown() {
            AgentRunner a;
            synchronized (lock) {
                if (status == null && !requested) {
                    requested = true;
                    requestedAt = System.nanoTime();
                }
                a = agent;
            }
            Integer exitStatus;
            try {
                // Also when the run ended in an error with the agent still running.
                if (a != null && a.isRunning()) {
                    System.out.println("Stopping the agent...");
                    a.stop(STOP_MILLIS);
                }
                long deadline = System.nanoTime() + (STOP_MILLIS + 10000) * 1_000_000L;
                synchronized (lock) {
                    while (status == null && System.nanoTime() < deadline)
                        lock.wait(Math.max(1, (deadline - System.nanoTime()) / 1_000_000L));
                    exitStatus = status;
                }
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                synchronized (lock) {
                    exitStatus = status;
                }
            }
            if (exitStatus == null) {
                // The main thread is stuck (an agent that does not stop): the
                // text file's last word still goes out.
                System.err.println("launcher: the agent did not stop within " + STOP_MILLIS / 1000 + " s");
                Runnable c;
                synchronized (lock) {
                    c = closing;
                }
                c.run();
                exitStatus = 1;
            }
            System.out.flush();
            System.err.flush();
            Runtime.getRuntime().halt(exitStatus);
        }
    }

    /**
     * The warning for an endpoint that others can reach unprotected, or
     * null: --metrics bound beyond loopback without TLS and a password, or
     * with a password but without TLS, which sends it in the clear.
     */
    static String exposureWarning(String metrics, String webConfig, boolean tls, boolean authenticates) {
        if (metrics == null) return null;
        String host = (String) StatusServer.parseAddress(metrics)[0];
        if (host == null) return null;  // 127.0.0.1
        try {
            if (java.net.InetAddress.getByName(host).isLoopbackAddress()) return null;
        } catch (java.net.UnknownHostException e) {
            return null;  // binding it fails and says so
        }
        if (webConfig == null || (!tls && !authenticates))
            return "--metrics " + metrics + " serves beyond loopback without TLS or a password: anyone who reaches this"
                + " machine reads the metrics and the status page; give --web-config FILE (samples/web-config.yml)";
        if (!tls)
            return "--web-config " + webConfig + " asks for passwords without tls_server_config, so they cross the"
                + " network in the clear to --metrics " + metrics;
        return null;
    }

    /** The line that says why the launcher does not start, on standard error; 1, the exit status. */
    private static int cannotStart(String why) {
        System.err.println("launcher: cannot start: " + why);
        return 1;
    }

    /**
     * Loads the agent library; null when it is loaded, else the line that
     * says what to pass instead.
     */
    static String loadLibrary(String library) {
        String example = "such as --library build/libVatixagent.so from the project directory";
        if (library == null || library.isEmpty()) {
            try {
                AgentRunner.loadLibrary(null);
                return null;
            } catch (UnsatisfiedLinkError e) {
                return System.mapLibraryName("Vatixagent") + " is not on java.library.path ("
                    + System.getProperty("java.library.path", "") + "); give its path with --library, " + example;
            }
        }
        Path path = Paths.get(library).toAbsolutePath();
        if (!Files.isRegularFile(path))
            return "--library " + library + ": no such file (" + path + "); give the path of the built "
                + System.mapLibraryName("Vatixagent") + ", " + example;
        try {
            AgentRunner.loadLibrary(library);
            return null;
        } catch (UnsatisfiedLinkError e) {
            return "--library " + library + " cannot be loaded (" + e.getMessage() + "); give the path of the built "
                + System.mapLibraryName("Vatixagent") + ", " + example;
        }
    }

    /**
     * Runs the agent until it is stopped; returns the exit status:
     * research_main's result after a stop, 1 when the agent could not start,
     * ended without a stop request, or did not stop.
     */
    static int run(Options o, Stop stop) throws InterruptedException {
        WebConfig web = null;
        if (o.webConfig != null) {
            try {
                web = WebConfig.load(Paths.get(o.webConfig));
            } catch (WebConfig.Invalid e) {
                return cannotStart("--web-config " + o.webConfig + ": " + e.getMessage());
            }
            for (String warning : web.warnings()) System.err.println("launcher: warning: --web-config " + o.webConfig + ": " + warning);
        }
        String exposed = exposureWarning(o.metrics, o.webConfig, web == null ? false : web.tls(),
                                         web == null ? false : web.authenticates());
        if (exposed != null) System.err.println("launcher: warning: " + exposed);
        // The agent logs to ../log/ and drops every line when it is missing;
        // without ../tempdata/ it cannot list the file systems. It would also
        // create its data directory wherever ../data/ points, even outside
        // the intended tree. None of that is worth starting for.
        Path logDir = Paths.get("../log");
        for (String[] needed : new String[][] {{"../log", "its debug log"}, {"../tempdata", "the list of file systems"}}) {
            if (!Files.isDirectory(Paths.get(needed[0]))) {
                return cannotStart("no directory " + needed[0] + "/ beside the working directory "
                                   + Paths.get("").toAbsolutePath() + " (the agent writes " + needed[1] + " there; "
                                   + command() + " --init DIR lays out a working tree)");
            }
        }
        // Before anything reads or writes the tree: a second agent would
        // start the debug log afresh under the first.
        Path tree = Paths.get("..").toAbsolutePath().normalize();
        try {
            treeLock = TreeLock.take(logDir);
        } catch (TreeLock.Held held) {
            return cannotStart("the working tree " + tree + " is in use by "
                               + (held.holder == null ? "another process" : "process " + held.holder)
                               + ", which holds " + TreeLock.file(logDir.toAbsolutePath().normalize())
                               + "; stop that agent first, or run this one in a tree of its own (--init DIR)");
        } catch (IOException e) {
            return cannotStart("cannot lock the working tree " + tree + " through "
                               + TreeLock.file(logDir.toAbsolutePath().normalize()) + ": " + e);
        }
        String notLoaded = loadLibrary(o.library);
        if (notLoaded != null) return cannotStart(notLoaded);
        // The library's kinds judge the declarations, so after it is loaded.
        for (String warning : StartupCheck.limitWarnings(o.rest.get(0)))
            System.err.println("launcher: warning: " + warning);
        AgentEvents.setLogToStdout(o.logToStdout);
        AgentRunner agent = new AgentRunner(new AgentEvents(), o.program, o.rest.get(0));
        Watch watch;
        try {
            watch = Watch.start(o.metrics, web, o.textfile, o.statusEvery, o.rest.get(0), agent);
        } catch (IOException e) {
            System.err.println("cannot serve metrics on " + o.metrics + ": " + e.getMessage());
            return 1;
        }
        if (watch != null && watch.viewsProblem() != null) System.err.println("no status page: " + watch.viewsProblem());
        stop.install(() -> {
            if (watch != null) watch.close();  // the text file's last word: the agent is down
        });
        Thread windowWarnings = ShortWindows.watch(agent, System.err);
        if (stop.start(agent)) {
            if (o.seconds > 0) {
                agent.await(o.seconds * 1000);
                if (agent.isRunning() && stop.request()) {
                    System.out.println("Stopping the agent after " + o.seconds + " s...");
                    agent.stop(STOP_MILLIS);
                }
            }
            // Until the agent ends: stopped by --seconds or a signal (the
            // shutdown hook asks), or by itself.
            while (agent.isRunning() && !stop.overdue()) agent.await(250);
        }
        windowWarnings.join(1000);
        Integer result = agent.result();
        boolean stopped = !agent.isRunning();
        if (watch != null) watch.close();
        if (!stopped) {
            System.err.println("launcher: the agent did not stop within " + STOP_MILLIS / 1000 + " s of the stop request");
            return 1;
        }
        if (result != null || agent.failure() != null) System.out.println("research_main returned " + result);
        if (!stop.requested()) {
            Throwable thrown = agent.failure();
            String reason = thrown != null ? thrown.toString() : StartupCheck.failureReason(agent.events().events(), logDir);
            System.err.println("launcher: the agent ended without a stop request: " + reason);
            return 1;
        }
        return result == null ? (agent.failure() == null ? 0 : 1) : result;
    }
}
