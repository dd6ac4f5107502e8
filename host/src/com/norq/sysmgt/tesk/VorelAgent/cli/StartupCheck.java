package com.norq.sysmgt.tesk.VorelAgent.cli;

import com.norq.sysmgt.tesk.VorelAgent.AgentEvents;
import com.norq.sysmgt.tesk.VorelAgent.VorelSubagent;
import com.norq.sysmgt.tesk.VorelAgent.config.Configuration;
import com.norq.sysmgt.tesk.VorelAgent.config.Declarations;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;

/**
 * What the launcher tells an operator around the agent's start: resources
 * whose limit makes their percentage meaningless, and why a start-up failed.
 * The agent itself stays silent on both: a kernel maximum of
 * 9223372036854775807 file handles gives a steady 0 %, and a configuration
 * that ends early gives no event at all.
 */
public final class StartupCheck {
    private StartupCheck() {}

    /** A declaration as the warnings name it: its display name, else its object, and its instance. */
    private static String label(Declarations.Declaration d) {
        String name = d.name == null || d.name.isEmpty() ? d.object : d.name;
        return name + " [" + (d.instance == null ? "" : d.instance) + "]";
    }

    /**
     * Warnings about declared resources whose percentage cannot tell
     * anything on this machine, read from the proc tree at proc. Each
     * declaration's kind in the library judges it (needs the library
     * loaded), such as:
     * <ul>
     * <li>file handles whose limit (UpperLimitAbs, or else the kernel's
     * maximum) is so large that the handles in use now read as 0.00 %, the
     * two decimals of the archive;</li>
     * <li>swap on a machine without swap, where the agent reads no value and
     * so takes no sample at all.</li>
     * </ul>
     * resText is the declaration file as named in the configuration (for the messages).
     */
    public static List<String> limitWarnings(Path proc, String resText, String declarations) {
        List<String> warnings = new ArrayList<>();
        VorelSubagent natives = new VorelSubagent();
        for (Declarations.Declaration d : Declarations.parse(declarations)) {
            String warning =
                natives.startupWarning(proc.toString(), d.object, d.counter, label(d), d.upperLimitAbs, resText);
            if (warning != null) warnings.add(warning);
        }
        return warnings;
    }

    /** The warnings for the configuration at configPath (relative to the working directory), read from /proc. */
    static List<String> limitWarnings(String configPath) {
        // A short configuration and a missing declaration file are the agent's to report.
        Configuration config = Configuration.read(configPath);
        String resText = config.declarationName();
        if (resText == null) return new ArrayList<>();
        try {
            String text = new String(Files.readAllBytes(Paths.get(resText)), StandardCharsets.ISO_8859_1);
            return limitWarnings(Paths.get("/proc"), resText, text);
        } catch (IOException e) {
            return new ArrayList<>();
        }
    }

    // ---- start-up failures ----

    /** Lines of the debug log that trace the work rather than tell what went wrong. */
    private static boolean isTrace(String line) {
        String t = line.trim();
        return t.isEmpty() || line.startsWith(" before ") || line.startsWith(" after ") || t.startsWith("start sendEvent ")
            || t.startsWith("EXHAUSTION will occur within ") || t.equals("Vatixagent main(): before return;")
            || t.endsWith("...exiting") || t.startsWith("VorelAgent.log.event saved.");
    }

    /**
     * The line of a debug log that says why the start-up ended, or null: the
     * last line that is no trace of the work before the last "...exiting"
     * line (which only names the step that failed), else before
     * "Vatixagent main(): before return;", else before the end.
     */
    static String reasonInLog(String log) {
        String[] lines = log.split("\n", -1);
        int end = lines.length;
        for (int i = lines.length - 1; i >= 0; i--) {
            if (lines[i].trim().equals("Vatixagent main(): before return;")) {
                end = i;
                break;
            }
        }
        for (int i = end - 1; i >= 0; i--) {
            if (lines[i].trim().endsWith("...exiting")) {
                end = i;
                break;
            }
        }
        for (int i = end - 1; i >= 0; i--) {
            if (!isTrace(lines[i])) return lines[i].trim();
        }
        return null;
    }

    /**
     * One line that says why research_main returned without a stop request:
     * the message of the last fatal event, with the debug log's own account
     * when that says more. An accepted event moves the debug log to
     * VorelAgent.log.event, so that copy is read when the log begins anew.
     */
    public static String failureReason(List<AgentEvents.Event> events, Path logDir) {
        String fatal = null;
        for (AgentEvents.Event e : events) {
            if (e.kind == AgentEvents.Kind.FATAL) fatal = e.name;
        }
        Path logFile = logDir.resolve("VorelAgent.log");
        String fromLog = null;
        String source = logFile.toString();
        try {
            String log = new String(Files.readAllBytes(logFile), StandardCharsets.ISO_8859_1);
            fromLog = reasonInLog(log);
            Path saved = logDir.resolve("VorelAgent.log.event");
            if (log.startsWith("VorelAgent.log.event saved.") && Files.isRegularFile(saved)) {
                String before = reasonInLog(new String(Files.readAllBytes(saved), StandardCharsets.ISO_8859_1));
                if (before != null) {
                    fromLog = before;
                    source = saved.toString();
                }
            }
        } catch (IOException e) {
            // no debug log to read
        }
        if (fatal != null && fatal.equals(fromLog)) fromLog = null;
        if (fatal != null && fromLog != null) return fatal + " (" + source + ": " + fromLog + ")";
        if (fatal != null) return fatal;
        if (fromLog != null) return fromLog + " (no fatal event; from " + source + ")";
        return "research_main returned without a fatal event, and " + logFile + " tells nothing";
    }
}
