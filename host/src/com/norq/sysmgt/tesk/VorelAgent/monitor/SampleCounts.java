package com.norq.sysmgt.tesk.VorelAgent.monitor;

import com.norq.sysmgt.tesk.VorelAgent.config.Declarations;

import java.io.IOException;
import java.io.RandomAccessFile;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * How full each resource's window is, from the agent's debug log. The
 * natives say nothing of a resource until its first model is fitted, and
 * that needs {@link AgentSnapshot#MODEL_SAMPLES} samples in the window; the prediction pass logs,
 * for every resource it predicts, "OBJECT INSTANCE COUNTER: N/M points Last
 * Sample = V" (samples held, window slots, newest sample). This follows the
 * log as it grows (it starts afresh when the agent starts and is emptied
 * when an event saves it) and keeps the latest line of each resource.
 *
 * The log names a resource by its object, instance and counter; the host
 * knows it by its display name and instance. The declaration file, which
 * the agent rewrites every cycle, gives the display name of every declared
 * object and counter (a disk or process family gives its name to every
 * instance it finds).
 *
 * Used from one thread at a time.
 */
public final class SampleCounts {
    /** At most this much of the log is read at one poll; the rest at the next. */
    static final int MAX_READ = 4 << 20;

    /** One resource's window as the latest prediction pass logged it. */
    public static final class Fill {
        public final int samples;
        public final int slots;
        public final double newest;
        /**
         * When the poll that read this line began, milliseconds since the
         * epoch: the line is at most that old plus the time since the poll
         * before. A line no pass writes any more (the log moved away) keeps
         * its time.
         */
        public final long seenMillis;

        Fill(int samples, int slots, double newest, long seenMillis) {
            this.samples = samples;
            this.slots = slots;
            this.newest = newest;
            this.seenMillis = seenMillis;
        }

        /** Samples still needed before a model can be fitted: 0 when enough, -1 when the window can never hold enough. */
        public int stillNeeded() {
            if (samples >= AgentSnapshot.MODEL_SAMPLES) return 0;
            return slots < AgentSnapshot.MODEL_SAMPLES ? -1 : AgentSnapshot.MODEL_SAMPLES - samples;
        }
    }

    private static final Pattern LINE =
        Pattern.compile("^(\\S+) (.*) (\\S+): (\\d+)/(\\d+) points Last Sample = (-?[0-9.]+|-?nan|-?inf)");

    private final Path log;
    private final Path declarations;
    private long position;
    private final StringBuilder partial = new StringBuilder();
    /** By object, instance and counter. */
    private final Map<List<String>, Fill> fills = new HashMap<>();

    /** @param declarations the agent's declaration file, or null (then only names equal to their object are matched) */
    public SampleCounts(Path log, Path declarations) {
        this.log = log;
        this.declarations = declarations;
    }

    /** The agent's debug log, relative to its working directory, as the agent names it. */
    public static Path agentLog() { return Path.of("..//log//VorelAgent.log").normalize(); }

    /** When the current poll began. */
    private long pollMillis;

    /** Reads what the log gained since the last poll. */
    public void poll() {
        pollMillis = System.currentTimeMillis();
        try (RandomAccessFile f = new RandomAccessFile(log.toFile(), "r")) {
            long length = f.length();
            if (length < position) {  // emptied or started afresh
                position = 0;
                partial.setLength(0);
            }
            if (length == position) return;
            byte[] bytes = new byte[(int) Math.min(length - position, MAX_READ)];
            f.seek(position);
            f.readFully(bytes);
            position += bytes.length;
            partial.append(new String(bytes, StandardCharsets.ISO_8859_1));
        } catch (IOException e) {
            return;  // not there (yet)
        }
        int start = 0;
        for (int end; (end = partial.indexOf("\n", start)) >= 0; start = end + 1) line(partial.substring(start, end));
        partial.delete(0, start);
    }

    void line(String line) {
        Matcher m = LINE.matcher(line);
        if (!m.find()) return;
        double newest;
        try {
            newest = Double.parseDouble(m.group(6));
        } catch (NumberFormatException e) {
            newest = Double.NaN;
        }
        try {
            fills.put(List.of(m.group(1), m.group(2), m.group(3)),
                      new Fill(Integer.parseInt(m.group(4)), Integer.parseInt(m.group(5)), newest, pollMillis));
        } catch (NumberFormatException e) {
            // a count beyond an int is no count the agent writes
        }
    }

    /**
     * The windows by display name and instance, for the resources the
     * agent predicts (those the prediction pass logged).
     */
    public Map<List<String>, Fill> byName() {
        List<String[]> declared = declared();
        Map<List<String>, Fill> result = new HashMap<>();
        for (Map.Entry<List<String>, Fill> e : fills.entrySet()) {
            String object = e.getKey().get(0), instance = e.getKey().get(1), counter = e.getKey().get(2);
            String name = null;
            // A declaration of this very instance, else the family's.
            for (String[] d : declared)
                if (d[0].equals(object) && d[2].equals(counter) && d[1].equals(instance)) name = d[3];
            if (name == null)
                for (String[] d : declared)
                    if (d[0].equals(object) && d[2].equals(counter)) name = d[3];
            if (name == null) name = object;
            result.put(List.of(name, instance), e.getValue());
        }
        return result;
    }

    /** {object, instance, counter, name} of each declaration in the declaration file. */
    private List<String[]> declared() {
        List<String[]> list = new ArrayList<>();
        if (declarations == null) return list;
        for (Declarations.Declaration d : Declarations.read(declarations)) {
            if (d.counter != null && d.name != null)
                list.add(new String[] {d.object, d.instance == null ? "" : d.instance, d.counter, d.name});
        }
        return list;
    }
}
