package vatix.jvmtest;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collection;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Collectors;
import java.util.stream.Stream;

/** Readers of the agent's files that tell whether each is whole, for the crash and full-disk tests. */
final class FileChecks {
    private FileChecks() {}

    private static final Pattern DECLARATION = Pattern.compile("BeginResourceInput(.*?)EndResourceInput", Pattern.DOTALL);
    private static final Pattern SETTING = Pattern.compile("(\\w+)\\s+(\\([^)]*\\)|[-+0-9.eE]+)");

    /**
     * The declarations of a declaration file, each as its settings. Numbers
     * are compared by value; the window is always rewritten as automatic and
     * the calculated upper limit is the agent's own figure, so neither is
     * kept. A file that does not end its list gives null.
     */
    static List<Map<String, String>> declarations(String text) {
        if (!text.trim().endsWith("EndResourceDeclaration")) return null;
        List<Map<String, String>> all = new ArrayList<>();
        Matcher d = DECLARATION.matcher(text);
        while (d.find()) {
            Map<String, String> settings = new LinkedHashMap<>();
            Matcher s = SETTING.matcher(d.group(1));
            while (s.find()) {
                String key = s.group(1), value = s.group(2);
                if (key.equals("UpperLimitCalc") || key.equals("WindowSize")) continue;
                if (!value.startsWith("(")) value = Double.toString(Double.parseDouble(value));
                settings.put(key, value);
            }
            all.add(settings);
        }
        return all;
    }

    /** A parenthesised descriptor of a record, in which a ")" is written "))". */
    private static final String DESCRIPTOR = "\\(((?:[^)]|\\)\\))*)\\)   ";

    private static final Pattern RECORD = Pattern.compile(
        "\\s*Event: ResourceDefinition - Informational \n(\\d+)   (\\d+)   " + DESCRIPTOR + DESCRIPTOR + DESCRIPTOR
        + "(-?\\d+)   \n");

    /**
     * The records of a scratch-pad, as "type descriptor0 descriptor1
     * descriptor2 key" to RID, in file order. Fails on a part or garbled
     * record, on a second record of one identity and on a RID recorded twice.
     */
    static Map<String, Integer> scratchPadRecords(String text, String when) {
        Map<String, Integer> ridOf = new LinkedHashMap<>();
        Map<Integer, String> identityOf = new HashMap<>();
        Matcher m = RECORD.matcher(text);
        int at = 0;
        while (at < text.length() && !text.substring(at).isBlank()) {
            m.region(at, text.length());
            if (!m.lookingAt())
                throw new AssertionError(when + ": the scratch-pad holds a part or garbled record at offset " + at
                    + ": <" + text.substring(at) + ">");
            String identity = m.group(1) + " " + m.group(3) + " " + m.group(4) + " " + m.group(5) + " " + m.group(6);
            int rid = Integer.parseInt(m.group(2));
            if (ridOf.containsKey(identity))
                throw new AssertionError(when + ": a second record of " + identity + ":\n" + text);
            if (identityOf.containsKey(rid))
                throw new AssertionError(when + ": RID " + rid + " is recorded twice:\n" + text);
            ridOf.put(identity, rid);
            identityOf.put(rid, identity);
            at = m.end();
        }
        return ridOf;
    }

    /** What is wrong with a whole archive line, or null; its RIDs must be among `rids`. */
    static String archiveLineProblem(String line, Collection<Integer> rids) {
        if (!line.endsWith(" ")) return "does not end in a blank";
        String[] items = line.substring(0, line.length() - 1).split(" ", -1);
        if (items.length % 3 != 1) return "does not hold a time and triples";
        if (!items[0].matches("\\d{10}")) return "does not begin with a time";
        int previous = 0;
        for (int i = 1; i < items.length; i += 3) {
            if (!items[i].matches("\\d+")) return "has a RID that is no number";
            int rid = Integer.parseInt(items[i]);
            if (rid <= previous) return "has RIDs out of order";
            if (!rids.contains(rid)) return "has RID " + rid + ", which the scratch-pad does not record";
            previous = rid;
            if (!items[i + 1].equals("0")) return "has a status other than 0";
            if (!items[i + 2].matches("-?\\d+\\.\\d\\d")) return "has a value that is not written with two decimals";
        }
        return null;
    }

    /** The whole lines of an archive (the text up to its last newline). */
    static List<String> archiveLines(String text) {
        List<String> lines = new ArrayList<>();
        int start = 0;
        for (int i = text.indexOf('\n'); i >= 0; start = i + 1, i = text.indexOf('\n', start))
            lines.add(text.substring(start, i));
        return lines;
    }

    private static final Pattern SCRIPT = Pattern.compile(
        "limit\\(x\\) = \\S+\n set label '@ \\d+, (\\d+\\.\\d\\d hours to exhaustion|no exhaustion within horizon), "
        + "[^,']+, notif level=-?\\d+\\.\\d\\d' at graph \\.1,\\.5\nshow label\n"
        + "plot '\\S+BMPRD\\.gnp' with lines, '\\S+BMSMP\\.gnp' with linespoints, limit\\(x\\)");
    private static final Pattern POINT = Pattern.compile("-?\\d+\\.\\d{6} -?\\d+\\.\\d{6} ");

    /** The trend files in a directory (not the new files being written). */
    static List<Path> trendFiles(Path dir) throws IOException {
        try (Stream<Path> all = Files.list(dir)) {
            return all.filter(p -> p.getFileName().toString().matches(".*(BM\\.ini|\\.gnp)")).sorted()
                .collect(Collectors.toList());
        }
    }

    /** What is wrong with a trend file, or null when it is whole. */
    static String trendFileProblem(String name, String text) {
        if (name.endsWith("BM.ini")) return SCRIPT.matcher(text).matches() ? null : "is not a whole plot script";
        if (!text.endsWith("\n")) return "does not end with a whole line";
        String[] points = text.split("\n");
        for (String point : points)
            if (!POINT.matcher(point).matches()) return "holds a line that is no whole point: <" + point + ">";
        int lines = points.length;
        if (name.endsWith("BMPRD.gnp") && lines != 200) return "holds " + lines + " points, not 200";
        if (name.endsWith("BMSMP.gnp") && !text.startsWith("0.000000 ")) return "does not begin at time 0";
        return null;
    }
}
