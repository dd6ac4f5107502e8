package vatix.jvmtest;

import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.TreeSet;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * The agent samples the real /proc for several cycles; its archive is
 * checked line by line. The file systems come from a df with a known table
 * (tests/fixtures/acquisition/knowndf), first on PATH: two, 25 % and 75 %
 * used.
 */
public class SamplingArchiveTest extends JvmTest {
    private static final String DECLARATIONS =
        "BeginResourceDeclaration\n"
        + declaration("PercentProcessesUsed", "", "", "Processes")
        + declaration("PercentSwapSpaceUsed", "", "", "Swap")
        + declaration("PercentFileDescriptorsUsed", "", "", "FileHandles")
        + declaration("LogicalDisk", "*", "PercentFreeSpaceUsed", "Disk")
        + "EndResourceDeclaration\n";

    private static String declaration(String object, String instance, String counter, String name) {
        return "BeginResourceInput\n"
            + "FindObject (" + object + ")\n"
            + "FindInstance (" + instance + ")\n"
            + "FindCounter (" + counter + ")\n"
            + "WindowSize 1.0\n"
            + "NameIs (" + name + ")\n"
            + "AnalyticalMethod 0\n"
            + "UpperLimitAbs 0\nUpperLimitCalc 0\nLowerLimitAbs 0\nLowerLimitCalc 0\n"
            + "CulpritMarker (none)\n"
            + "EndResourceInput\n";
    }

    /** The file systems of the known df, with their share of space in use as the archive writes it. */
    private static final Map<String, String> KNOWN_DISKS = Map.of("proc /proc", "25.00", "vatix-second /proc", "75.00");

    private static final Pattern RECORD =
        Pattern.compile("^(\\d+)\\s+(\\d+)\\s+\\((.*?)\\)\\s+\\((.*?)\\)\\s+\\((.*?)\\)\\s+(\\S+)\\s*$", Pattern.MULTILINE);
    private static final Pattern STAMP = Pattern.compile("\n\\*{12} TimeStamp = (-?\\d+) = ");
    private static final Pattern VALUE = Pattern.compile("-?\\d+\\.\\d\\d");

    public void archiveLinePerCycle() throws Exception {
        write("data/res.txt", DECLARATIONS);
        startAgent(writeConfig(1000));
        final int cycles = 4;
        waitFor(cycles + " archive lines", 60000, () -> {
            try {
                return read(data.resolve("arch.dat")).split("\n", -1).length > cycles;
            } catch (java.io.IOException e) {
                return false;
            }
        });
        checkEquals(0, stopAgent(20000), "research_main's result");

        // Sampled Links: every scratch-pad identity that is not a family
        // declaration ("-1"), in RID order. On a machine without swap the
        // swap counter is never read, and a resource never read is not
        // archived.
        boolean noSwap = java.nio.file.Files.readAllLines(java.nio.file.Paths.get("/proc/meminfo")).stream()
                             .anyMatch(l -> l.matches("SwapTotal:\\s+0 kB"));
        TreeSet<Integer> sampled = new TreeSet<>();
        TreeSet<String> disks = new TreeSet<>();
        Map<Integer, String> diskShares = new HashMap<>();
        Matcher record = RECORD.matcher(read(data.resolve("scratch.txt")));
        while (record.find()) {
            if (record.group(6).equals("-1")) continue;
            int rid = Integer.parseInt(record.group(2));
            if (record.group(3).equals("LogicalDisk")) {
                disks.add(record.group(4));
                diskShares.put(rid, KNOWN_DISKS.get(record.group(4)));
            }
            if (noSwap && record.group(3).equals("PercentSwapSpaceUsed")) continue;
            sampled.add(rid);
        }
        checkEquals(new TreeSet<>(KNOWN_DISKS.keySet()), disks, "the file systems discovered");
        checkEquals(3 + KNOWN_DISKS.size() - (noSwap ? 1 : 0), sampled.size(), "sampled resources " + sampled);

        List<Integer> stamps = new ArrayList<>();
        Matcher stamp = STAMP.matcher(read(debugLog));
        while (stamp.find()) stamps.add(Integer.parseInt(stamp.group(1)));

        String archive = read(data.resolve("arch.dat"));
        check(archive.endsWith(" \n"), "every line ends in a blank and a newline");
        String[] lines = archive.substring(0, archive.length() - 1).split("\n", -1);
        checkEquals(stamps.size(), lines.length, "one line per cycle");
        check(lines.length >= cycles, "several cycles ran");

        List<Integer> expectedRids = new ArrayList<>(sampled);
        int previousTime = 0;
        for (int i = 0; i < lines.length; ++i) {
            String line = lines[i];
            String where = "line " + (i + 1) + " <" + line + ">";
            check(line.endsWith(" ") && !line.contains("  "), where + ": items separated by single blanks");
            String[] items = line.trim().split(" ");
            int time = Integer.parseInt(items[0]);
            checkEquals(stamps.get(i), time, where + ": the cycle's time stamp");
            check(time >= previousTime, where + ": times do not go back");
            previousTime = time;
            checkEquals(1 + 3 * expectedRids.size(), items.length, where + ": one triple per sampled Link");
            for (int k = 0; k < expectedRids.size(); ++k) {
                checkEquals(expectedRids.get(k), Integer.parseInt(items[1 + 3 * k]), where + ": RID in chain order");
                checkEquals("0", items[2 + 3 * k], where + ": data status");
                String value = items[3 + 3 * k];
                check(VALUE.matcher(value).matches(), where + ": two decimals in " + value);
                double v = Double.parseDouble(value);
                check(v >= 0.0 && v <= 100.0, where + ": a plausible share " + value);
                String share = diskShares.get(expectedRids.get(k));
                if (share != null) checkEquals(share, value, where + ": the share of RID " + expectedRids.get(k));
            }
        }
    }

    public static void main(String[] args) { JvmTest.main(new SamplingArchiveTest(), args); }
}
