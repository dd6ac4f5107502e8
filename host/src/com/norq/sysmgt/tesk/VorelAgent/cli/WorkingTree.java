package com.norq.sysmgt.tesk.VorelAgent.cli;

import com.norq.sysmgt.tesk.VorelAgent.VorelSubagent;
import com.norq.sysmgt.tesk.VorelAgent.monitor.AgentSnapshot;

import java.io.File;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.ByteBuffer;
import java.nio.channels.SeekableByteChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.SecureDirectoryStream;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributeView;
import java.nio.file.attribute.BasicFileAttributes;
import java.time.LocalDateTime;
import java.time.format.DateTimeFormatter;
import java.util.Locale;
import java.util.Map;
import java.util.Set;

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
 * The declarations suit the machine they are made on; the library's table
 * of resource kinds writes them (VorelSubagent.defaultDeclarations): the
 * process table, memory, swap when the machine has swap, file handles
 * against this process's own descriptor limit, and the space of every file
 * system.
 */
public final class WorkingTree {
    /** The tree's sampling interval, milliseconds. */
    static final int SAMPLE_MILLIS = 5000;
    /**
     * Sampling every 5 s, alerting between 1 and 24 hours ahead, a 10 MB
     * archive, the lean profile (one df of each kind per cycle, culprit
     * reports only while a notification needs them) and the debug log that
     * a service keeps: a line per cycle and resource, with the decisions,
     * events and failures, without the traces. The lean profile brings that
     * log level by itself; it is written out so that an operator who edits
     * the file sees it and changes only that line.
     */
    static final String CONFIGURATION =
        "../data/ archive.dat ../data/scratchpad.txt analysis.log ../data/res.txt " + SAMPLE_MILLIS + " 1 24 10 0 0\n"
        + "[settings]\nprofile=lean\nlog=cycle\n";

    private WorkingTree() {}

    /**
     * What --init declares on the machine whose proc tree is at proc, as the
     * library's table of resource kinds has it: three texts per kind (the
     * declaration, its lines of the opening comment, its words in the
     * summary). Needs the library loaded.
     */
    static String[] kindDeclarations(Path proc) {
        String[] kinds = new VorelSubagent().defaultDeclarations(proc.toString());
        if (kinds == null || kinds.length % 3 != 0)
            throw new IllegalStateException("the library gave no default declarations");
        return kinds;
    }

    /** The declaration file for the machine, from its kinds' texts (kindDeclarations). */
    static String declarations(String[] kinds) {
        StringBuilder b = new StringBuilder();
        b.append("/* Written by the launcher's --init on ")
            .append(LocalDateTime.now().format(DateTimeFormatter.ofPattern("yyyy-MM-dd HH:mm", Locale.ROOT)))
            .append(".\n   The agent rewrites this file after every cycle, without comments.\n");
        for (int i = 0; i < kinds.length; i += 3) b.append(kinds[i + 1]);
        b.append("   The NameIs texts of the system counters select their culprit reports. */\n")
            .append("BeginResourceDeclaration\n");
        for (int i = 0; i < kinds.length; i += 3) b.append(kinds[i]);
        b.append("EndResourceDeclaration\n");
        return b.toString();
    }

    /** What the declarations hold, as --init's summary names it ("processes, swap, ..."). */
    static String summary(String[] kinds) {
        StringBuilder b = new StringBuilder();
        for (int i = 0; i < kinds.length; i += 3) {
            if (kinds[i + 2].isEmpty()) continue;
            if (b.length() > 0) b.append(", ");
            b.append(kinds[i + 2]);
        }
        return b.toString();
    }

    /**
     * One declaration with an automatic window, analysed against its upper
     * limit, as the demonstration writes it (--init's come from the library).
     */
    static String declaration(String object, String instance, String counter, String name, long upperLimitAbs) {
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

    /** The tree's directories under DIR, in the order they are made. */
    static final String[] DIRECTORIES = {"work", "log", "tempdata", "data"};
    /** The files --init writes into DIR/data. */
    static final String CONFIG_NAME = "AutoConfig.ini", RES_NAME = "res.txt";

    /** This process's effective user id (from /proc/self/status), or -1 when it cannot be told. */
    public static int ownUid() {
        try {
            for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
                if (line.startsWith("Uid:")) return Integer.parseInt(line.substring(4).trim().split("\\s+")[1]);
            }
        } catch (IOException | RuntimeException e) {
            // not told
        }
        return -1;
    }

    /**
     * Why path cannot be part of a tree that --init lays out, or null when
     * it can (or does not exist yet): it is a symbolic link, it is not a
     * directory where one belongs, or it belongs to another user than uid
     * (not checked when uid is -1). Links are never followed here.
     */
    static String unfit(Path path, boolean directory, int uid) throws IOException {
        Map<String, Object> a;
        try {
            a = Files.readAttributes(path, "unix:uid,isSymbolicLink,isDirectory", LinkOption.NOFOLLOW_LINKS);
        } catch (NoSuchFileException e) {
            return null;
        }
        if (Boolean.TRUE.equals(a.get("isSymbolicLink"))) {
            String to;
            try {
                to = Files.readSymbolicLink(path).toString();
            } catch (IOException e) {
                to = "?";
            }
            return path + " is a symbolic link (to " + to + "); --init writes nothing through a link"
                + (directory ? ", so give it the directory itself" : "");
        }
        if (directory && !Boolean.TRUE.equals(a.get("isDirectory"))) return path + " is not a directory";
        int owner = (Integer) a.get("uid");
        if (uid >= 0 && owner != uid) {
            String name;
            try {
                name = Files.getOwner(path, LinkOption.NOFOLLOW_LINKS).getName();
            } catch (IOException e) {
                name = Integer.toString(owner);
            }
            return path + " belongs to the user " + name + " (" + owner + "), not to the user running --init (" + uid
                + "); lay out the tree as its owner, or in a directory of your own";
        }
        return null;
    }

    /** The first reason why the tree at root cannot be laid out, or null. */
    private static String unfitTree(Path root, int uid) throws IOException {
        String why = unfit(root, true, uid);
        for (int i = 0; why == null && i < DIRECTORIES.length; i++) why = unfit(root.resolve(DIRECTORIES[i]), true, uid);
        return why;
    }

    /**
     * Lays out dir and writes its configuration and declarations; prints
     * what it made and the command that runs the agent there. Returns the
     * exit status: 0, or 1 when dir already holds a configuration (it is
     * never overwritten), when a part of the tree is a symbolic link or
     * belongs to another user (nothing is written then), or when it cannot
     * be written. An existing directory of the user's own, empty or with
     * some of the tree's directories, is laid out.
     *
     * The files are created new (never through a link, never over a file
     * that appeared meanwhile), relative to the directories as opened once
     * they were checked, where the platform allows it.
     */
    public static int init(Path dir, String library, Path proc, PrintStream out, PrintStream err) {
        Path root = dir.toAbsolutePath().normalize();
        String[] kinds;
        try {
            kinds = kindDeclarations(proc);
        } catch (UnsatisfiedLinkError | IllegalStateException e) {
            err.println("launcher: --init takes its declarations from the agent library, which cannot give them: " + e);
            return 1;
        }
        Path config = root.resolve("data").resolve(CONFIG_NAME);
        Path res = root.resolve("data").resolve(RES_NAME);
        int uid = ownUid();
        try {
            String why = unfitTree(root, uid);
            for (Path file : new Path[] {config, res}) {
                if (why != null) break;
                why = unfit(file, false, uid);
                if (why == null && Files.exists(file, LinkOption.NOFOLLOW_LINKS)) {
                    err.println("launcher: " + file + " exists; --init does not overwrite a working tree");
                    return 1;
                }
            }
            if (why != null) {
                err.println("launcher: --init does not lay out " + root + ": " + why);
                return 1;
            }
            if (!Files.exists(root, LinkOption.NOFOLLOW_LINKS)) {
                if (root.getParent() != null) Files.createDirectories(root.getParent());
                createDirectory(root);
            }
            for (String sub : DIRECTORIES) createDirectory(root.resolve(sub));
            // What was made, or found made meanwhile, is checked again.
            why = unfitTree(root, uid);
            if (why != null) {
                err.println("launcher: --init does not lay out " + root + ": " + why);
                return 1;
            }
            writeNew(root, CONFIG_NAME, CONFIGURATION);
            writeNew(root, RES_NAME, declarations(kinds));
        } catch (FileAlreadyExistsException e) {
            err.println("launcher: " + e.getFile() + " exists; --init does not overwrite a working tree");
            return 1;
        } catch (IOException e) {
            err.println("launcher: cannot lay out " + root + ": " + e);
            return 1;
        }
        Path lib = findLibrary(library);
        out.println("Laid out " + root + ": work/ (the working directory), log/, tempdata/, data/");
        out.println("  " + config + ": sample every " + SAMPLE_MILLIS / 1000 + " s, warn of an exhaustion 1 to 24 hours ahead, a 10 MB archive");
        out.println("  " + res + ": " + summary(kinds));
        out.println("A model needs " + AgentSnapshot.MODEL_SAMPLES + " samples per resource: the first prediction comes after"
                    + " about " + Math.round(AgentSnapshot.MODEL_SAMPLES * (double) SAMPLE_MILLIS / 60000) + " minutes.");
        out.println("Run the agent with:");
        out.println("  cd " + shellWord(root.resolve("work").toString()) + " && " + Launcher.command(true) + " --library "
                    + (lib == null ? "PATH/TO/" + System.mapLibraryName("Vatixagent") : shellWord(lib.toString()))
                    + " ../data/AutoConfig.ini");
        if (lib == null) out.println("(the library was not found on java.library.path: give its path with --library)");
        return 0;
    }

    /** Makes a directory unless something of that name exists (which unfitTree then judges). */
    private static void createDirectory(Path path) throws IOException {
        try {
            Files.createDirectory(path);
        } catch (FileAlreadyExistsException e) {
            // checked afterwards
        }
    }

    /**
     * Creates root/data/name with text: O_CREAT|O_EXCL|O_NOFOLLOW, opened
     * relative to root and data (each opened without following a link) where
     * the platform allows it.
     */
    private static void writeNew(Path root, String name, String text) throws IOException {
        Set<OpenOption> createNew = Set.of(StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS);
        ByteBuffer bytes = ByteBuffer.wrap(text.getBytes(StandardCharsets.UTF_8));
        try (DirectoryStream<Path> top = Files.newDirectoryStream(root)) {
            if (top instanceof SecureDirectoryStream) {
                SecureDirectoryStream<Path> opened = (SecureDirectoryStream<Path>) top;
                // The directory opened is the one checked, not a link put in its place.
                Object checked = Files.readAttributes(root, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS).fileKey();
                Object got = opened.getFileAttributeView(BasicFileAttributeView.class).readAttributes().fileKey();
                if (checked == null || !checked.equals(got)) throw new IOException(root + " changed while it was laid out");
                try (SecureDirectoryStream<Path> data = opened.newDirectoryStream(Paths.get("data"), LinkOption.NOFOLLOW_LINKS);
                     SeekableByteChannel file = data.newByteChannel(Paths.get(name), createNew)) {
                    while (bytes.hasRemaining()) file.write(bytes);
                } catch (FileAlreadyExistsException e) {
                    throw new FileAlreadyExistsException(root.resolve("data").resolve(name).toString());
                }
                return;
            }
        }
        try (SeekableByteChannel file = Files.newByteChannel(root.resolve("data").resolve(name), createNew)) {
            while (bytes.hasRemaining()) file.write(bytes);
        }
    }
}
