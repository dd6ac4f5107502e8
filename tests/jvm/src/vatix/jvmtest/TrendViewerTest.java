package vatix.jvmtest;

import com.norq.sysmgt.tesk.VorelAgent.TrendViewer;
import com.norq.sysmgt.tesk.VorelAgent.VorelSubagent;

import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;

/** The reference host's trend viewer against a running agent. */
public class TrendViewerTest extends JvmTest {
    private static final String LABEL =
        "limit(x) = 1.000000e+02\n set label '@ 1000, 12.50 hours to exhaustion, hinge regression, notif level=80.00'"
        + " at graph .1,.5\nshow label\nplot '../data/Disk_dev_sda1__BMPRD.gnp' with lines,"
        + " '../data/Disk_dev_sda1__BMSMP.gnp' with linespoints, limit(x)";

    /** A disk instance through a df fake would need PATH; a declared instance name does as well. */
    void startWithResources() throws Exception {
        write("data/res.txt", "BeginResourceDeclaration\n"
            + ViewerTest.declaration("PercentSwapSpaceUsed", "_Total", "Pct", "Swap")
            + ViewerTest.declaration("PercentFileDescriptorsUsed", "/dev/sda1 /", "Pct", "Disk")
            + "EndResourceDeclaration\n");
        startAgent(writeConfig(3600 * 1000));
        awaitCycle(10000);
        write("data/Disk_dev_sda1__BM.ini", LABEL);
        write("data/Disk_dev_sda1__BMPRD.gnp", "0.000000 10.000000 \n3600.000000 60.000000 \n7200.000000 100.000000 \n");
        write("data/Disk_dev_sda1__BMSMP.gnp", "0.000000 9.000000 \n60.000000 11.000000 \n");
    }

    static boolean isPng(Path file) throws Exception {
        if (!Files.isRegularFile(file)) return false;
        byte[] head = Arrays.copyOf(Files.readAllBytes(file), 8);
        return Arrays.equals(head, new byte[] {(byte) 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'});
    }

    /** Lists the resources, reads a whole chart under the lock and renders it with gnuplot. */
    public void readsAndRendersAChart() throws Exception {
        startWithResources();
        TrendViewer viewer = new TrendViewer(new VorelSubagent());
        List<TrendViewer.Resource> resources = viewer.resources();
        checkEquals("[Swap [_Total], Disk [/dev/sda1 /]]", resources.toString(), "resources");

        Path png = root.resolve("disk.png");
        TrendViewer.Chart chart = viewer.read(resources.get(1), png);
        checkEquals(0, chart.labelStatus, "label status");
        checkEquals(1000, chart.timeStamp, "time stamp");
        checkEquals("hinge regression", chart.model(), "model");
        checkEquals("12.50 hours to exhaustion", chart.timeToExhaustion(), "time to exhaustion");
        checkEquals(80.0f, chart.level, "level");
        checkEquals(100, chart.limit, "limit");
        checkEquals(6, chart.predictedStatus, "numbers of the predicted curve");
        checkEquals(4, chart.samplesStatus, "numbers of the samples");
        checkEquals(3, chart.predicted.size(), "predicted points");
        checkEquals(7200.0, chart.predicted.get(2)[0], "last predicted time");
        checkEquals(11.0, chart.samples.get(1)[1], "last sample");
        checkEquals(0, chart.unlockStatus, "unlock");
        checkEquals(png.toString(), chart.rendered, "rendered");
        check(isPng(png), "a PNG image at " + png);

        String text = TrendViewer.format(chart);
        for (String line : new String[] {"resource Disk [/dev/sda1 /]\n", "  time stamp:         1000 (",
                                         "  model:              hinge regression\n",
                                         "  time to exhaustion: 12.50 hours to exhaustion\n",
                                         "  notification level: 80.00\n", "  limit:              100\n",
                                         "  predicted:          3 points\n", "    7200.000000 100.000000\n",
                                         "  samples:            2 points\n"})
            checkContains(text, line, "formatted chart");

        // A resource without trend files: status 3, the lock released, no PNG.
        Path none = root.resolve("swap.png");
        TrendViewer.Chart swap = viewer.read(resources.get(0), none);
        checkEquals(3, swap.labelStatus, "label status without trend files");
        checkEquals(0, swap.unlockStatus, "the lock taken with 3 is released");
        check(!Files.exists(none), "no PNG without trend files");
        checkContains(TrendViewer.format(swap), "  no chart: no trend file\n", "formatted");
        checkEquals(0, stopAgent(10000), "research_main's result");

        checkEquals(List.of(), viewer.resources(), "no resources after the run");
        checkEquals(1, viewer.read(resources.get(1)).labelStatus, "no chart after the run");
    }

    /** The command: runs the agent, lists, prints one chart and renders it, then stops the agent. */
    public void command() throws Exception {
        write("data/res.txt", "BeginResourceDeclaration\n"
            + ViewerTest.declaration("PercentFileDescriptorsUsed", "/dev/sda1 /", "Pct", "Disk")
            + "EndResourceDeclaration\n");
        write("conf/AutoConfig.ini",
              "../data/ arch.dat ../data/scratch.txt analysis.log ../data/res.txt 3600000 24 168 10 0 0\n");
        Path png = root.resolve("command.png");
        Method run = TrendViewer.class.getDeclaredMethod("run", String.class, String.class, long.class, String.class,
                                                         String.class, Path.class);
        run.setAccessible(true);
        int[] status = {-1};
        ByteArrayOutputStream captured = new ByteArrayOutputStream();
        PrintStream out = System.out;
        Thread command = new Thread(() -> {
            try {
                status[0] = (Integer) run.invoke(null, System.getProperty("vatix.library"), "../conf/AutoConfig.ini",
                                                 3L, "Disk", null, png);
            } catch (ReflectiveOperationException e) {
                throw new AssertionError(e);
            }
        });
        System.setOut(new PrintStream(captured, true, StandardCharsets.UTF_8));
        try {
            command.start();
            awaitLog("Before setInitialEventStates()\n", 10000);
            write("data/Disk_dev_sda1__BM.ini", LABEL);
            write("data/Disk_dev_sda1__BMPRD.gnp", "0.000000 10.000000 \n3600.000000 60.000000 \n");
            write("data/Disk_dev_sda1__BMSMP.gnp", "0.000000 9.000000 \n");
            command.join(30000);
        } finally {
            System.setOut(out);
        }
        String text = captured.toString(StandardCharsets.UTF_8);
        System.out.print(text);
        checkEquals(0, status[0], "the command's status");
        checkContains(text, "resources: 1\n  Disk\t/dev/sda1 /\n", "list");
        checkContains(text, "  model:              hinge regression\n", "chart");
        checkContains(text, "  chart:              " + png + "\n", "rendered");
        checkContains(text, "research_main returned 0\n", "the agent stopped");
        check(isPng(png), "a PNG image at " + png);
    }

    public static void main(String[] args) { JvmTest.main(new TrendViewerTest(), args); }
}
