package vatix.jvmtest;

import com.norq.sysmgt.tesk.VorelAgent.TrendViewer;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * The host's file-safe names against the agent's own, with the built
 * library: the agent removes the trend files of a disk it retires under the
 * names its cleaning gives, and those must be the names the host gives.
 */
public class TrendNamesTest extends JvmTest {
    /**
     * Disks that df lists but that are not mounted: the agent discovers them
     * and retires them in its first cycle, removing the files whose names
     * begin with the name, the file-safe instance and "BM".
     */
    public void hostNamesTheFilesTheAgentRemoves() throws Exception {
        String df = System.getenv("PATH").split(":")[0] + "/df";
        check(Files.isExecutable(Path.of(df)) && read(Path.of(df)).contains("df.rows"),
              "the df that prints the test's rows is first on PATH: " + df);
        List<String> devices = new ArrayList<>();
        for (String special : new String[] {":", "*", "?", "\"", ">", "<", "|", "\\", "'", "$", ";", "&"})
            devices.add("/dev/vx" + special + "y");
        devices.add("/dev/a:b*c?d\"e>f<g|h");
        StringBuilder longDevice = new StringBuilder("/dev/");
        while (longDevice.length() < 100) longDevice.append("l:o*n?g|");
        devices.add(longDevice.toString());
        // Names beyond ASCII need file names in UTF-8 on the Java side too.
        boolean utf8 = "UTF-8".equalsIgnoreCase(System.getProperty("sun.jnu.encoding"));
        if (utf8) {
            devices.add("/dev/disk/by-label/Donn\u00e9es");
            devices.add("/dev/\u78c1\u76d8");
            devices.add("/dev/\ud83d\ude00");
        } else {
            System.out.println("file names are not UTF-8 here (sun.jnu.encoding "
                               + System.getProperty("sun.jnu.encoding") + "): ASCII names only");
        }

        StringBuilder rows = new StringBuilder();
        List<Path> removed = new ArrayList<>();
        for (int i = 0; i < devices.size(); i++) {
            String mount = "/vatix-not-mounted-" + i;
            rows.append(devices.get(i)).append(" 1000 500 500 50% ").append(mount).append('\n');
            TrendViewer.Resource disk = new TrendViewer.Resource("Disk", devices.get(i) + " " + mount);
            removed.add(write("data/Disk" + disk.fileSafeInstance() + "BMhost.txt", "x"));
        }
        List<Path> kept = List.of(write("data/DiskBMhost.txt", "x"), write("data/keep.txt", "x"));
        write("tempdata/df.rows", rows.toString().getBytes(StandardCharsets.UTF_8));
        write("data/res.txt", "BeginResourceDeclaration\n"
            + ViewerTest.declaration("LogicalDisk", "_Total", "PercentFreeSpaceUsed", "Disk")
            + "EndResourceDeclaration\n");

        startAgent(writeConfig(3600 * 1000));
        awaitCycle(10000);
        for (Path p : removed)
            waitFor("the agent to remove " + p.getFileName(), 20000, () -> !Files.exists(p));
        checkEquals(0, stopAgent(10000), "research_main's result");
        for (Path p : kept) check(Files.exists(p), "kept " + p.getFileName());
        checkContains(read(data.resolve("scratch.txt")), "/vatix-not-mounted-" + (devices.size() - 1),
                      "every disk was discovered");
    }

    public static void main(String[] args) { JvmTest.main(new TrendNamesTest(), args); }
}
