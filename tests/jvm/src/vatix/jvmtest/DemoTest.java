package vatix.jvmtest;

import com.norq.sysmgt.tesk.VorelAgent.AgentEvents;
import com.norq.sysmgt.tesk.VorelAgent.Demo;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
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
        // What the demonstration prints goes on to the test's output as well.
        PrintStream console = System.out;
        ByteArrayOutputStream printed = new ByteArrayOutputStream();
        System.setOut(new PrintStream(new TeeStream(console, printed), true, StandardCharsets.UTF_8));
        int status;
        try {
            status = Demo.run(new String[] {"--demo", "--library", System.getProperty("vatix.library")});
        } finally {
            System.setOut(console);
        }
        String text = printed.toString(StandardCharsets.UTF_8);
        // The exhaustion of the file handles is reported once, though the
        // agent may raise it again while the chart is made; the progress
        // counts samples against the 200 a model needs, not the window.
        checkEquals(1L, Pattern.compile("^\\S+ \\S+ EXHAUSTION PercentFileDescriptorsUsed ", Pattern.MULTILINE)
                           .matcher(text).results().count(), "EXHAUSTION lines printed");
        checkContains(text, " of the 200 samples a model needs\n", "progress lines");
        check(!Pattern.compile("the agent has \\d+/").matcher(text).find(), "no window length in the progress lines");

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

    /** Writes to two streams. */
    private static final class TeeStream extends OutputStream {
        private final OutputStream a, b;

        TeeStream(OutputStream a, OutputStream b) {
            this.a = a;
            this.b = b;
        }

        @Override
        public synchronized void write(int c) throws IOException {
            a.write(c);
            b.write(c);
        }

        @Override
        public synchronized void write(byte[] bytes, int off, int len) throws IOException {
            a.write(bytes, off, len);
            b.write(bytes, off, len);
        }

        @Override
        public synchronized void flush() throws IOException {
            a.flush();
            b.flush();
        }
    }

    public static void main(String[] args) { JvmTest.main(new DemoTest(), args); }
}
