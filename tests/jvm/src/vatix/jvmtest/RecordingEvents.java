package vatix.jvmtest;

import java.util.ArrayList;
import java.util.List;

/**
 * An events class that records every call as one line of text, for the
 * native tests that drive the event functions directly in an embedded JVM.
 */
public class RecordingEvents {
    public static volatile boolean answer = true;
    private static final List<String> calls = new ArrayList<>();

    private static synchronized void record(String call) { calls.add(call); }

    /** The calls since the last take, one per line, and forgets them. */
    public static synchronized String take() {
        String all = String.join("\n", calls);
        calls.clear();
        return all;
    }

    public static void setAnswer(boolean value) { answer = value; }

    public static boolean sendEvent(String text, double seconds, String name, String instance, String culprit) {
        record("sendEvent|" + text + "|" + seconds + "|" + name + "|" + instance + "|" + culprit);
        return answer;
    }

    public static boolean sendUpperToleranceEvent(String name, String instance, double level) {
        record("upper|" + name + "|" + instance + "|" + level);
        return answer;
    }

    public static boolean sendInnerToleranceEvent(String name, String instance, double level) {
        record("inner|" + name + "|" + instance + "|" + level);
        return answer;
    }

    public static int getOs_support() {
        record("getOs_support");
        return 1;
    }

    public static long getPrev_time() {
        record("getPrev_time");
        return 0;
    }

    public static double getPrev_tte() {
        record("getPrev_tte");
        return 0;
    }
}
