package vatix.jvmtest;

import com.norq.sysmgt.tesk.VorelAgent.AgentEvents;
import com.norq.sysmgt.tesk.VorelAgent.Demo;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Collectors;


/**
 * The demonstration end to end on this machine: the agent sees this JVM's
 * leak of file handles, raises the exhaustion event naming this JVM among
 * the culprits, and the chart is rendered to a PNG.
 */
public class DemoTest extends JvmTest {
    public void endToEnd() throws Exception {
        int status = Demo.run(new String[] {"--demo", "--library", System.getProperty("vatix.library")});

        long pid = ProcessHandle.current().pid();
        List<AgentEvents.Event> exhaustion = events().stream()
            .filter(e -> e.kind == AgentEvents.Kind.EXHAUSTION && "PercentFileDescriptorsUsed".equals(e.name))
            .collect(Collectors.toList());
        check(!exhaustion.isEmpty(), "an exhaustion event of the file handles; events: " + events());
        AgentEvents.Event first = exhaustion.get(0);
        check(first.seconds > 0, "a time to exhaustion ahead: " + first);
        // The culprit items are " name(pid)handles", the most handles first.
        Matcher own = Pattern.compile(" java\\(" + pid + "\\)(\\d+)").matcher(first.culprit == null ? "" : first.culprit);
        check(own.find(), "this JVM (pid " + pid + ") among the culprits: " + first.culprit);
        check(Integer.parseInt(own.group(1)) > 500, "this JVM holds the leaked handles: " + first.culprit);
        checkEquals(0, status, "the demonstration's exit status");

        Path png = root.resolve("output/PercentFileDescriptorsUsed_Total.png");
        check(Files.isRegularFile(png) && Files.size(png) > 0, "a chart at " + png);
        byte[] magic = Arrays.copyOf(Files.readAllBytes(png), 8);
        check(Arrays.equals(magic, new byte[] {(byte) 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}), "a PNG file");
        // The kept trend files: the label of a predicted exhaustion and the window's samples.
        String label = read(root.resolve("output/PercentFileDescriptorsUsed_TotalBM.ini"));
        checkContains(label, "hours to exhaustion", "kept BM.ini");
        check(read(root.resolve("output/PercentFileDescriptorsUsed_TotalBMSMP.gnp")).split("\n").length >= 200,
              "the kept samples hold the window");
        checkContains(read(root.resolve("output/PercentFileDescriptorsUsed.cul")), "Top Consumers of FDs:",
                      "kept culprit report");
    }

    public static void main(String[] args) { JvmTest.main(new DemoTest(), args); }
}
