package com.norq.sysmgt.tesk.VorelAgent;

import java.io.File;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.time.LocalDateTime;
import java.time.format.DateTimeFormatter;
import java.util.Locale;

/**
 * Lays out a working tree for the agent (Launcher --init DIR):
 *
 * <pre>
 *   DIR/work/       the working directory the launcher runs in
 *   DIR/log/        the debug log ("..//log//" from work/)
 *   DIR/tempdata/   the df capture
 *   DIR/data/       AutoConfig.ini, res.txt, and the agent's archive, scratch pad and trend files
 * </pre>
 *
 * The declarations suit the machine they are made on: the process table,
 * swap when the machine has swap, file handles against this process's own
 * descriptor limit, and the space of every file system.
 */
public final class WorkingTree {
    /** Sampling every 5 s, alerting between 1 and 24 hours ahead, a 10 MB archive. */
    static final String CONFIGURATION =
        "../data/ archive.dat ../data/scratchpad.txt analysis.log ../data/res.txt 5000 1 24 10 0 0\n";

    private WorkingTree() {}

    /**
     * The file-handle limit to declare: this process's descriptor limit, or
     * the kernel's maximum when that is lower. Without either figure,
     * 1048576 (the kernel's default fs.nr_open, the most handles a process
     * may be allowed). The figures come from the proc tree at proc.
     */
    static long fileHandleLimit(Path proc) {
        long own = StartupCheck.descriptorLimit(proc);
        long[] nr = StartupCheck.fileNr(proc);
        long kernel = nr == null ? -1 : nr[2];
        if (own > 0 && kernel > 0) return Math.min(own, kernel);
        if (own > 0) return own;
        return 1048576;
    }

    /** The declaration file for the machine whose proc tree is at proc. */
    static String declarations(Path proc) {
        long handles = fileHandleLimit(proc);
        long swap = StartupCheck.meminfo(proc, "SwapTotal");
        StringBuilder b = new StringBuilder();
        b.append("/* Written by the launcher's --init on ")
            .append(LocalDateTime.now().format(DateTimeFormatter.ofPattern("yyyy-MM-dd HH:mm", Locale.ROOT)))
            .append(".\n   The agent rewrites this file after every cycle, without comments.\n")
            .append("   File handles: the agent counts the handles of the whole machine against UpperLimitAbs,\n")
            .append("   here ").append(handles).append(", the launcher's own descriptor limit (or the kernel's maximum")
            .append(" if lower).\n   Set the figure to the handles this machine may use.\n");
        if (swap == 0) b.append("   Swap is left out: this machine has none, and its share would stay 0 %.\n");
        b.append("   The three NameIs texts of the system counters select their culprit reports. */\n")
            .append("BeginResourceDeclaration\n");
        b.append(declaration("PercentProcessesUsed", "_Total", "PercentProcessesUsed", "PercentProcessesUsed", 0));
        if (swap != 0)
            b.append(declaration("PercentSwapSpaceUsed", "_Total", "PercentSwapSpaceUsed", "PercentSwapSpaceUsed", 0));
        b.append(declaration("PercentFileDescriptorsUsed", "_Total", "PercentFileDescriptorsUsed",
                             "PercentFileDescriptorsUsed", handles));
        b.append(declaration("LogicalDisk", "*", "PercentFreeSpaceUsed", "PercentFreeSpaceUsed", 0));
        b.append("EndResourceDeclaration\n");
        return b.toString();
    }

    private static String declaration(String object, String instance, String counter, String name, long upperLimitAbs) {
        return "BeginResourceInput\n\tFindObject (" + object + ")\n\tFindInstance (" + instance + ")\n\tFindCounter ("
            + counter + ")\n\tWindowSize -1.\n\tNameIs (" + name + ")\n\tAnalyticalMethod 1\n\tUpperLimitAbs "
            + upperLimitAbs + ".0\n\tUpperLimitCalc 0.0\n\tLowerLimitAbs 0.0\n\tLowerLimitCalc 0.0\n\tCulpritMarker ()\n"
            + "EndResourceInput\n";
    }

    /** A word for a POSIX shell: quoted when it holds anything but safe characters. */
    static String shellWord(String text) {
        if (!text.isEmpty() && text.matches("[A-Za-z0-9_./=:,+@%-]+")) return text;
        return "'" + text.replace("'", "'\\''") + "'";
    }

    /** Where the library is: the path given, else libVatixagent.so on java.library.path, else null. */
    static Path findLibrary(String given) {
        if (given != null && !given.isEmpty()) return Paths.get(given).toAbsolutePath().normalize();
        String name = System.mapLibraryName("Vatixagent");
        for (String dir : System.getProperty("java.library.path", "").split(File.pathSeparator)) {
            if (dir.isEmpty()) continue;
            Path candidate = Paths.get(dir, name);
            if (Files.isRegularFile(candidate)) return candidate.toAbsolutePath().normalize();
        }
        return null;
    }

    /**
     * Lays out dir and writes its configuration and declarations; prints
     * what it made and the command that runs the agent there. Returns the
     * exit status: 0, or 1 when dir already holds a configuration (it is
     * never overwritten) or cannot be written.
     */
    public static int init(Path dir, String library, Path proc, PrintStream out, PrintStream err) {
        Path root = dir.toAbsolutePath().normalize();
        Path config = root.resolve("data/AutoConfig.ini");
        Path res = root.resolve("data/res.txt");
        for (Path existing : new Path[] {config, res}) {
            if (Files.exists(existing)) {
                err.println("launcher: " + existing + " exists; --init does not overwrite a working tree");
                return 1;
            }
        }
        try {
            for (String sub : new String[] {"work", "log", "tempdata", "data"}) Files.createDirectories(root.resolve(sub));
            Files.write(config, CONFIGURATION.getBytes(StandardCharsets.UTF_8));
            Files.write(res, declarations(proc).getBytes(StandardCharsets.UTF_8));
        } catch (IOException e) {
            err.println("launcher: cannot lay out " + root + ": " + e);
            return 1;
        }
        Path lib = findLibrary(library);
        out.println("Laid out " + root + ": work/ (the working directory), log/, tempdata/, data/");
        out.println("  " + config + ": sample every 5 s, warn of an exhaustion 1 to 24 hours ahead, a 10 MB archive");
        out.println("  " + res + ": processes, " + (StartupCheck.meminfo(proc, "SwapTotal") == 0 ? "" : "swap, ")
                    + "file handles (limit " + fileHandleLimit(proc) + "), file systems");
        out.println("A model needs 200 samples per resource: the first prediction comes after about 17 minutes.");
        out.println("Run the agent with:");
        out.println("  cd " + shellWord(root.resolve("work").toString()) + " && " + Launcher.command(true) + " --library "
                    + (lib == null ? "PATH/TO/" + System.mapLibraryName("Vatixagent") : shellWord(lib.toString()))
                    + " ../data/AutoConfig.ini");
        if (lib == null) out.println("(the library was not found on java.library.path: give its path with --library)");
        return 0;
    }
}
