package vatix.jvmtest;

import com.norq.sysmgt.tesk.VorelAgent.TrendViewer;
import com.norq.sysmgt.tesk.VorelAgent.VorelSubagent;
import com.norq.sysmgt.tesk.VorelAgent.config.Configuration;
import com.norq.sysmgt.tesk.VorelAgent.config.Declarations;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Collectors;

/**
 * The host's readers of the agent's configuration file and declaration
 * file: what they read of the files' forms, and that they read a
 * declaration file as the agent's own scanner does.
 */
public class HostReadersTest extends JvmTest {
    private static final String TEXTS = "../data/ archive.dat ../data/scratchpad.txt analysis.log ../data/res.txt";

    /** The declaration file's name, the sampling interval and the positional tokens of each form of the file. */
    public void configurationFile() throws Exception {
        Object[][] cases = {
            // name, text (null: no file), declaration file, interval, positional tokens
            {"eleven tokens", TEXTS + " 5000 1 24 10 0 0\n", "../data/res.txt", 5000L, 11},
            {"settings after eleven", TEXTS + "\n60000 1 24 10 0 0\n[settings]\nevent_rule=sustained\n",
             "../data/res.txt", 60000L, 11},
            {"settings after nine", TEXTS + " 1000 0 1 10 [settings] event_rule=sustained", "../data/res.txt", 1000L, 9},
            {"the section's word as a text", "../data/ a.dat s.txt an.log [settings] 5000 1 24 10", "[settings]", 5000L, 9},
            {"automatic interval", TEXTS + " -1 1 24 10", "../data/res.txt", -1L, 9},
            {"a word for the interval", TEXTS + " fast 1 24 10", "../data/res.txt", 0L, 9},
            {"five tokens", TEXTS, "../data/res.txt", 0L, 5},
            {"four tokens", "../data/ archive.dat ../data/scratchpad.txt analysis.log", null, 0L, 4},
            {"empty", "", null, 0L, 0},
            {"no file", null, null, 0L, 0},
        };
        for (Object[] c : cases) {
            String name = (String) c[0];
            String path = "../data/config-" + name.replace(' ', '_') + ".ini";
            if (c[1] != null) write(path.substring(3), (String) c[1]);
            Configuration config = Configuration.read(path);
            checkEquals(c[2], config.declarationName(), name + ": declaration file");
            checkEquals(c[2] == null ? null : java.nio.file.Paths.get((String) c[2]), config.declarationFile(),
                        name + ": declaration path");
            checkEquals(c[3], config.sampleInterval(), name + ": interval");
            checkEquals(c[4], config.size(), name + ": positional tokens");
        }
    }

    /** object, instance, counter, name and limit of each declaration read, one text each. */
    private static List<String> summary(String text) {
        List<String> list = new ArrayList<>();
        for (Declarations.Declaration d : Declarations.parse(text))
            list.add(d.object + "|" + d.instance + "|" + d.counter + "|" + d.name + "|" + d.upperLimitAbs);
        return list;
    }

    private static String declaration(String object, String instance, String name, String upperLimitAbs) {
        return "BeginResourceInput\n\tFindObject (" + object + ")\n\tFindInstance (" + instance + ")\n\tFindCounter (Pct)\n"
            + "\tWindowSize -1.\n\tNameIs (" + name + ")\n\tAnalyticalMethod 0\n\tUpperLimitAbs " + upperLimitAbs
            + "\n\tUpperLimitCalc 0.0\n\tLowerLimitAbs 0.0\n\tLowerLimitCalc 0.0\n\tCulpritMarker ()\nEndResourceInput\n";
    }

    /** What the reader makes of each form a declaration file may take. */
    public void declarationFile() throws Exception {
        Object[][] cases = {
            // name, text, declarations as object|instance|counter|name|limit
            {"as the agent rewrites it",
             "/** Updated on Fri Dec 19 07:01:00 2025 **/\nBeginResourceDeclaration\n"
                 + declaration("PercentFileDescriptorsUsed", "_Total", "Handles", "65536.000000")
                 + declaration("LogicalDisk", "*", "Disk", "0.000000") + "EndResourceDeclaration\n",
             List.of("PercentFileDescriptorsUsed|_Total|Pct|Handles|65536.0", "LogicalDisk|*|Pct|Disk|0.0")},
            {"a commented declaration",
             "BeginResourceDeclaration /* " + declaration("Hidden", "_Total", "Hidden", "1") + " */\n"
                 + declaration("Shown", "_Total", "Shown", "2") + "EndResourceDeclaration\n",
             List.of("Shown|_Total|Pct|Shown|2.0")},
            {"the first without BeginResourceInput, on one line",
             "BeginResourceDeclaration FindObject (A) FindInstance (_Total) FindCounter (Pct) WindowSize -1. NameIs (A)"
                 + " AnalyticalMethod 0 UpperLimitAbs 1e3 UpperLimitCalc 0 LowerLimitAbs 0 LowerLimitCalc 0"
                 + " CulpritMarker () EndResourceInput " + declaration("B", "_Total", "B", "0") + "EndResourceDeclaration",
             List.of("A|_Total|Pct|A|1000.0", "B|_Total|Pct|B|0.0")},
            {"arguments with blanks, keywords and line breaks",
             "BeginResourceDeclaration\nBeginResourceInput FindObject\n(Quiet) FindInstance (/dev/sda1 /) FindCounter"
                 + " (Pct) WindowSize -1. NameIs (NameIs FindObject\nx) UpperLimitAbs 5 EndResourceInput"
                 + " EndResourceDeclaration",
             List.of("Quiet|/dev/sda1 /|Pct|NameIs FindObject\nx|5.0")},
            {"a word for the limit, a keyword glued to its argument",
             "FindObject (A) FindInstance(x) NameIs (A) UpperLimitAbs none FindObject (B) UpperLimitAbs -",
             List.of("A|null|null|A|0.0", "B|null|null|null|0.0")},
            {"no declaration", "BeginResourceDeclaration EndResourceDeclaration", List.of()},
            {"an argument never closed", "FindObject (A) NameIs (A", List.of("A|null|null|null|0.0")},
        };
        for (Object[] c : cases) checkEquals(c[2], summary((String) c[1]), (String) c[0]);
    }

    /**
     * The agent reads a file of awkward forms (a commented declaration, the
     * first without BeginResourceInput, arguments with blanks and line
     * breaks) into the resources the host's reader finds, by display name
     * and instance, in the file's order.
     */
    public void declarationFileAsTheAgentReadsIt() throws Exception {
        String text = "/* the resources of a test */ BeginResourceDeclaration\n"
            + "FindObject (Quiet) FindInstance (_Total) FindCounter (None) WindowSize -1. NameIs (First)"
            + " AnalyticalMethod 0 UpperLimitAbs 0 UpperLimitCalc 0 LowerLimitAbs 0 LowerLimitCalc 0 CulpritMarker ()"
            + " EndResourceInput\n/* " + declaration("Quiet", "_Total", "Commented", "0") + " */\n"
            + declaration("Quiet", "/mnt/a b", "Second", "0")
            + declaration("Quiet", "_Total", "Third\nline", "0").replace("FindObject (", "FindObject\n(")
            + "EndResourceDeclaration\n";
        write("data/res.txt", text);
        List<String> read = Declarations.parse(text).stream().map(d -> d.name + " [" + d.instance + "]")
                                .collect(Collectors.toList());
        checkEquals(Arrays.asList("First [_Total]", "Second [/mnt/a b]", "Third\nline [_Total]"), read, "the host's reader");
        startAgent(writeConfig(3600 * 1000));
        awaitCycle(10000);
        List<String> listed = new TrendViewer(new VorelSubagent()).resources().stream().map(Object::toString)
                                  .collect(Collectors.toList());
        checkEquals(read, listed, "the agent's resources");
        checkEquals(0, stopAgent(10000), "result");
    }

    public static void main(String[] args) { JvmTest.main(new HostReadersTest(), args); }
}
