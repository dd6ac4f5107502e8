package com.norq.sysmgt.tesk.VorelAgent.cli;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * The figures of the machine that the launcher reads from a proc tree
 * (/proc, or a fixture's in tests) for the demo: the file handles and this
 * process's descriptor limit. /proc files report a size of 0, which
 * whole-file reads trust, so they are read as lines.
 */
final class ProcFigures {
    private ProcFigures() {}

    /** The three numbers of sys/fs/file-nr under proc (allocated, free, maximum), or null. */
    static long[] fileNr(Path proc) {
        try {
            String[] f = String.join(" ", Files.readAllLines(proc.resolve("sys/fs/file-nr"))).trim().split("\\s+");
            if (f.length < 3) return null;
            return new long[] {Long.parseLong(f[0]), Long.parseLong(f[1]), Long.parseLong(f[2])};
        } catch (IOException | RuntimeException e) {
            return null;
        }
    }

    /** The soft "Max open files" limit of this process (self/limits under proc), or -1 when unknown or unlimited. */
    static long descriptorLimit(Path proc) {
        try {
            for (String line : Files.readAllLines(proc.resolve("self/limits"))) {
                if (line.startsWith("Max open files")) {
                    String soft = line.substring("Max open files".length()).trim().split("\\s+")[0];
                    return soft.equals("unlimited") ? -1 : Long.parseLong(soft);
                }
            }
        } catch (IOException | RuntimeException e) {
            // no figure
        }
        return -1;
    }
}
