package vatix.jvmtest;

import com.norq.sysmgt.tesk.VorelAgent.AgentEvents;

import java.nio.file.Files;
import java.util.Random;

/** Start-up of research_main: arguments, the configuration file, the log directory. */
public class StartupTest extends JvmTest {
    static final String[] TOKENS = {"../data/", "arch.dat", "../data/scratch.txt", "analysis.log", "../data/res.txt",
                                    "1000", "24", "168", "10"};

    /** argc 1 and 3: usage logged, one "Improper Arguments" event, and the agent still starts. */
    public void argcOtherThanTwo() throws Exception {
        String config = writeConfig(1000);
        for (int argc : new int[] {1, 3}) {
            Files.deleteIfExists(eventLog);
            startAgent(new AgentEvents(), argc, "VorelAgent", config);
            awaitCycle(10000);
            checkEquals(0, stopAgent(10000), "result with argc " + argc);
            checkOneFatal("Improper Arguments");
            // The accepted event saved the log as it stood, usage text included.
            checkContains(read(eventLog), "\n\nusage: VorelAgent \t ..\\data\\AutoConfig.ini \n\n", "saved log");
            String logText = read(debugLog);
            checkContains(logText, "Data will be stored in directory ../data/\n", "log after the event");
            check(logText.matches("(?s).*Ending prediction\\. timeOfDay=\\w{3} \\w{3} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\n\n"),
                  "the log ends with the time of the end: " + logText);
        }
    }

    /**
     * A configuration path that names no file: one event naming it, result
     * 0. The event's message is the same whatever kept the file from being
     * opened; the log says why, so that each is told from the others.
     */
    public void missingConfigFile() throws Exception {
        java.nio.file.Files.createSymbolicLink(data.resolve("loop.ini"), java.nio.file.Paths.get("loop.ini"));
        String[][] cases = {
            // path, the reason in the log
            {"../data/none.ini", "No such file or directory"},
            {"../data/res.txt/AutoConfig.ini", "Not a directory"},
            {"../data/loop.ini", "Too many levels of symbolic links"},
        };
        for (String[] c : cases) {
            String message = "Cannot open " + c[0] + " file. Use Configure Wizard.";
            startAgent(c[0]);
            checkEquals(0, awaitResult(10000), "result");
            checkOneFatal(message);
            checkContains(read(eventLog), "\n" + message + "\n\nThe configuration file " + c[0] + " cannot be opened: "
                          + c[1] + "\n", "saved log");
            checkContains(read(debugLog), "Vatixagent main(): before return;\n", "log");
            checkNotContains(read(debugLog) + read(eventLog), "before calloc()", "log");
        }

        // A path beyond ASCII comes back to the host as the same text.
        String unusual = "../data/caf\u00e9 \ud83d\ude00 \u2713.ini";
        startAgent(unusual);
        checkEquals(0, awaitResult(10000), "result");
        checkOneFatal("Cannot open " + unusual + " file. Use Configure Wizard.");
    }

    /** Null strings and a null events object: the start-up fails without touching them. */
    public void nullArguments() throws Exception {
        startAgent(null, 2, null, null);
        checkEquals(0, awaitResult(10000), "result");
        String logText = read(debugLog);
        checkContains(logText, "\nCannot open  file. Use Configure Wizard.\n\n", "log");
        checkContains(logText, "no events object of the host; the callback is skipped", "log");
    }

    /** A configuration ending before each of the nine required tokens. */
    public void prematureEndOfFile() throws Exception {
        String[] messages = {
            "Premature EOF Trying To Read Data Home Directory",
            "Premature EOF Trying To Read Data File Name",
            "Premature EOF Trying To Read Scratchpad File Name",
            null,  // the analysis-log name has no event
            "Premature EOF Trying To Read Resource File Name",
            "Premature EOF Trying To Read Milliseconds Per Sample Parameter",
            "Premature EOF Trying To Read MinForecastHours Parameter",
            "Premature EOF Trying To Read MaxForecastHours Parameter",
            "Premature EOF Trying To Read maxfilesizeinMB Parameter",
        };
        for (int present = 0; present < TOKENS.length; present++) {
            String config = writeConfig(String.join("\n", java.util.Arrays.copyOf(TOKENS, present)) + "\n");
            Files.deleteIfExists(eventLog);
            startAgent(config);
            String where = "configuration of " + present + " tokens";
            checkEquals(0, awaitResult(10000), where + ": result");
            if (messages[present] == null) {
                checkEquals(0, events().size(), where + ": events " + events());
            } else {
                checkOneFatal(messages[present]);
            }
            String logText = read(eventLog) + read(debugLog);
            checkContains(logText, "\n\nEOF has been prematurely reached in file ../data/AutoConfig.ini.\n\n", where);
            checkContains(read(debugLog), "Vatixagent main(): before return;\n", where);
            checkNotContains(logText, "Before setInitialEventStates()", where);
        }
    }

    /** A word in place of the interval: no end-of-file line, no event, and the start-up goes on. */
    public void nonNumericTokens() throws Exception {
        String config = writeConfig("../data/ arch.dat ../data/scratch.txt analysis.log ../data/res.txt ten 24 168 10 0 0");
        startAgent(config);
        awaitCycle(10000);
        checkEquals(0, stopAgent(10000), "result");
        checkEquals(0, events().size(), "events " + events());
        String logText = read(debugLog);
        checkNotContains(logText, "EOF has been prematurely reached", "log");
        checkContains(logText, "enablepooltaggingflag = 0\nGrace period = 0 hours\n", "log");
    }

    /**
     * The [settings] section: an accepted setting is logged and the agent
     * runs; a bad one ends the start-up with one fatal event and a log line
     * naming the setting and the file, before anything else is set up.
     */
    public void settingsSection() throws Exception {
        String numbers = "../data/ arch.dat ../data/scratch.txt analysis.log ../data/res.txt 1000 24 168 10";
        startAgent(writeConfig(numbers + " 0 0\n[settings]\nevent_rule=sustained\n"));
        awaitCycle(10000);
        checkEquals(0, stopAgent(10000), "result");
        checkEquals(0, events().size(), "events " + events());
        checkContains(read(debugLog), "Grace period = 0 hours\nSetting event_rule = sustained\n", "log");

        String[][] bad = {
            {"event_rule=soonest", "Bad Setting Value In Configuration File",
             "The setting event_rule in configuration file ../data/AutoConfig.ini is \"soonest\"; it takes one of "
             + "halfway|sustained.\n"},
            {"colour=blue", "Unknown Setting In Configuration File",
             "Unknown setting \"colour\" in configuration file ../data/AutoConfig.ini.\n"},
        };
        for (String[] c : bad) {
            Files.deleteIfExists(eventLog);
            // after nine tokens: the flags are not read, the section is
            startAgent(writeConfig(numbers + " [settings] " + c[0]));
            checkEquals(0, awaitResult(10000), c[0] + ": result");
            checkOneFatal(c[1]);
            String logText = read(eventLog) + read(debugLog);
            checkContains(logText, c[2], c[0]);
            checkContains(read(debugLog), "Vatixagent main(): before return;\n", c[0]);
            checkNotContains(logText, "Before setInitialEventStates()", c[0]);
        }
    }

    /** Program names and paths longer than the agent's fixed buffers are kept whole. */
    public void longArguments() throws Exception {
        String program = "Vorel" + "P".repeat(95);
        String dir = "data/" + "d".repeat(60);
        write(dir + "/AutoConfig.ini", String.join(" ", TOKENS));
        startAgent(new AgentEvents(), 1, program, "../" + dir + "/AutoConfig.ini");
        awaitCycle(10000);
        checkEquals(0, stopAgent(10000), "result");
        checkContains(read(eventLog), "usage: " + program + " \t", "usage text with the whole name");

        // A path too long for the message buffer: the message is cut, never overrun.
        String missing = "../data/" + "m".repeat(400) + ".ini";
        startAgent(missing);
        checkEquals(0, awaitResult(10000), "result");
        String full = "Cannot open " + missing + " file. Use Configure Wizard.";
        checkOneFatal(full.substring(0, 255));

        // A token longer than 255 characters is cut and the rest of it skipped,
        // so the tokens after it keep their places.
        String home = "../data/" + "h".repeat(300);
        startAgent(writeConfig(home + " arch.dat ../data/scratch.txt analysis.log ../data/res.txt 1000 24 168 10 0 0"));
        awaitCycle(10000);
        checkEquals(0, stopAgent(10000), "result");
        String logText = read(debugLog);
        checkContains(logText, "is longer than 255 characters", "log");
        checkContains(logText, "Archive data will be stored in file " + home.substring(0, 255) + "arch.dat\n", "log");
        checkContains(logText, "enablepooltaggingflag = 0\n", "log");
    }

    /** A configuration of binary garbage: whatever the tokens, nothing breaks. */
    public void binaryGarbage() throws Exception {
        Random random = new Random(20261218);
        for (int round = 0; round < 3; round++) {
            byte[] garbage = new byte[2048 >> round];
            random.nextBytes(garbage);
            for (int i = 0; i < garbage.length; i++)
                if (garbage[i] == '/') garbage[i] = (byte) 0xFF;  // no directories made from it
            write("data/AutoConfig.ini", garbage);
            startAgent("../data/AutoConfig.ini");
            // Either the start-up ends at a premature end of file or the agent runs.
            Integer early = agent.await(3000);
            int result = early != null ? early : stopAgent(10000);
            checkEquals(0, result, "result of round " + round);
            checkContains(read(eventLog) + read(debugLog), "Data will be stored in directory ", "log of round " + round);
        }
    }

    /** Without ..//log the agent runs all the same and its messages are dropped. */
    public void unwritableLogDirectory() throws Exception {
        Files.delete(log);
        String config = writeConfig(1000);
        startAgent(new AgentEvents(), 1, "VorelAgent", config);
        waitFor("the usage event", 10000, () -> events().size() == 1);
        Thread.sleep(300);
        checkEquals(0, stopAgent(10000), "result: closing a log that never opened");
        checkOneFatal("Improper Arguments");

        startAgent("../data/none.ini");
        // The result of the last log call, which could not write.
        checkEquals(-1, awaitResult(10000), "result of the failed start-up");
        check(!Files.exists(log), "the agent does not create ..//log");
    }

    public static void main(String[] args) { JvmTest.main(new StartupTest(), args); }
}
