package vatix.jvmtest;

import com.norq.sysmgt.tesk.VorelAgent.AgentEvents;

import java.io.ByteArrayOutputStream;
import java.io.InputStream;
import java.math.BigDecimal;
import java.math.RoundingMode;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * The agent starts from a hand-written declaration file: its resources
 * become Links with scratch-pad records, the file is rewritten in the
 * grammar it was read in, and a second start reuses every identifier.
 */
public class ResourceDeclarationTest extends JvmTest {
    private static final String HAND_WRITTEN =
        "Declarations written by hand for this host.\n"
        + "BeginResourceDeclaration\n"
        + "/* swap first: BeginResourceInput FindObject (Ignored) inside a comment is not read */\n"
        + "BeginResourceInput\n"
        + "\tFindObject (PercentSwapSpaceUsed)\n\tFindInstance (_Total)\n\tFindCounter (Pct)\n"
        + "\tWindowSize 24.\n\tNameIs (Swap space)\n\tAnalyticalMethod 0\n"
        + "\tUpperLimitAbs 0.5\n\tUpperLimitCalc 0.\n\tLowerLimitAbs -1.\n\tLowerLimitCalc -1.\n"
        + "\tCulpritMarker (mem)\n"
        + "EndResourceInput\n"
        + "BeginResourceInput\n"
        + "\tFindObject (File)\n\tFindInstance (/var/log/messages)\n\tFindCounter (Size)\n"
        + "\tWindowSize -1.\n\tNameIs (Messages)\n\tAnalyticalMethod 0\n"
        + "\tUpperLimitAbs 100.\n\tUpperLimitCalc 0.\n\tLowerLimitAbs -1.\n\tLowerLimitCalc -1.\n"
        + "\tCulpritMarker (none)\n"
        + "EndResourceInput\n"
        + "/* the same swap resource again: dropped */\n"
        + "BeginResourceInput\n"
        + "\tFindObject (PercentSwapSpaceUsed)\n\tFindInstance (_Total)\n\tFindCounter (Pct)\n"
        + "\tWindowSize 2.\n\tNameIs (Swap again)\n\tAnalyticalMethod 3\n"
        + "\tUpperLimitAbs 0.\n\tUpperLimitCalc 0.\n\tLowerLimitAbs -1.\n\tLowerLimitCalc -1.\n"
        + "\tCulpritMarker (mem)\n"
        + "EndResourceInput\n"
        + "BeginResourceInput\n"
        + "\tFindObject (LogicalDisk)\n\tFindInstance (_Total)\n\tFindCounter (PercentFreeSpaceUsed)\n"
        + "\tWindowSize -1.\n\tNameIs (Disk)\n\tAnalyticalMethod 0\n"
        + "\tUpperLimitAbs 0.\n\tUpperLimitCalc 0.\n\tLowerLimitAbs -1.\n\tLowerLimitCalc -1.\n"
        + "\tCulpritMarker (disk)\n"
        + "EndResourceInput\n"
        + "BeginResourceInput\n"
        + "\tFindObject (PercentFileDescriptorsUsed)\n\tFindInstance (_Total)\n\tFindCounter (Pct)\n"
        + "\tWindowSize -1.\n\tNameIs (File handles)\n\tAnalyticalMethod 0\n"
        + "\tUpperLimitAbs 0.\n\tUpperLimitCalc 0.\n\tLowerLimitAbs -1.\n\tLowerLimitCalc -1.\n"
        + "\tCulpritMarker (fd)\n"
        + "EndResourceInput\n"
        + "EndResourceDeclaration\n";

    private static String record(int type, int rid, String d0, String d1, String d2, String key) {
        return "\nEvent: ResourceDefinition - Informational \n" + type + "   " + rid + "   (" + d0 + ")   (" + d1
            + ")   (" + d2 + ")   " + key + "   \n";
    }

    private static String declaration(String object, String counter, String name, int method, double upperAbs,
                                      double upperCalc, String marker) {
        return "BeginResourceInput\n\tFindObject (" + object + ")\n\tFindInstance (_Total)\n\tFindCounter (" + counter
            + ")\n\tWindowSize -1.\n\tNameIs (" + name + ")\n\tAnalyticalMethod " + method + "\n"
            + "\tUpperLimitAbs " + sixDecimals(upperAbs) + "\n\tUpperLimitCalc " + sixDecimals(upperCalc) + "\n"
            + "\tLowerLimitAbs -1.000000\n\tLowerLimitCalc -1.000000\n\tCulpritMarker (" + marker + ")\n"
            + "EndResourceInput\n\n";
    }

    /** A number as C's "%f" writes it: exact, six decimals. */
    private static String sixDecimals(double value) {
        return new BigDecimal(value).setScale(6, RoundingMode.HALF_EVEN).toPlainString();
    }

    /**
     * The file systems of the df with a known table that CTest puts first on
     * PATH (tests/fixtures/acquisition/knowndf), so that the machine's own
     * mounts do not change the records expected.
     */
    private static final List<String> KNOWN_DISKS = List.of("proc /proc", "vatix-second /proc");

    /** The file systems that df prints, as "name mountpoint", in its order. */
    private static List<String> dfIdentities() throws Exception {
        Process df = new ProcessBuilder("df").redirectErrorStream(false).start();
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        try (InputStream in = df.getInputStream()) {
            in.transferTo(out);
        }
        df.waitFor();
        List<String> identities = new ArrayList<>();
        String[] lines = out.toString(StandardCharsets.ISO_8859_1).split("\n");
        String pending = null;
        for (int i = 1; i < lines.length; ++i) {
            String[] w = lines[i].trim().split("\\s+");
            if (w.length == 1 && !w[0].isEmpty()) {
                pending = w[0];
            } else if (w.length >= 6) {
                identities.add(w[0] + " " + w[5]);
            } else if (w.length == 5 && pending != null) {
                identities.add(pending + " " + w[4]);
                pending = null;
            }
        }
        List<String> distinct = new ArrayList<>();
        for (String id : identities) {
            String cut = id.length() > 127 ? id.substring(0, 127) : id;
            if (!distinct.contains(cut)) distinct.add(cut);
        }
        return distinct;
    }

    private static long procNumber(Path file, String label, int field) throws Exception {
        for (String line : Files.readAllLines(file, StandardCharsets.ISO_8859_1)) {
            String[] w = line.trim().split("\\s+");
            if (label == null) return Long.parseLong(w[field]);
            if (w[0].equals(label)) return Long.parseLong(w[field]);
        }
        throw new AssertionError(label + " not found in " + file);
    }

    /** The declaration file without its first line, the one with the time. */
    private static String afterTimeLine(String text) {
        return text.substring(text.indexOf('\n') + 1);
    }

    /** Runs the agent until the cycle after the first one has begun. */
    private void runTwoCycles(String config) throws Exception {
        // The previous run's log would count as this run's cycles until the
        // new run starts its log afresh.
        Files.deleteIfExists(debugLog);
        startAgent(config);
        waitFor("a second cycle", 60000, () -> {
            try {
                return read(debugLog).split("\\*{12} TimeStamp = ", -1).length > 2;
            } catch (java.io.IOException e) {
                return false;
            }
        });
        checkEquals(0, stopAgent(20000), "research_main's result");
    }

    public void handWrittenFileAndRestart() throws Exception {
        Path res = data.resolve("res.txt");
        Path pad = data.resolve("scratch.txt");
        write("data/res.txt", HAND_WRITTEN);
        String config = writeConfig(1000);
        List<String> disks = dfIdentities();
        checkEquals(KNOWN_DISKS, disks, "the file systems of the known df first on PATH");

        runTwoCycles(config);
        checkNoFatal("first run");

        // One record per identity, in the order of first meeting: the swap
        // resource, the disk family, every file system, the file handles.
        StringBuilder records = new StringBuilder();
        records.append(record(1, 1, "PercentSwapSpaceUsed", "_Total", "Pct", "-2"));
        records.append(record(2, 2, "LogicalDisk", "_Total", "PercentFreeSpaceUsed", "-1"));
        int rid = 3;
        for (String disk : disks) records.append(record(2, rid++, "LogicalDisk", disk, "PercentFreeSpaceUsed", "-2"));
        records.append(record(1, rid, "PercentFileDescriptorsUsed", "_Total", "Pct", "-2"));
        final String expectedPad = records.toString();
        checkEquals(expectedPad, read(pad), "scratch-pad");

        // Rewritten: the single resources and the family, in RID order, every
        // window automatic, the calculated limits as the counters stored them.
        long swapTotal = procNumber(Path.of("/proc/meminfo"), "SwapTotal:", 1);
        long fileMax = procNumber(Path.of("/proc/sys/fs/file-nr"), null, 2);
        String expectedDeclarations = " **/\nBeginResourceDeclaration\n\n"
            + declaration("PercentSwapSpaceUsed", "Pct", "Swap space", 0, 0.5, swapTotal, "mem")
            + declaration("LogicalDisk", "PercentFreeSpaceUsed", "Disk", 0, 0.0, 0.0, "disk")
            + declaration("PercentFileDescriptorsUsed", "Pct", "File handles", 0, 0.0, fileMax, "fd")
            + "EndResourceDeclaration\n";
        String rewritten = read(res);
        check(rewritten.startsWith("/** Updated on "), "rewritten file's first line: " + rewritten);
        checkEquals(expectedDeclarations, afterTimeLine(rewritten), "rewritten declarations");

        // The second start reads the rewritten file and finds every identity
        // in the scratch-pad: nothing is recorded, and the RIDs are the same.
        runTwoCycles(config);
        checkNoFatal("second run");
        checkEquals(expectedPad, read(pad), "scratch-pad after the second start");
        checkEquals(expectedDeclarations, afterTimeLine(read(res)), "declarations rewritten by the second run");
        String[] lines = read(data.resolve("arch.dat")).split("\n");
        String first = lines[0].trim(), last = lines[lines.length - 1].trim();
        checkEquals(ridsOf(first), ridsOf(last), "RIDs archived by the first and the second run");
        checkEquals(1 + disks.size() + 1, ridsOf(last).size(), "sampled resources " + last);
    }

    /**
     * A private declaration file with a second hard link, owned by another
     * user when the test runs as root, and a damaged scratch-pad whose last
     * record holds the largest RID: the file keeps what it is, and every
     * resource gets a RID of its own, the same one at the next start.
     */
    public void privateLinkedFileAndDamagedScratchPad() throws Exception {
        Path res = data.resolve("res.txt");
        Path link = data.resolve("res-link.txt");
        Path pad = data.resolve("scratch.txt");
        write("data/res.txt", "BeginResourceDeclaration\n"
            + declaration("PercentSwapSpaceUsed", "Pct", "Swap space", 0, 0.5, 0.0, "mem")
            + declaration("LogicalDisk", "PercentFreeSpaceUsed", "Disk", 0, 0.0, 0.0, "disk")
            + declaration("PercentFileDescriptorsUsed", "Pct", "File handles", 0, 0.0, 0.0, "fd")
            + "EndResourceDeclaration\n");
        write("data/scratch.txt", record(1, 2147483647, "Damaged", "_Total", "Pct", "-2"));
        Files.setPosixFilePermissions(res, java.nio.file.attribute.PosixFilePermissions.fromString("rw-------"));
        boolean root = ((Integer) Files.getAttribute(res, "unix:uid")).intValue() == 0;
        if (root) {
            Files.setAttribute(res, "unix:uid", 12345);
            Files.setAttribute(res, "unix:gid", 12345);
        }
        Files.createLink(link, res);
        Object inode = Files.getAttribute(res, "unix:ino");
        String config = writeConfig(1000);
        checkEquals(KNOWN_DISKS, dfIdentities(), "the file systems of the known df first on PATH");
        int disks = KNOWN_DISKS.size();

        runTwoCycles(config);
        checkNoFatal("first run");
        String rewritten = read(res);
        check(rewritten.startsWith("/** Updated on "), "rewritten file's first line: " + rewritten);
        checkEquals(rewritten, read(link), "the second name of the file");
        checkEquals(inode, Files.getAttribute(res, "unix:ino"), "inode");
        checkEquals(2, Files.getAttribute(res, "unix:nlink"), "links");
        checkEquals("rw-------",
                    java.nio.file.attribute.PosixFilePermissions.toString(Files.getPosixFilePermissions(res)), "mode");
        if (root) {
            checkEquals(12345, Files.getAttribute(res, "unix:uid"), "owner");
            checkEquals(12345, Files.getAttribute(res, "unix:gid"), "group");
        }
        checkContains(read(debugLog), "res.txt rewritten in place: it has 2 hard links", "debug log");

        String[] lines = read(data.resolve("arch.dat")).split("\n");
        List<String> rids = ridsOf(lines[lines.length - 1].trim());
        checkEquals(1 + disks + 1, rids.size(), "sampled resources " + rids);
        checkEquals(rids.size(), new java.util.HashSet<>(rids).size(), "distinct RIDs " + rids);
        check(!rids.contains("2147483647"), "no resource shares the damaged record's RID: " + rids);
        final String records = read(pad);

        runTwoCycles(config);
        checkNoFatal("second run");
        checkEquals(records, read(pad), "scratch-pad after the second start");
        lines = read(data.resolve("arch.dat")).split("\n");
        checkEquals(rids, ridsOf(lines[lines.length - 1].trim()), "RIDs archived by the second run");
    }

    private static void checkNoFatal(String run) {
        for (AgentEvents.Event e : events())
            check(e.kind != AgentEvents.Kind.FATAL, run + ": no fatal event, got " + events());
    }

    private static List<String> ridsOf(String archiveLine) {
        String[] items = archiveLine.split(" ");
        List<String> rids = new ArrayList<>();
        for (int k = 1; k < items.length; k += 3) rids.add(items[k]);
        return rids;
    }

    public static void main(String[] args) { JvmTest.main(new ResourceDeclarationTest(), args); }
}
