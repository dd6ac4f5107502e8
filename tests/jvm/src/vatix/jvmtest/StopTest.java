package vatix.jvmtest;

import com.norq.sysmgt.tesk.VorelAgent.AgentEvents;
import com.norq.sysmgt.tesk.VorelAgent.VorelSubagent;

/** The cooperative stop: a sleep ends at once, a busy agent finishes its cycle and its sleep. */
public class StopTest extends JvmTest {
    /**
     * A stop request during an hour's sleep: research_main returns at once,
     * not when the hour is over (the bound leaves room for a loaded machine).
     */
    public void stopDuringLongSleep() throws Exception {
        startAgent(writeConfig(3600 * 1000));
        awaitCycle(20000);
        awaitAgentWaiting(20000);  // in the sleep that follows the first cycle's work
        check(agent.isRunning(), "the agent sleeps");
        checkEquals(0, agent.requestStop(), "result of the stop request");
        Integer result = agent.await(60000);
        checkEquals(0, result, "research_main's result within a minute of the request, long before the hour");
        checkEquals(0, agent.requestStop(), "a second request changes nothing");
        check(read(debugLog).contains("Ending prediction. timeOfDay="), "shutdown logged");
    }

    /**
     * A stop request while the agent is busy (here: inside an event callback
     * of its start-up, sent from another host thread) finds no sleeper: the
     * cycle runs to its end and sleeps its full interval before the shutdown.
     */
    public void stopDuringWork() throws Exception {
        final long[] stoppedAt = new long[1];
        hostEvents.setHandler(event -> {
            Thread stopper = new Thread(() -> new VorelSubagent().javaThreadSyncPleaseStop());
            stopper.start();
            try {
                stopper.join();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            stoppedAt[0] = System.nanoTime();
            return true;
        });
        startAgent(new AgentEvents(), 3, "VorelAgent", writeConfig(2500));
        int result = awaitResult(20000);
        long elapsedMillis = (System.nanoTime() - stoppedAt[0]) / 1_000_000L;
        checkEquals(0, result, "result");
        checkOneFatal("Improper Arguments");
        // 2500 ms per sample is a sleep of 2 whole seconds.
        check(elapsedMillis >= 1950, "the cycle slept its full interval after the request, not " + elapsedMillis + " ms");
        String logText = read(debugLog);
        check(logText.indexOf("Before setInitialEventStates()") < logText.indexOf("Ending prediction."),
              "the cycle ran before the shutdown: " + logText);
    }

    public static void main(String[] args) { JvmTest.main(new StopTest(), args); }
}
