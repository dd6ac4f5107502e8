package com.norq.sysmgt.tesk.VorelAgent.export;

import com.norq.sysmgt.tesk.VorelAgent.monitor.AgentSnapshot;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.SeekableByteChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.SecureDirectoryStream;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.SecureRandom;
import java.util.Set;

/**
 * The node_exporter text file (--textfile PATH): every snapshot in
 * Prometheus' text format ({@link MetricsFormat}), written whole as a new
 * file renamed over the old one, so the textfile collector never reads half
 * of it. The last snapshot of a run (the agent down) is its last word.
 */
public final class TextFile implements Exporter {
    private final Path path;
    /** The last failure reported, so that a lasting one is reported once. Used on the monitor's thread. */
    private String lastProblem;

    private TextFile(Path path) { this.path = path; }

    /** Writes path after every cycle from now on. */
    public static TextFile open(Path path) {
        if (!path.getFileName().toString().endsWith(".prom"))
            System.out.println("textfile: node_exporter's textfile collector reads only files ending in .prom");
        System.out.println("textfile: writing " + path.toAbsolutePath().normalize() + " after every cycle");
        return new TextFile(path);
    }

    @Override
    public void export(AgentSnapshot s) {
        try {
            writeAtomically(path, MetricsFormat.render(s));
            lastProblem = null;
        } catch (IOException e) {
            String problem = "textfile: cannot write " + path + ": " + e;
            if (!problem.equals(lastProblem)) System.err.println(problem);
            lastProblem = problem;
        }
    }

    /**
     * The temporary file's mode: node_exporter's collector usually runs as
     * another user and only reads the file; nobody else writes it. The
     * process's umask still applies, as to every file it creates.
     */
    private static final FileAttribute<Set<PosixFilePermission>> TEXTFILE_MODE =
        PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-r--r--"));
    private static final SecureRandom NAMES = new SecureRandom();
    /** O_CREAT|O_EXCL|O_NOFOLLOW: a new file or nothing. */
    private static final Set<OpenOption> CREATE_NEW_NOFOLLOW =
        Set.of(StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS);

    /**
     * Writes text to a temporary file beside path (its name does not end in
     * .prom, so a collector never reads it half written) and renames it over
     * path.
     *
     * The directory may be one that others can write to, and the launcher
     * may run as root: so the temporary file gets a name nobody can guess,
     * is created only if nothing (no file, no symbolic link) has that name,
     * and nothing is opened through a link. Where the platform allows it,
     * the file is made and renamed relative to the directory opened once, so
     * a directory swapped meanwhile does not move the write elsewhere either.
     * A link at path itself is replaced, not written through.
     */
    static void writeAtomically(Path path, String text) throws IOException {
        Path target = path.toAbsolutePath();
        Path dir = target.getParent();
        Path name = target.getFileName();
        byte[] bytes = text.getBytes(StandardCharsets.UTF_8);
        try (DirectoryStream<Path> opened = Files.newDirectoryStream(dir)) {
            if (opened instanceof SecureDirectoryStream) {
                SecureDirectoryStream<Path> d = (SecureDirectoryStream<Path>) opened;
                writeIn(bytes, temp -> d.newByteChannel(temp, CREATE_NEW_NOFOLLOW, TEXTFILE_MODE),
                        temp -> d.move(temp, d, name), d::deleteFile, name);
                return;
            }
        }
        writeIn(bytes, temp -> Files.newByteChannel(dir.resolve(temp), CREATE_NEW_NOFOLLOW, TEXTFILE_MODE),
                temp -> Files.move(dir.resolve(temp), target, StandardCopyOption.ATOMIC_MOVE),
                temp -> Files.deleteIfExists(dir.resolve(temp)), name);
    }

    /** One step on a file of the text file's directory, named relative to it. */
    private interface Step {
        void on(Path temp) throws IOException;
    }

    private interface Create {
        SeekableByteChannel on(Path temp) throws IOException;
    }

    /**
     * Creates a temporary file of a new random name (tried again when the
     * name is taken), writes bytes to it and renames it over the target;
     * the temporary file goes again when that fails.
     */
    private static void writeIn(byte[] bytes, Create create, Step rename, Step delete, Path name) throws IOException {
        for (int attempt = 1;; attempt++) {
            Path temp = Paths.get(temporaryName(name));
            SeekableByteChannel channel;
            try {
                channel = create.on(temp);
            } catch (FileAlreadyExistsException e) {
                if (attempt < 4) continue;
                throw e;
            }
            boolean moved = false;
            try {
                writeAll(channel, bytes);
                rename.on(temp);
                moved = true;
            } finally {
                if (!moved) {
                    try {
                        delete.on(temp);
                    } catch (IOException ignored) {
                        // gone already
                    }
                }
            }
            return;
        }
    }

    /** ".NAME.tmp-" and 16 random hexadecimal digits. */
    private static String temporaryName(Path name) {
        return "." + name + ".tmp-" + String.format("%016x", NAMES.nextLong());
    }

    /** Writes bytes and closes the channel. */
    private static void writeAll(SeekableByteChannel channel, byte[] bytes) throws IOException {
        try (channel) {
            ByteBuffer b = ByteBuffer.wrap(bytes);
            while (b.hasRemaining()) channel.write(b);
        }
    }
}
