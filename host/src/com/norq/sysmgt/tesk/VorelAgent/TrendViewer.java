package com.norq.sysmgt.tesk.VorelAgent;

import com.norq.sysmgt.tesk.VorelAgent.monitor.AgentRunner;
import com.norq.sysmgt.tesk.VorelAgent.status.TrendChart;

import java.nio.file.Path;
import java.nio.file.Paths;
import java.time.Instant;
import java.time.ZoneId;
import java.time.format.DateTimeFormatter;
import java.util.ArrayList;
import java.util.List;

/**
 * The reference host's trend viewer. It lists the agent's resources and
 * reads one resource's chart through the viewer natives, in their calling
 * order: the label (which takes the trend-file lock), the limit, the
 * predicted curve and the samples, the lock's release. It can draw the
 * chart to a PNG file with gnuplot from what it read, in the chart style
 * of {@link TrendChart}, once the lock is released.
 *
 * As a command:
 *
 * <pre>
 *   TrendViewer [--library PATH] [--seconds N] [--resource NAME [--instance TEXT]] [--png FILE] CONFIG
 *   TrendViewer --help
 * </pre>
 *
 * runs the agent on the configuration file CONFIG for N seconds (default 10),
 * lists its resources, prints the chart of the named resource (the first
 * one of that name unless --instance names the instance as the list shows
 * it), or of every resource, renders the named one to FILE when asked, and
 * stops the agent. The working
 * directory is the agent's, as for the launcher.
 */
public class TrendViewer {
    /** One resource as the agent lists it: display name and instance name as the Link holds them. */
    public static final class Resource {
        public final String name;
        public final String instance;

        public Resource(String name, String instance) {
            this.name = name;
            this.instance = instance;
        }

        /** The instance name as it appears in trend-file names. */
        public String fileSafeInstance() { return fileSafe(instance); }

        @Override
        public String toString() { return name + " [" + instance + "]"; }
    }

    /** A chart as read through the natives. */
    public static final class Chart {
        public final Resource resource;
        /** Result of trendViewerLockAndGetTimeStampLabel: 0 read, 1 no resources, 2 stopping, 3 no trend file, 5 busy. */
        public int labelStatus = -1;
        public int timeStamp = -1;
        public String label = "";
        public float level = -2.0f;
        /** Result of trendViewerGetLimit (-1 when not asked). */
        public int limitStatus = -1;
        public int limit;
        /** Results of trendViewerGetXYPairs (-1 when not asked): counts of numbers, or 1 or 3. */
        public int predictedStatus = -1, samplesStatus = -1;
        public final List<double[]> predicted = new ArrayList<>();
        public final List<double[]> samples = new ArrayList<>();
        /** Result of the unlock (-1 when the lock was not held). */
        public int unlockStatus = -1;
        /** Where the chart was rendered, or why not (null when not asked). */
        public String rendered;

        public Chart(Resource resource) { this.resource = resource; }

        /** The model named by the label ("" without a label). */
        public String model() {
            String[] parts = splitLabel(label);
            return parts == null ? "" : parts[0];
        }

        /** The time to exhaustion as the label gives it. */
        public String timeToExhaustion() {
            String[] parts = splitLabel(label);
            return parts == null ? label : parts[1];
        }
    }

    private final VorelSubagent natives;

    public TrendViewer(VorelSubagent natives) { this.natives = natives; }

    /** Each of / : space * ? " > < | becomes an underscore, as in the agent's trend-file names. */
    public static String fileSafe(String text) {
        StringBuilder b = new StringBuilder(text.length());
        for (char c : text.toCharArray()) b.append("/: *?\"><|".indexOf(c) >= 0 ? '_' : c);
        return b.toString();
    }

    /** The label text is "Algorithm: MODEL.      TIME."; gives {MODEL, TIME}, or null for another text. */
    static String[] splitLabel(String label) {
        String head = "Algorithm: ";
        String gap = ".      ";
        if (!label.startsWith(head) || !label.endsWith(".")) return null;
        int at = label.indexOf(gap, head.length());
        if (at < 0) return null;
        return new String[] {label.substring(head.length(), at),
                             label.substring(at + gap.length(), label.length() - 1)};
    }

    /** The agent's resources in RID order; empty when it has none (not running, or not started yet). */
    public List<Resource> resources() {
        Accumulator acc = new Accumulator();
        List<Resource> list = new ArrayList<>();
        if (natives.trendViewerGetDescriptors(acc) != 0) return list;
        List<String> texts = acc.texts();
        for (int i = 0; i + 1 < texts.size(); i += 2) list.add(new Resource(texts.get(i), texts.get(i + 1)));
        return list;
    }

    /** Reads a chart through the natives, in their calling order, under the trend-file lock. */
    public Chart read(Resource resource) { return read(resource, null); }

    /**
     * Reads a chart and, when png is not null, draws it there in the chart
     * style of {@link TrendChart}. The drawing is done from what was read,
     * after the lock is released: gnuplot's time is not the agent's.
     */
    public Chart read(Resource resource, Path png) {
        Chart chart = new Chart(resource);
        String instance = resource.fileSafeInstance();
        Accumulator ints = new Accumulator(), texts = new Accumulator(), floats = new Accumulator();
        chart.labelStatus = natives.trendViewerLockAndGetTimeStampLabel(resource.name, instance, ints, texts, floats);
        if (chart.labelStatus != 0 && chart.labelStatus != 3) return chart;  // the lock is not held
        try {
            if (chart.labelStatus == 0) {
                if (!ints.ints().isEmpty()) chart.timeStamp = ints.ints().get(0);
                if (!texts.texts().isEmpty()) chart.label = texts.texts().get(0);
                if (!floats.floats().isEmpty()) chart.level = floats.floats().get(0);

                Accumulator limit = new Accumulator();
                chart.limitStatus = natives.trendViewerGetLimit(resource.name, instance, limit);
                if (chart.limitStatus == 0 && !limit.ints().isEmpty()) chart.limit = limit.ints().get(0);
                chart.predictedStatus = readPoints(resource, instance, "PRD", chart.predicted);
                chart.samplesStatus = readPoints(resource, instance, "SMP", chart.samples);
            }
        } finally {
            chart.unlockStatus = natives.trendViewerUnlockFiles();
        }
        if (png != null) {
            if (chart.labelStatus != 0) {
                chart.rendered = "not rendered: the resource has no trend files";
            } else {
                String failure = TrendChart.render(chart, TrendChart.pendingLevelOf(chart), png);
                chart.rendered = failure == null ? png.toString() : "not rendered: " + failure;
            }
        }
        return chart;
    }

    /**
     * As {@link #read(Resource, Path)}, for callers that still name the data
     * home directory: the chart is drawn from what was read, not from the
     * trend files, so it is not needed.
     */
    public Chart read(Resource resource, Path dataHome, Path png) { return read(resource, png); }

    private int readPoints(Resource resource, String instance, String series, List<double[]> into) {
        Accumulator acc = new Accumulator();
        int rc = natives.trendViewerGetXYPairs(resource.name, instance, series, acc);
        List<String> numbers = acc.texts();
        for (int i = 0; i + 1 < numbers.size(); i += 2) {
            try {
                into.add(new double[] {Double.parseDouble(numbers.get(i)), Double.parseDouble(numbers.get(i + 1))});
            } catch (NumberFormatException e) {
                // a word that is no number (a file being rewritten) is left out
            }
        }
        return rc;
    }

    /** The chart as text, one item per line. */
    public static String format(Chart c) {
        StringBuilder b = new StringBuilder();
        b.append("resource ").append(c.resource).append('\n');
        if (c.labelStatus != 0) {
            b.append("  no chart: ").append(statusText(c.labelStatus)).append('\n');
            return b.toString();
        }
        String when = c.timeStamp < 0 ? "unknown"
            : c.timeStamp + " (" + DateTimeFormatter.ISO_LOCAL_DATE_TIME.format(
                  Instant.ofEpochSecond(c.timeStamp).atZone(ZoneId.systemDefault()).toLocalDateTime()) + ")";
        b.append("  time stamp:         ").append(when).append('\n');
        b.append("  label:              ").append(c.label).append('\n');
        b.append("  model:              ").append(c.model().isEmpty() ? "none" : c.model()).append('\n');
        b.append("  time to exhaustion: ").append(c.timeToExhaustion()).append('\n');
        b.append("  notification level: ").append(String.format("%.2f", c.level)).append('\n');
        b.append("  limit:              ")
            .append(c.limitStatus == 0 ? Integer.toString(c.limit) : statusText(c.limitStatus)).append('\n');
        appendPoints(b, "predicted", c.predictedStatus, c.predicted);
        appendPoints(b, "samples", c.samplesStatus, c.samples);
        if (c.rendered != null) b.append("  chart:              ").append(c.rendered).append('\n');
        return b.toString();
    }

    private static void appendPoints(StringBuilder b, String what, int status, List<double[]> points) {
        b.append(String.format("  %-19s ", what + ":"));
        if (status == 3) {
            b.append("no file\n");
            return;
        }
        b.append(points.size()).append(" points\n");
        for (double[] p : points) b.append(String.format("    %.6f %.6f%n", p[0], p[1]));
    }

    public static String statusText(int status) {
        switch (status) {
            case 1: return "the agent has no resources";
            case 2: return "the agent is stopping";
            case 3: return "no trend file";
            case 5: return "the trend files are busy";
            default: return "status " + status;
        }
    }

    static final String USAGE =
        "usage: TrendViewer [--library PATH] [--seconds N] [--resource NAME [--instance TEXT]] [--png FILE] CONFIG";

    /** The usage line after a problem, on standard error, exit 2; without one the whole help, exit 0. */
    static void usage(String problem) {
        if (problem != null) {
            System.err.println(problem);
            System.err.println(USAGE);
            System.exit(2);
        }
        System.out.println(USAGE);
        System.out.println();
        System.out.println("Runs the agent on the configuration file CONFIG for N seconds, lists its resources,");
        System.out.println("prints the chart of each resource as the trend viewer reads it, and stops the agent.");
        System.out.println("Start it in the agent's working directory, as the launcher: the paths of CONFIG and");
        System.out.println("the agent's ../log/ and ../tempdata/ are relative to it.");
        System.out.println();
        System.out.println("  --library PATH   the agent library, libVatixagent.so (default: found on java.library.path)");
        System.out.println("  --seconds N      how long the agent runs before the charts are read (default 10)");
        System.out.println("  --resource NAME  only the chart of the first resource with this display name");
        System.out.println("  --instance TEXT  with --resource: the resource of this instance, as the list shows it");
        System.out.println("  --png FILE       with --resource: also draw the chart to FILE with gnuplot");
        System.out.println("  -h, --help       print this text and exit");
        System.out.println();
        System.out.println("Exit status: 0 when the agent ran and stopped and the named resource was found, 1 when");
        System.out.println("not, 2 for a wrong command line.");
        System.exit(0);
    }

    public static void main(String[] args) throws Exception {
        String library = null, resourceName = null, instance = null, png = null, config = null;
        long seconds = 10;
        for (int i = 0; i < args.length; i++) {
            String a = args[i];
            boolean hasValue = i + 1 < args.length;
            switch (a) {
                case "--library": if (!hasValue) usage("--library needs a path"); library = args[++i]; break;
                case "--resource": if (!hasValue) usage("--resource needs a name"); resourceName = args[++i]; break;
                case "--instance": if (!hasValue) usage("--instance needs a text"); instance = args[++i]; break;
                case "--png": if (!hasValue) usage("--png needs a file"); png = args[++i]; break;
                case "--seconds":
                    if (!hasValue) usage("--seconds needs a number");
                    try {
                        seconds = Long.parseLong(args[++i]);
                    } catch (NumberFormatException e) {
                        usage("--seconds needs a number");
                    }
                    break;
                case "-h":
                case "--help":
                    usage(null);
                    break;
                default:
                    if (a.startsWith("--") || config != null) usage("unexpected argument " + a);
                    config = a;
            }
        }
        if (config == null) usage("a configuration file is needed");
        if (png != null && resourceName == null) usage("--png renders one chart: name it with --resource");
        if (instance != null && resourceName == null) usage("--instance goes with --resource");
        System.exit(run(library, config, seconds, resourceName, instance, png == null ? null : Paths.get(png)));
    }

    static int run(String library, String config, long seconds, String resourceName, String instance, Path png)
        throws Exception {
        AgentRunner.loadLibrary(library);
        AgentRunner agent = new AgentRunner(new AgentEvents(), "VorelAgent", config).start();
        TrendViewer viewer = new TrendViewer(new VorelSubagent());
        agent.await(seconds * 1000);
        int status = 0;
        if (!agent.isRunning()) {
            System.out.println("the agent ended early: research_main returned " + agent.result());
            return 1;
        }
        List<Resource> resources = viewer.resources();
        System.out.println("resources: " + resources.size());
        for (Resource r : resources) System.out.println("  " + r.name + "\t" + r.instance);
        boolean found = false;
        for (Resource r : resources) {
            if (resourceName != null && !(r.name.equals(resourceName) && (instance == null || r.instance.equals(instance))))
                continue;
            found = true;
            Chart chart = viewer.read(r, png);
            System.out.print(format(chart));
            if (resourceName != null) break;  // one chart, one PNG
        }
        if (resourceName != null && !found) {
            System.out.println("no resource " + resourceName + (instance == null ? "" : " [" + instance + "]"));
            status = 1;
        }
        Integer result = agent.stop(15000);
        System.out.println("research_main returned " + result);
        return result == null || result != 0 ? 1 : status;
    }
}
