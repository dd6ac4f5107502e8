package com.norq.sysmgt.tesk.VorelAgent.status;

import com.norq.sysmgt.tesk.VorelAgent.TrendViewer;
import com.norq.sysmgt.tesk.VorelAgent.monitor.AgentSnapshot;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.time.Instant;
import java.time.ZoneId;
import java.time.ZoneOffset;
import java.time.format.DateTimeFormatter;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.TimeUnit;

/**
 * The one chart style of the reference host: the status page, the trend
 * viewer's --png and the demonstration draw a resource the same way. The
 * chart is made from what the viewer natives returned (a {@link TrendViewer.Chart}),
 * never from the agent's trend files, so it can be drawn after the lock is
 * released and after the agent has deleted its files.
 *
 * What it shows: the window's samples ("samples"), the predicted curve
 * ("prediction (MODEL)"), the limit as a line ("limit"), the notification
 * level as a line while a notification is pending, a mark at the newest
 * sample, clock time on the x axis, and a title with the resource, its
 * instance and the time to exhaustion.
 *
 * Times: the points' x values count seconds from the oldest sample of the
 * window, and the newest sample was taken at the cycle's time stamp, so the
 * oldest sample was taken at time stamp minus the newest sample's x. Without
 * a time stamp (a label the natives could not read) the x axis stays in
 * seconds since the oldest sample.
 */
public final class TrendChart {
    public static final int WIDTH = 900;
    public static final int HEIGHT = 480;
    /** gnuplot runs at most this long for one chart. */
    static final long RENDER_SECONDS = 20;

    public static final String SAMPLES_COLOUR = "#1f77b4";
    public static final String PREDICTION_COLOUR = "#ff7f0e";
    public static final String LIMIT_COLOUR = "#d62728";
    public static final String LEVEL_COLOUR = "#9467bd";
    /** Steps between two labels of the clock-time axis, seconds. */
    private static final long[] TICKS = {10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200,
                                         86400, 172800, 604800};

    private TrendChart() {}

    /** What a chart shows, from either source: a chart read through the natives, or a cycle's snapshot. */
    static final class View {
        String name, instance;
        /** Why there is no chart (null when there is one). */
        String missing;
        /** The cycle's time stamp, seconds since the epoch; -1 when unknown. */
        long timeStamp = -1;
        String model = "";
        /** The label's text of the time to exhaustion. */
        String tte = "";
        /** Seconds from the newest sample to the predicted crossing; NaN when none is predicted. */
        double tteSeconds = Double.NaN;
        double limit = Double.NaN;
        double pendingLevel = Double.NaN;
        List<double[]> samples = List.of(), curve = List.of();
    }

    static View view(TrendViewer.Chart chart, double pendingLevel) {
        View v = new View();
        v.name = chart.resource.name;
        v.instance = chart.resource.instance;
        if (chart.labelStatus != 0) v.missing = TrendViewer.statusText(chart.labelStatus);
        v.timeStamp = chart.timeStamp;
        v.model = chart.model();
        v.tte = chart.timeToExhaustion();
        v.tteSeconds = hours(v.tte) * 3600;
        if (chart.limitStatus == 0) v.limit = chart.limit;
        v.pendingLevel = pendingLevel;
        v.samples = chart.samples;
        v.curve = chart.predicted;
        return v;
    }

    static View view(AgentSnapshot.Resource r) {
        View v = new View();
        v.name = r.name;
        v.instance = r.instance;
        if (!r.predicted) v.missing = "no prediction yet";
        v.timeStamp = r.predictionTime;
        v.model = r.model == null ? "" : r.model;
        v.tte = r.tteText == null ? "" : r.tteText;
        // The snapshot's figure is finer than the label's hundredths of an hour.
        v.tteSeconds = r.hasTte() ? r.tteSeconds : Double.NaN;
        v.limit = r.limit;
        v.pendingLevel = r.pending ? r.notificationLevel : Double.NaN;
        v.samples = r.samples;
        v.curve = r.curve;
        return v;
    }

    /**
     * The level a chart read through the natives shows as pending: the
     * label carries the notification level only in a cycle whose prediction
     * was a crossing, and such a cycle always leaves a notification pending.
     * NaN when the label gives none (-1 in a cycle without a crossing, -2 or
     * -3 when there was no readable label).
     */
    public static double pendingLevelOf(TrendViewer.Chart chart) {
        return chart.labelStatus == 0 && chart.level >= 0 ? chart.level : Double.NaN;
    }

    /** The time to exhaustion in hours as the label states it, or NaN ("no exhaustion within horizon" and the like). */
    public static double hoursToExhaustion(TrendViewer.Chart chart) { return hours(chart.timeToExhaustion()); }

    static double hours(String text) {
        String ending = " hours to exhaustion";
        if (!text.endsWith(ending)) return Double.NaN;
        try {
            double hours = Double.parseDouble(text.substring(0, text.length() - ending.length()));
            return hours > 0 && Double.isFinite(hours) ? hours : Double.NaN;
        } catch (NumberFormatException e) {
            return Double.NaN;
        }
    }

    /** The chart's title: resource, instance and time to exhaustion (with its clock time when known). */
    static String title(View chart, ZoneId zone) {
        String head = chart.name + " [" + chart.instance + "]: ";
        double hours = chart.tteSeconds / 3600;
        if (chart.missing != null) return head + "no chart (" + chart.missing + ")";
        if (Double.isNaN(hours)) {
            String text = chart.tte;
            return head + (text.isEmpty() || text.startsWith("Unknown") ? "time to exhaustion unknown" : text);
        }
        String at = "";
        if (chart.timeStamp >= 0) {
            Instant when = Instant.ofEpochSecond(chart.timeStamp + Math.round(chart.tteSeconds));
            at = " (at " + DateTimeFormatter.ofPattern(hours >= 20 ? "yyyy-MM-dd HH:mm" : "HH:mm:ss", Locale.ROOT)
                               .format(when.atZone(zone)) + ")";
        }
        return head + String.format(Locale.ROOT, "%.2f hours to exhaustion", hours) + at;
    }

    /**
     * The gnuplot script that draws the chart into png. The points are in
     * the script itself, so it stands alone: it can be kept and run again.
     *
     * @param pendingLevel the notification level while a notification is pending, else NaN
     * @param zone         the clock time's zone
     */
    public static String script(TrendViewer.Chart chart, double pendingLevel, Path png, ZoneId zone, int width,
                                int height) {
        return script(view(chart, pendingLevel), png, zone, width, height);
    }

    /** The script of a resource's chart as of a cycle's snapshot; the level line while it is pending. */
    public static String script(AgentSnapshot.Resource resource, Path png, ZoneId zone, int width, int height) {
        return script(view(resource), png, zone, width, height);
    }

    static String script(View chart, Path png, ZoneId zone, int width, int height) {
        List<double[]> samples = chart.samples;
        List<double[]> predicted = chart.curve;
        double pendingLevel = chart.pendingLevel;
        double tte = chart.tteSeconds;
        boolean clock = chart.timeStamp >= 0 && !samples.isEmpty();
        double newestX = samples.isEmpty() ? 0 : samples.get(samples.size() - 1)[0];
        // Shifting by the zone's offset makes gnuplot, which formats times
        // as UTC, print the zone's clock time.
        long offset = clock ? zone.getRules().getOffset(Instant.ofEpochSecond(chart.timeStamp)).getTotalSeconds() : 0;
        double origin = clock ? chart.timeStamp - newestX + offset : 0;

        // The x range: the window, then the prediction up to a little past
        // the crossing, or as far ahead as the window reaches back.
        double xmax;
        if (!Double.isNaN(tte)) {
            double crossing = newestX + tte;
            xmax = crossing + Math.max(0.1 * crossing, 30);
        } else if (!samples.isEmpty()) {
            xmax = newestX + Math.max(newestX, 60);
        } else if (!predicted.isEmpty()) {
            xmax = predicted.get(predicted.size() - 1)[0];
        } else {
            xmax = 60;
        }
        double span = xmax;
        boolean hasLimit = !Double.isNaN(chart.limit);
        double ymin = 0, ymax = 105;
        for (List<double[]> points : List.of(samples, predicted)) {
            for (double[] p : points) {
                if (p[0] > xmax) continue;
                ymin = Math.min(ymin, p[1]);
                ymax = Math.max(ymax, p[1] + 5);
            }
        }
        if (hasLimit) {
            ymin = Math.min(ymin, chart.limit - 5);
            ymax = Math.max(ymax, chart.limit + 5);
        }

        StringBuilder s = new StringBuilder();
        s.append("# ").append(plain(chart.name + " [" + chart.instance + "]")).append(": the agent's trend files as the viewer read them\n");
        s.append(String.format(Locale.ROOT, "set terminal pngcairo size %d,%d noenhanced font 'Sans,10'\n", width, height));
        s.append("set output ").append(gnuplotFileName(png.toAbsolutePath().toString())).append('\n');
        s.append("set encoding utf8\n");
        s.append("set title ").append(quoted(title(chart, zone))).append(" font ',12'\n");
        if (clock) {
            s.append("set xdata time\nset timefmt '%s'\n");
            // Some seven to nine labels, on round clock times.
            long step = TICKS[TICKS.length - 1];
            for (long t : TICKS) {
                if (span / t <= (t < 60 ? 7 : 9)) {
                    step = t;
                    break;
                }
            }
            s.append("set xtics ").append(step).append('\n');
            s.append("set format x ").append(quoted(step < 60 ? "%H:%M:%S" : step < 86400 ? "%H:%M" : "%m-%d"))
                .append('\n');
            s.append("set xlabel ").append(quoted("clock time (" + zoneName(zone, chart.timeStamp) + ")")).append('\n');
            s.append(String.format(Locale.ROOT, "set xrange ['%.0f':'%.0f']\n", origin, origin + xmax));
        } else {
            s.append("set xlabel 'seconds since the oldest sample of the window'\n");
            s.append(String.format(Locale.ROOT, "set xrange [0:%.0f]\n", xmax));
        }
        s.append("set ylabel 'percent used'\n");
        s.append(String.format(Locale.ROOT, "set yrange [%s:%s]\n", number(ymin), number(ymax)));
        s.append("set grid\nset key outside below horizontal\nset border 3\nset tics nomirror\n");

        datablock(s, "$samples", samples, origin);
        datablock(s, "$prediction", predicted, origin);
        if (!samples.isEmpty()) datablock(s, "$newest", samples.subList(samples.size() - 1, samples.size()), origin);

        // The curve is drawn first and the samples over it: where a model
        // fits well the wider curve would otherwise hide what was measured.
        // The legend still lists the samples first, through an entry that
        // draws nothing.
        StringBuilder plot = new StringBuilder();
        String samplesStyle = "with linespoints pt 7 ps 0.35 lw 1 lc rgb '" + SAMPLES_COLOUR + "'";
        if (!samples.isEmpty()) item(plot, "NaN " + samplesStyle, "samples");
        if (!predicted.isEmpty()) {
            String model = chart.model;
            item(plot, "$prediction using 1:2 with lines lw 2 lc rgb '" + PREDICTION_COLOUR + "'",
                 model.isEmpty() ? "prediction" : "prediction (" + model + ")");
        }
        if (!samples.isEmpty()) item(plot, "$samples using 1:2 " + samplesStyle, "");
        if (hasLimit)
            item(plot, number(chart.limit) + " with lines lw 2 dt (12,6) lc rgb '" + LIMIT_COLOUR + "'", "limit");
        if (!Double.isNaN(pendingLevel))
            item(plot, number(pendingLevel) + " with lines lw 1.5 dt 4 lc rgb '" + LEVEL_COLOUR + "'",
                 String.format(Locale.ROOT, "notification level (%.2f, pending)", pendingLevel));
        if (!samples.isEmpty()) {
            double newest = samples.get(samples.size() - 1)[1];
            item(plot, "$newest using 1:2 with points pt 7 ps 1.8 lc rgb 'black'",
                 String.format(Locale.ROOT, "newest sample (%.2f)", newest));
        }
        // Nothing to draw at all: an empty frame that says so.
        if (plot.length() == 0) {
            s.append("set label 'no points' at graph 0.5,0.5 center\n");
            item(plot, "NaN", "");
        }
        s.append("plot ").append(plot).append('\n');
        s.append("set output\n");
        return s.toString();
    }

    /** The script in the chart's default size and this machine's time zone. */
    public static String script(TrendViewer.Chart chart, double pendingLevel, Path png) {
        return script(chart, pendingLevel, png, ZoneId.systemDefault(), WIDTH, HEIGHT);
    }

    /**
     * Draws the chart into png with gnuplot. The image is drawn beside png
     * and renamed over it, so a reader never sees half an image. Returns
     * null when png was drawn, else why not.
     */
    public static String render(TrendViewer.Chart chart, double pendingLevel, Path png) {
        return render(view(chart, pendingLevel), png, WIDTH, HEIGHT);
    }

    /** Draws a resource's chart as of a cycle's snapshot into png, in the given size; null when drawn, else why not. */
    public static String render(AgentSnapshot.Resource resource, Path png, int width, int height) {
        return render(view(resource), png, width, height);
    }

    static String render(View chart, Path png, int width, int height) {
        Path target = png.toAbsolutePath();
        Path partial = target.resolveSibling("." + target.getFileName() + ".part");
        return render(script(chart, partial, ZoneId.systemDefault(), width, height), partial, target);
    }

    /**
     * Draws several resources' charts of one cycle with one gnuplot run
     * (starting gnuplot costs more than drawing a chart). pngs.get(i) is the
     * file of resources.get(i). Returns, for each, null when it was drawn,
     * else why not. When the shared run fails, each chart is drawn on its
     * own, so one bad chart does not take the others with it.
     */
    public static List<String> renderAll(List<AgentSnapshot.Resource> resources, List<Path> pngs, int width,
                                         int height) {
        List<String> failures = new java.util.ArrayList<>();
        if (resources.isEmpty()) return failures;
        StringBuilder script = new StringBuilder();
        List<Path> partials = new java.util.ArrayList<>(), targets = new java.util.ArrayList<>();
        for (int i = 0; i < resources.size(); i++) {
            Path target = pngs.get(i).toAbsolutePath();
            Path partial = target.resolveSibling("." + target.getFileName() + ".part");
            targets.add(target);
            partials.add(partial);
            if (i > 0) script.append("reset\n");
            script.append(script(view(resources.get(i)), partial, ZoneId.systemDefault(), width, height));
        }
        String shared = run(script.toString(), partials);
        for (int i = 0; i < resources.size(); i++) {
            String failure = shared;
            if (failure == null) failure = move(partials.get(i), targets.get(i));
            if (failure != null) failure = render(view(resources.get(i)), targets.get(i), width, height);
            failures.add(failure);
        }
        return failures;
    }

    /** Runs script (which writes drawn) through gnuplot and renames drawn to png; null on success. */
    static String render(String script, Path drawn, Path png) {
        String failure = run(script, List.of(drawn));
        return failure != null ? failure : move(drawn, png);
    }

    /** Renames a drawn image over its file, so a reader never sees half an image; null on success. */
    private static String move(Path drawn, Path png) {
        try {
            if (!Files.isRegularFile(drawn) || Files.size(drawn) == 0) return "gnuplot drew nothing";
            Files.move(drawn, png, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
            return null;
        } catch (IOException e) {
            return e.getMessage();
        }
    }

    /** Runs script through gnuplot, which is to write every file of drawn; null when it did. */
    private static String run(String script, List<Path> drawn) {
        try {
            for (Path p : drawn) Files.deleteIfExists(p);
            Process gnuplot = new ProcessBuilder("gnuplot").redirectErrorStream(true).start();
            ByteArrayOutputStream output = new ByteArrayOutputStream();
            Thread reader = new Thread(() -> drain(gnuplot.getInputStream(), output), "vatix-gnuplot-output");
            reader.setDaemon(true);
            reader.start();
            try (OutputStream in = gnuplot.getOutputStream()) {
                in.write(script.getBytes(StandardCharsets.UTF_8));
            } catch (IOException e) {
                // gnuplot ended early; its exit status says why
            }
            long seconds = RENDER_SECONDS * Math.max(1, drawn.size());
            if (!gnuplot.waitFor(seconds, TimeUnit.SECONDS)) {
                gnuplot.destroyForcibly();
                return "gnuplot did not finish within " + seconds + " s";
            }
            reader.join(1000);
            String said;
            synchronized (output) {
                said = output.toString(StandardCharsets.UTF_8).trim();
            }
            boolean all = true;
            for (Path p : drawn) all &= Files.isRegularFile(p) && Files.size(p) > 0;
            if (gnuplot.exitValue() != 0 || !all) {
                for (Path p : drawn) Files.deleteIfExists(p);
                return "gnuplot exited with " + gnuplot.exitValue() + (said.isEmpty() ? "" : ": " + said);
            }
            return null;
        } catch (IOException e) {
            return "gnuplot cannot be run (" + e.getMessage() + "); scripts/setup.sh installs it";
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return "interrupted";
        }
    }

    private static void drain(InputStream in, ByteArrayOutputStream into) {
        byte[] buffer = new byte[4096];
        try {
            for (int n; (n = in.read(buffer)) > 0;) {
                synchronized (into) {
                    // Enough to say what went wrong; the rest is dropped.
                    if (into.size() < 8192) into.write(buffer, 0, n);
                }
            }
        } catch (IOException ignored) {
            // the process ended
        }
    }

    private static void item(StringBuilder plot, String what, String title) {
        if (plot.length() > 0) plot.append(", \\\n     ");
        plot.append(what).append(title.isEmpty() ? " notitle" : " title " + quoted(title));
    }

    private static void datablock(StringBuilder s, String name, List<double[]> points, double origin) {
        s.append(name).append(" << EOD\n");
        for (double[] p : points)
            if (Double.isFinite(p[0]) && Double.isFinite(p[1]))
                s.append(String.format(Locale.ROOT, "%.3f %s\n", origin + p[0], number(p[1])));
        s.append("EOD\n");
    }

    private static String number(double value) {
        String text = String.format(Locale.ROOT, "%.4f", value);
        return text.contains(".") ? text.replaceAll("0+$", "").replaceAll("\\.$", "") : text;
    }

    private static String zoneName(ZoneId zone, long at) {
        ZoneOffset offset = zone.getRules().getOffset(Instant.ofEpochSecond(at));
        return offset.getTotalSeconds() == 0 ? "UTC" : "UTC" + offset.getId();
    }

    /** A text without control characters, which would end a gnuplot command or a comment. */
    static String plain(String text) {
        StringBuilder b = new StringBuilder(text.length());
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            b.append(c < 0x20 || c == 0x7f ? '?' : c);
        }
        return b.toString();
    }

    /** A text for a title or label: its control characters as "?", as a gnuplot string (see gnuplotString). */
    static String quoted(String text) { return gnuplotString(plain(text)); }

    /**
     * A text as a gnuplot string expression that gnuplot reads as exactly the
     * text and that runs nothing: runs of printable characters in single
     * quotes, where gnuplot neither runs backquotes nor expands macros; each
     * quote as "'" and each control character (which cannot stand inside
     * quotes) as an octal escape such as "\012", joined with ".". A quote is
     * not doubled inside single quotes: gnuplot 5.4 reads '''a' as an empty
     * text followed by 'a'. The agent writes its trend scripts the same way.
     */
    static String gnuplotString(String text) { return gnuplotExpression("", text); }

    /**
     * A file name as a gnuplot string (see gnuplotString); a name that begins
     * with "<" (a command to plot), "|" (a command to write to) or "$" (a
     * data block) gets "./" before it, which names the same file.
     */
    public static String gnuplotFileName(String name) {
        boolean special = !name.isEmpty() && "<|$".indexOf(name.charAt(0)) >= 0;
        return gnuplotExpression(special ? "./" : "", name);
    }

    private static String gnuplotExpression(String prefix, String text) {
        String all = prefix + text;
        StringBuilder b = new StringBuilder(all.length() + 2);
        boolean quoted = false;
        for (int i = 0; i < all.length(); i++) {
            char c = all.charAt(i);
            if (c == '\'' || c < 0x20 || c == 0x7f) {
                if (quoted) b.append('\'');
                quoted = false;
                if (b.length() > 0) b.append('.');
                if (c == '\'') b.append("\"'\"");
                else b.append(String.format(Locale.ROOT, "\"\\%03o\"", (int) c));
            } else {
                if (!quoted) b.append(b.length() > 0 ? ".'" : "'");
                quoted = true;
                b.append(c);
            }
        }
        if (quoted) b.append('\'');
        return b.length() == 0 ? "''" : b.toString();
    }
}
