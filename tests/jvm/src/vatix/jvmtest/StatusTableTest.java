package vatix.jvmtest;

import com.norq.sysmgt.tesk.VorelAgent.monitor.AgentMonitor;
import com.norq.sysmgt.tesk.VorelAgent.monitor.AgentSnapshot;
import com.norq.sysmgt.tesk.VorelAgent.status.StatusTable;
import com.norq.sysmgt.tesk.VorelAgent.VorelSubagent;
import com.norq.sysmgt.tesk.VorelAgent.config.Configuration;

import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.time.ZoneId;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;

/** The launcher's status table, with the window fill of the agent's cycle report. */
public class StatusTableTest extends JvmTest {
    /** A declaration as the agent rewrites it. */
    static String declared(String object, String instance, String counter, String name) {
        return "BeginResourceInput\n\tFindObject (" + object + ")\n\tFindInstance (" + instance + ")\n\tFindCounter ("
            + counter + ")\n\tWindowSize -1.\n\tNameIs (" + name + ")\n\tAnalyticalMethod 1\n"
            + "\tUpperLimitAbs 0.000000\n\tUpperLimitCalc 0.000000\n\tLowerLimitAbs 0.000000\n"
            + "\tLowerLimitCalc 0.000000\n\tCulpritMarker ()\nEndResourceInput\n\n";
    }

    static AgentSnapshot.Resource resource(String name, String instance, boolean predicted, double level, String model,
                                           double tte, boolean pending, double notificationLevel) {
        return new AgentSnapshot.Resource(name, instance, predicted, level, 100, model, tte,
                                          predicted ? (Double.isNaN(tte) ? "no exhaustion within horizon"
                                                                         : String.format("%.2f hours to exhaustion", tte / 3600))
                                                    : null,
                                          pending, notificationLevel, predicted ? 1766000000L : -1, List.of(), List.of(),
                                          0, 0, null);
    }

    /** The whole table of a snapshot: predicted, pending, calm and waiting rows; templates left out; names kept on their line. */
    public void tableOfASnapshot() throws Exception {
        List<AgentSnapshot.Resource> resources = new ArrayList<>();
        resources.add(resource("Handles", "_Total", true, 63.2, "hinge regression", 180, true, 81.6));
        resources.add(resource("Space", "/dev/sda1 /", true, 40.0, "linear regression", Double.NaN, false, Double.NaN));
        resources.add(resource("Space", "*", false, Double.NaN, null, Double.NaN, false, Double.NaN));
        resources.add(resource("Swap\u001b[2Jwiped", "_Total", false, 0.5, null, Double.NaN, false, Double.NaN));
        resources.add(resource("Inodes", "tmpfs: /run", false, 1.0, null, Double.NaN, false, Double.NaN));
        AgentSnapshot snapshot = new AgentSnapshot(true, 1766000010000L, 42, resources, 0, null, -1);
        long at = 1766000000L;
        Map<List<String>, AgentSnapshot.Window> fills = Map.of(
            List.of("Handles", "_Total"), new AgentSnapshot.Window(360, 200, 360, at),
            List.of("Space", "/dev/sda1 /"), new AgentSnapshot.Window(360, 200, 360, at),
            List.of("Swap\u001b[2Jwiped", "_Total"), new AgentSnapshot.Window(42, 200, 360, at),
            List.of("Inodes", "tmpfs: /run"), new AgentSnapshot.Window(30, 200, 150, at));
        String table = StatusTable.format(snapshot, fills, ZoneId.of("UTC"));
        checkEquals("status 19:33:30, agent cycle 42:\n"
            + "  resource       instance     level    model              time to exhaustion     pending     window\n"
            + "  Handles        _Total       63.20 %  hinge regression   0.05 hours (19:36:20)  at 81.60 %  360/360\n"
            + "  Space          /dev/sda1 /  40.00 %  linear regression  none within horizon    no          360/360\n"
            + "  Swap?[2Jwiped  _Total       0.50 %   -                  -                      no          "
            + "42/360, 158 more needed\n"
            + "  Inodes         tmpfs: /run  1.00 %   -                  -                      no          "
            + "30/150, too small for a model (200 needed)\n",
            table, "the table");
        AgentSnapshot down = new AgentSnapshot(false, 1766000010000L, 42, List.of(), 0, null, -1);
        checkEquals("status 19:33:30, the agent is not running:\n  no resource predicted yet\n",
                    StatusTable.format(down, Map.of(), ZoneId.of("UTC")), "no resources");
    }

    /** A resource as the monitor freezes it, predicted at the given second (or not predicted: -1). */
    static AgentSnapshot.Resource predictedAt(String name, long predictionTime) {
        boolean predicted = predictionTime >= 0;
        return new AgentSnapshot.Resource(name, "_Total", predicted, predicted ? 50.0 : Double.NaN, 100,
                                          predicted ? "linear regression" : null, Double.NaN,
                                          predicted ? "no exhaustion within horizon" : null, false, Double.NaN,
                                          predictionTime, List.of(), List.of(), 0, 0, null);
    }

    /**
     * Figures older than two cycles are marked when the table is printed:
     * the head when no cycle has been seen for that long, a row whose
     * prediction is that old, a row whose window count is that old. Nothing
     * is marked before the cycle's length is known.
     */
    public void staleFiguresAreMarked() throws Exception {
        // The window counts of a pass at a whole second, as the agent stamps it.
        long seen = System.currentTimeMillis() / 1000 * 1000;
        Map<List<String>, AgentSnapshot.Window> fills = Map.of(
            List.of("Handles", "_Total"), new AgentSnapshot.Window(360, 200, 360, seen / 1000),
            List.of("Tasks", "_Total"), new AgentSnapshot.Window(42, 200, 360, seen / 1000));
        java.time.format.DateTimeFormatter clock =
            java.time.format.DateTimeFormatter.ofPattern("HH:mm:ss").withZone(ZoneId.of("UTC"));
        Object[][] cases = {
            // name, up, cycle length (ms), last cycle after the count was read (ms), prediction's age at the last cycle (s),
            // now after the last cycle (ms), the head is stale, the mark of Handles (predicted), of Tasks (waiting)
            {"fresh", true, 5000L, 0L, 0L, 2000L, false, "", ""},
            {"two cycles and a second", true, 5000L, 0L, 0L, 11000L, false, "", ""},
            {"no cycle for longer", true, 5000L, 0L, 0L, 12001L, true, "stale, from P", "stale, from S"},
            {"one prediction older", true, 5000L, 0L, 60L, 2000L, false, "stale, from P", ""},
            {"the window counts older", true, 5000L, 60000L, 0L, 2000L, false, "window stale, from S", "stale, from S"},
            {"the cycle not known yet", true, 0L, 0L, 60L, 3_600_000L, false, "", ""},
            {"the agent stopped", false, 5000L, 0L, 0L, 60000L, false, "stale, from P", "stale, from S"},
        };
        for (Object[] c : cases) {
            String name = (String) c[0];
            long lastCycle = seen + (Long) c[3];
            // A whole second, as the agent stamps its predictions, and not
            // before the last cycle: the prediction is no older than the cycle.
            long predicted = (lastCycle + 999) / 1000 - (Long) c[4];
            long now = lastCycle + (Long) c[5];
            AgentSnapshot snapshot = new AgentSnapshot((Boolean) c[1], lastCycle, 42,
                                                       List.of(predictedAt("Handles", predicted), predictedAt("Tasks", -1)),
                                                       0, null, -1, lastCycle, (Long) c[2]);
            String[] lines = StatusTable.format(snapshot, fills, ZoneId.of("UTC"), now).split("\n");
            checkEquals(4, lines.length, name + ": lines of " + String.join("\n", lines));
            String head = "status " + clock.format(java.time.Instant.ofEpochMilli(now))
                + ((Boolean) c[1] ? ", agent cycle 42" : ", the agent is not running")
                + ((Boolean) c[6] ? ", stale: no agent cycle seen since " + clock.format(java.time.Instant.ofEpochMilli(lastCycle))
                                    + " (a cycle takes about 5 s)" : "") + ":";
            checkEquals(head, lines[0], name + ": the head");
            for (int i = 0; i < 2; i++) {
                String mark = ((String) c[7 + i]).replace("P", clock.format(java.time.Instant.ofEpochSecond(predicted)))
                    .replace("S", clock.format(java.time.Instant.ofEpochMilli(seen)));
                String row = lines[2 + i];
                check(mark.isEmpty() ? !row.contains("stale") : row.endsWith("  " + mark), name + ": row <" + row + ">, mark <" + mark + ">");
            }
        }
    }

    /** A real agent sampling once a second: the table comes every second and counts down the samples still needed. */
    public void printedWhileTheAgentRuns() throws Exception {
        write("data/res.txt", "BeginResourceDeclaration\n"
            + ViewerTest.declaration("PercentFileDescriptorsUsed", "_Total", "Pct", "Handles")
            + "EndResourceDeclaration\n");
        String config = writeConfig(1000);
        startAgent(config);
        AgentMonitor monitor = new AgentMonitor(new VorelSubagent(), agent)
                                   .sampleInterval(Configuration.read(config).sampleInterval()).start();
        ByteArrayOutputStream captured = new ByteArrayOutputStream();
        PrintStream out = new PrintStream(captured, true, StandardCharsets.UTF_8);
        StatusTable table = StatusTable.start(monitor, out, 1);
        try {
            waitFor("two tables naming the handles' window", 15000, () -> {
                String text;
                synchronized (out) {
                    text = captured.toString(StandardCharsets.UTF_8);
                }
                return text.split("  Handles ", -1).length > 2;
            });
        } finally {
            table.close();
            monitor.close();
        }
        String text;
        synchronized (out) {
            text = captured.toString(StandardCharsets.UTF_8);
        }
        System.out.print(text);
        java.util.regex.Matcher m = java.util.regex.Pattern
            .compile("  Handles +_Total +\\d+\\.\\d\\d % +- +- +no +(\\d+)/(\\d+), (\\d+) more needed\n").matcher(text);
        List<Integer> needed = new ArrayList<>();
        while (m.find()) {
            checkEquals(200, Integer.parseInt(m.group(1)) + Integer.parseInt(m.group(3)), "held and needed: " + m.group());
            needed.add(Integer.parseInt(m.group(3)));
        }
        check(needed.size() >= 2, "rows of the handles:\n" + text);
        check(needed.get(needed.size() - 1) < needed.get(0), "the count goes down: " + needed);
        // The monitor saw the cycles of the one-second sleep, each about a second long.
        AgentSnapshot last = monitor.current();
        check(last.cycleMillis >= 1000 && last.cycleMillis < 5000, "the cycle's length " + last.cycleMillis + " ms");
        check(System.currentTimeMillis() - last.lastCycleMillis < 5000, "the last cycle seen at " + last.lastCycleMillis);
        checkEquals(0, stopAgent(10000), "research_main's result");
    }

    public static void main(String[] args) { JvmTest.main(new StatusTableTest(), args); }
}
