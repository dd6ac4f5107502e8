package com.norq.sysmgt.tesk.VorelAgent;

import java.util.ArrayList;
import java.util.List;

/**
 * The reference host's command line:
 *
 * <pre>
 *   Launcher [--library PATH] [--seconds N] [--program NAME] CONFIG
 *   Launcher --demo [--library PATH] [--headroom N] [--rate N] [--timeout S]
 * </pre>
 *
 * runs the agent with the configuration file CONFIG on a thread of its own,
 * prints every event as one line as it arrives, and stops the agent on
 * Ctrl-C, on SIGTERM, or after N seconds. Without --library the library is
 * found on java.library.path. The agent's relative paths ("..//log//" and
 * the like) resolve against the working directory the JVM was started in.
 * With --demo it runs the demonstration of {@link Demo} instead.
 */
public class Launcher {
    static final class Options {
        String library;
        long seconds = 0;
        String program = "VorelAgent";
        List<String> rest = new ArrayList<>();
    }

    static void usage(String problem) {
        if (problem != null) System.err.println(problem);
        System.err.println("usage: Launcher [--library PATH] [--seconds N] [--program NAME] CONFIG");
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
        Thread stopper = new Thread(() -> {
            try {
                if (agent.isRunning()) {
                    System.out.println("Stopping the agent...");
                    agent.stop(15000);
                }
            } catch (InterruptedException ignored) {
                Thread.currentThread().interrupt();
            }
        }, "vatix-stop");
        Runtime.getRuntime().addShutdownHook(stopper);
        Thread windowWarnings = WindowWarnings.watch(agent, System.err);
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
        windowWarnings.join(1000);
        Integer result = agent.result();
        System.out.println("research_main returned " + result);
        return result == null ? 1 : result;
    }
}
