package vatix.jvmtest;

import com.norq.sysmgt.tesk.VorelAgent.AgentEvents;
import com.norq.sysmgt.tesk.VorelAgent.monitor.AgentRunner;
import com.norq.sysmgt.tesk.VorelAgent.monitor.EventLog;

import java.io.IOException;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;
import java.util.function.BooleanSupplier;

/**
 * Base of the JVM tests. A test class extends it and declares one public
 * no-argument method per case; its main calls {@code JvmTest.main(new MyTest(), args)}
 * and the case named by args[0] runs. run-jvm-test.sh starts the JVM in the
 * scratch directory's work/, with log/, tempdata/ and data/ beside it, so the
 * agent's relative paths land there. A case fails by throwing (the check
 * methods here throw AssertionError); the process then exits with 1.
 */
public abstract class JvmTest {
    /** The scratch root and its four directories. */
    protected final Path root = Paths.get(System.getProperty("vatix.scratch", ".."));
    protected final Path work = root.resolve("work");
    protected final Path log = root.resolve("log");
    protected final Path tempdata = root.resolve("tempdata");
    protected final Path data = root.resolve("data");

    /** The debug log and its saved copies, as the agent names them. */
    protected final Path debugLog = log.resolve("VorelAgent.log");
    protected final Path eventLog = log.resolve("VorelAgent.log.event");
    protected final Path backupLog = log.resolve("VorelAgent.log.bak");

    protected AgentRunner agent;

    /** The events of the agents this test starts; emptied at every start. */
    protected static final EventLog hostEvents = new EventLog();

    public static void main(JvmTest test, String[] args) {
        if (args.length < 1) {
            System.err.println("usage: <test class> <case>");
            System.exit(2);
        }
        String name = args[0];
        int status = 0;
        try {
            AgentRunner.loadLibrary(System.getProperty("vatix.library"));
            Method method = test.getClass().getMethod(name);
            // Every case starts with declarations the agent accepts; a case
            // that needs others overwrites or removes data/res.txt.
            test.writeQuietDeclarations();
            method.invoke(test);
            System.out.println("PASS " + test.getClass().getSimpleName() + "." + name);
        } catch (InvocationTargetException e) {
            System.out.println("FAIL " + test.getClass().getSimpleName() + "." + name + ": " + e.getCause());
            e.getCause().printStackTrace(System.out);
            status = 1;
        } catch (Throwable e) {
            System.out.println("ERROR " + test.getClass().getSimpleName() + "." + name + ": " + e);
            e.printStackTrace(System.out);
            status = 1;
        } finally {
            test.stopAgentQuietly();
        }
        System.out.flush();
        System.exit(status);
    }

    // ---- files ----

    /** Writes text to a path (relative ones resolve against the scratch root); returns it. */
    protected Path write(String relative, String text) throws IOException {
        return write(relative, text.getBytes(StandardCharsets.UTF_8));
    }

    protected Path write(String relative, byte[] bytes) throws IOException {
        Path path = root.resolve(relative);
        Files.createDirectories(path.getParent());
        Files.write(path, bytes);
        return path;
    }

    /** A file's text ("" when it does not exist). */
    protected String read(Path path) throws IOException {
        if (!Files.exists(path)) return "";
        return new String(Files.readAllBytes(path), StandardCharsets.ISO_8859_1);
    }

    /**
     * Writes data/AutoConfig.ini of the given whitespace-separated tokens
     * and returns its path as the agent sees it from work/ ("../data/AutoConfig.ini").
     */
    protected String writeConfig(String tokens) throws IOException {
        write("data/AutoConfig.ini", tokens);
        return "../data/AutoConfig.ini";
    }

    /** A complete configuration with the given sampling interval in milliseconds. */
    protected String writeConfig(int msecpersample) throws IOException {
        return writeConfig("../data/ arch.dat ../data/scratch.txt analysis.log ../data/res.txt "
            + msecpersample + " 24 168 10 0 0\n");
    }

    /**
     * A declaration file at data/res.txt with one resource that is neither
     * sampled nor predicted, so the agent starts and cycles doing no work.
     */
    protected void writeQuietDeclarations() throws IOException {
        write("data/res.txt", "BeginResourceDeclaration\n"
            + "BeginResourceInput\n\tFindObject (Quiet)\n\tFindInstance (_Total)\n"
            + "\tFindCounter (None)\n\tWindowSize -1.\n\tNameIs (Quiet)\n"
            + "\tAnalyticalMethod 0\n\tUpperLimitAbs 0.0\n\tUpperLimitCalc 0.0\n"
            + "\tLowerLimitAbs 0.0\n\tLowerLimitCalc 0.0\n\tCulpritMarker ()\n"
            + "EndResourceInput\n\nEndResourceDeclaration\n");
    }

    // ---- the agent ----

    /** Starts research_main on its own thread with argc 2 and the given configuration path. */
    protected AgentRunner startAgent(String configPath) {
        return startAgent(new AgentEvents(), 2, "VorelAgent", configPath);
    }

    protected AgentRunner startAgent(Object events, int argc, String program, String configPath) {
        hostEvents.clear();
        agent = new AgentRunner(events, argc, program, configPath, hostEvents).start();
        return agent;
    }

    /** Waits for research_main to return and gives its result; fails after timeoutMillis. */
    protected int awaitResult(long timeoutMillis) throws InterruptedException {
        Integer result = agent.await(timeoutMillis);
        if (agent.failure() != null) throw new AssertionError("research_main threw", agent.failure());
        check(result != null, "research_main did not return within " + timeoutMillis + " ms");
        return result;
    }

    /** Stops the agent and gives research_main's result; fails if it does not return within timeoutMillis. */
    protected int stopAgent(long timeoutMillis) throws InterruptedException {
        Integer result = agent.stop(timeoutMillis);
        check(result != null, "research_main did not return within " + timeoutMillis + " ms of the stop request");
        return result;
    }

    /** Waits until the debug log contains text (the agent has reached that point). */
    protected void awaitLog(String text, long timeoutMillis) throws InterruptedException {
        waitFor("the debug log to contain \"" + text + "\"", timeoutMillis, () -> {
            try {
                return read(debugLog).contains(text);
            } catch (IOException e) {
                return false;
            }
        });
    }

    /** The agent is running its cycle: start-up has finished. */
    protected void awaitCycle(long timeoutMillis) throws InterruptedException {
        awaitLog("Before setInitialEventStates()\n", timeoutMillis);
    }

    /**
     * Waits until the agent thread is blocked in a wait (its sleep, after
     * awaitCycle): the kernel shows a futex wait in /proc for the thread
     * named "vatix-agent", by the name of the kernel function it waits in
     * or, where that name is hidden, by the number of the system call it is
     * blocked in. Where /proc tells neither, waits half a second.
     */
    protected void awaitAgentWaiting(long timeoutMillis) throws InterruptedException {
        Path tasks = Paths.get("/proc/self/task");
        long deadline = System.nanoTime() + timeoutMillis * 1_000_000L;
        boolean known = false;
        while (System.nanoTime() < deadline) {
            try (java.util.stream.Stream<Path> all = Files.list(tasks)) {
                for (Path task : (Iterable<Path>) all::iterator) {
                    String comm = read(task.resolve("comm")).trim();
                    if (!comm.equals("vatix-agent")) continue;
                    String wchan = read(task.resolve("wchan")).trim();
                    if (!wchan.isEmpty() && !wchan.equals("0")) {
                        known = true;
                        if (wchan.contains("futex")) return;
                        break;
                    }
                    String futex = FUTEX_SYSCALL.get(System.getProperty("os.arch"));
                    String[] call = read(task.resolve("syscall")).trim().split(" ");
                    if (futex == null || call[0].isEmpty()) break;
                    known = true;
                    if (call[0].equals(futex)) return;
                    break;
                }
            } catch (IOException e) {
                // the thread list changed under us; look again
            }
            if (!known) break;
            Thread.sleep(10);
        }
        if (known) throw new AssertionError("the agent thread did not start to wait within " + timeoutMillis + " ms");
        Thread.sleep(500);
    }

    /** The number of the futex system call, by the JVM's name of the processor. */
    private static final java.util.Map<String, String> FUTEX_SYSCALL =
        java.util.Map.of("amd64", "202", "x86_64", "202", "aarch64", "98", "riscv64", "98");

    private void stopAgentQuietly() {
        try {
            if (agent != null && agent.isRunning()) agent.stop(5000);
        } catch (InterruptedException ignored) {
            Thread.currentThread().interrupt();
        }
    }

    // ---- waiting and checking ----

    protected static void waitFor(String what, long timeoutMillis, BooleanSupplier condition)
        throws InterruptedException {
        long deadline = System.nanoTime() + timeoutMillis * 1_000_000L;
        while (!condition.getAsBoolean()) {
            if (System.nanoTime() > deadline) throw new AssertionError("timed out waiting for " + what);
            Thread.sleep(20);
        }
    }

    protected static void check(boolean condition, String message) {
        if (!condition) throw new AssertionError(message);
    }

    protected static void checkEquals(Object expected, Object actual, String what) {
        if (expected == null ? actual != null : !expected.equals(actual))
            throw new AssertionError(what + ": expected <" + expected + "> but was <" + actual + ">");
    }

    protected static void checkContains(String text, String part, String what) {
        if (!text.contains(part))
            throw new AssertionError(what + ": expected to contain <" + part + "> in <" + text + ">");
    }

    protected static void checkNotContains(String text, String part, String what) {
        if (text.contains(part)) throw new AssertionError(what + ": expected no <" + part + "> in <" + text + ">");
    }

    /** The events of the last run. */
    protected static List<AgentEvents.Event> events() { return hostEvents.events(); }

    /** Checks that exactly one fatal event with this message arrived, as ("fatal", 0.0, message, "Null", null). */
    protected static void checkOneFatal(String message) {
        List<AgentEvents.Event> all = events();
        checkEquals(1, all.size(), "number of events " + all);
        AgentEvents.Event e = all.get(0);
        checkEquals(AgentEvents.Kind.FATAL, e.kind, "kind");
        checkEquals("fatal", e.text, "text");
        checkEquals(0.0, e.seconds, "seconds");
        checkEquals(message, e.name, "message");
        checkEquals("Null", e.instance, "instance");
        checkEquals(null, e.culprit, "culprit");
    }
}
