package vatix.jvmtest;

import com.norq.sysmgt.tesk.VorelAgent.Accumulator;
import com.norq.sysmgt.tesk.VorelAgent.AgentEvents;
import com.norq.sysmgt.tesk.VorelAgent.VorelSubagent;
import com.norq.sysmgt.tesk.VorelAgent.monitor.AgentMonitor;
import com.norq.sysmgt.tesk.VorelAgent.monitor.AgentSnapshot;
import com.norq.sysmgt.tesk.VorelAgent.monitor.EventLog;

import java.nio.file.Files;
import java.util.ArrayList;
import java.util.List;

/** Event delivery to the host and the saved event log. */
public class EventTest extends JvmTest {
    /** An accepted fatal event moves the debug log to ".event" and starts a new one; a second replaces it. */
    public void acceptedFatalEventSavesLog() throws Exception {
        startAgent("../data/none.ini");
        checkEquals(0, awaitResult(10000), "result");
        checkOneFatal("Cannot open ../data/none.ini file. Use Configure Wizard.");
        String saved = read(eventLog);
        check(saved.startsWith("libVatixagent.so starting. Log file is open!\n"), "saved log from the start: " + saved);
        checkContains(saved, "start sendEvent fatal 0.000000 Cannot open ../data/none.ini file. Use Configure Wizard. Null\n",
                      "saved log");
        check(saved.matches("(?s).*EXHAUSTION will occur within fatal\tfrom \\d\\d:\\d\\d:\\d\\d \\d\\d/\\d\\d/\\d{4}\n"),
              "the saved log ends with the line before the call: " + saved);
        String fresh = read(debugLog);
        check(fresh.startsWith("VorelAgent.log.event saved. Opening new log file.\n"), "new log: " + fresh);
        checkContains(fresh, "Vatixagent main(): before return;\n", "new log");

        // Two accepted events in one run: only the newest saved log remains.
        startAgent(new AgentEvents(), 3, "VorelAgent", "../data/none.ini");
        checkEquals(0, awaitResult(10000), "result");
        checkEquals(2, events().size(), "events " + events());
        saved = read(eventLog);
        check(saved.startsWith("VorelAgent.log.event saved. Opening new log file.\n"), "second save: " + saved);
        checkContains(saved, "Cannot open ../data/none.ini", "second save");
        checkNotContains(saved, "usage:", "second save");
        check(!Files.exists(backupLog), "no rotation backup");
    }

    /** A refused event leaves the debug log where it is. */
    public void refusedEventKeepsLog() throws Exception {
        hostEvents.setHandler(event -> false);
        startAgent("../data/none.ini");
        checkEquals(0, awaitResult(10000), "result");
        checkEquals(1, events().size(), "events");
        check(!Files.exists(eventLog), "no saved event log");
        String logText = read(debugLog);
        check(logText.startsWith("libVatixagent.so starting."), "log kept whole: " + logText);
        checkContains(logText, "EXHAUSTION will occur within fatal\tfrom ", "log");
        checkNotContains(logText, "VorelAgent.log.event saved", "log");
    }

    /** The figure an event carries: the time to exhaustion, or the level of a tolerance event. */
    private static double figure(AgentEvents.Event e) {
        return e.kind == AgentEvents.Kind.EXHAUSTION ? e.seconds : e.level;
    }

    /**
     * The events of a long run, delivered through the static callbacks as
     * the agent delivers them: the run's history keeps the latest
     * EventLog.HISTORY of them, oldest first, while its count, the monitor's
     * counts and the last taken event take every one.
     */
    public void historyKeepsTheLatestEvents() throws Exception {
        startAgent(writeConfig(3600 * 1000));
        awaitCycle(10000);
        AgentMonitor monitor = new AgentMonitor(new VorelSubagent(), agent);
        VorelSubagent natives = new VorelSubagent();
        waitFor("the first cycle's report", 20000, () -> natives.cycleReportCount() >= 1);
        hostEvents.setOutput(null);
        int sent = 2 * EventLog.HISTORY + 500;
        for (int i = 0; i < sent; i++) {
            // Every tenth is a tolerance event; the figure numbers them.
            if (i % 10 == 9) AgentEvents.sendUpperToleranceEvent("Quiet", "_Total", i);
            else check(AgentEvents.sendEvent("text " + i, i, "Quiet", "_Total", " java(42)" + i), "event " + i + " taken");
        }
        List<AgentEvents.Event> kept = events();
        checkEquals(EventLog.HISTORY, kept.size(), "events kept");
        checkEquals((double) (sent - EventLog.HISTORY), figure(kept.get(0)), "the oldest event kept");
        for (int i = 1; i < kept.size(); i++)
            checkEquals(figure(kept.get(i - 1)) + 1, figure(kept.get(i)), "the events kept follow each other");
        checkEquals((long) sent, hostEvents.received(), "events counted");
        checkEquals((double) (sent - 2), AgentEvents.getPrev_tte(), "the time to exhaustion of the last taken event");

        AgentSnapshot.Resource quiet = monitor.refreshNow().resource("Quiet", "_Total");
        check(quiet != null, "the resource in the snapshot");
        checkEquals((long) (sent - sent / 10), quiet.exhaustionEvents, "exhaustion events counted by the monitor");
        checkEquals((long) (sent / 10), quiet.toleranceEvents, "tolerance events counted by the monitor");
        checkEquals(" java(42)" + (sent - 2), quiet.lastExhaustion.culpritText, "the latest exhaustion event");
        monitor.close();
        checkEquals(0, stopAgent(10000), "result");
    }

    /** Only sendEvent: the queries it lacks are logged and skipped. */
    public static class OnlySendEvent {
        static final List<String> received = new ArrayList<>();

        public static boolean sendEvent(String text, double seconds, String name, String instance, String culprit) {
            received.add(text + "|" + name + "|" + instance + "|" + culprit);
            return true;
        }
    }

    /** A host whose events class lacks methods: no call is made to them, nothing breaks. */
    public void hostWithoutEventMethods() throws Exception {
        startAgent(new Object(), 2, "VorelAgent", "../data/none.ini");
        checkEquals(0, awaitResult(10000), "result with a plain Object as events");
        String logText = read(debugLog);
        checkContains(logText, "has no static method sendEvent(Ljava/lang/String;DLjava/lang/String;", "log");
        check(!Files.exists(eventLog), "an event nobody took is not saved");

        startAgent(new OnlySendEvent(), 2, "VorelAgent", "../data/none.ini");
        checkEquals(0, awaitResult(10000), "result");
        checkEquals(List.of("fatal|Cannot open ../data/none.ini file. Use Configure Wizard.|Null|null"),
                    OnlySendEvent.received, "events");
        String saved = read(eventLog);
        for (String query : new String[] {"getOs_support()I", "getPrev_time()J", "getPrev_tte()D"})
            checkContains(saved, "has no static method " + query + "; the call is skipped\n", "saved log");
    }

    /** Every callback throws. */
    public static class ThrowingEvents {
        public static boolean sendEvent(String text, double seconds, String name, String instance, String culprit) {
            throw new IllegalStateException("host refuses " + name);
        }

        public static int getOs_support() { throw new UnsupportedOperationException("no os"); }

        public static long getPrev_time() { return 0; }

        public static double getPrev_tte() { return 0; }
    }

    /** Exceptions left by the host are described in the log and cleared; the event counts as not taken. */
    public void hostThrowsFromCallback() throws Exception {
        startAgent(new ThrowingEvents(), 3, "VorelAgent", writeConfig(1000));
        awaitCycle(10000);
        checkEquals(0, stopAgent(10000), "result");
        check(!Files.exists(eventLog), "a callback that threw did not take the event");
        String logText = read(debugLog);
        checkContains(logText, "getOs_support: the host left a Java exception pending: "
                      + "java.lang.UnsupportedOperationException: no os (cleared)\n", "log");
        checkContains(logText, "sendEvent: the host left a Java exception pending: "
                      + "java.lang.IllegalStateException: host refuses Improper Arguments (cleared)\n", "log");
    }

    /** Before any run the natives are bound and the query natives find no resources. */
    public void nativesBound() throws Exception {
        VorelSubagent subagent = new VorelSubagent();
        Accumulator acc = new Accumulator();
        checkEquals(1, subagent.trendViewerGetDescriptors(acc), "descriptors without a run");
        checkEquals(1, subagent.trendViewerLockAndGetTimeStampLabel("Swap", "", acc, acc, acc), "label without a run");
        checkEquals(1, subagent.trendViewerGetLimit("Swap", "", acc), "limit without a run");
        checkEquals(1, subagent.trendViewerGetXYPairs("Swap", "", "PRD", acc), "points without a run");
        checkEquals(List.of(), acc.texts(), "nothing appended");
        checkEquals(0, subagent.javaThreadSyncPleaseStop(), "stop without a run");
    }

    public static void main(String[] args) { JvmTest.main(new EventTest(), args); }
}
