package com.norq.sysmgt.tesk.VorelAgent.cli;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.charset.StandardCharsets;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;

/**
 * One launcher per working tree. Two agents started from the same tree
 * share its debug log, its df capture and, with the usual configuration,
 * its archive and scratch pad: the second one's start alone starts the
 * debug log afresh under the first. So the launcher takes an exclusive lock
 * on a file of the tree's log directory before it starts anything, and
 * holds it until the process ends (the system releases it then, also after
 * a kill).
 *
 * The lock file lies in the log directory because that directory is what
 * makes a tree: the agent's "..//log//" and "../tempdata/" are fixed
 * relative to the working directory, so two launchers whose working
 * directories share a parent collide there whatever their configurations
 * say, while the data directory is only what a configuration names. The
 * launcher already refuses to start without that directory, so the lock
 * file always has a place.
 *
 * The holder writes its process id into the file once it has the lock, so
 * that a second launcher can name it. The file is left in place at the end:
 * removing it could let a third launcher lock a new file while a second
 * still holds the old one.
 */
final class TreeLock {
    /** The lock file's name in the log directory. */
    static final String NAME = "vatix-launcher.lock";

    /** The tree is held by another process. */
    static final class Held extends Exception {
        private static final long serialVersionUID = 1L;
        /** The holder's process id as it wrote it, or null when it has not written one (yet). */
        final String holder;

        Held(Path file, String holder) {
            super(file.toString());
            this.holder = holder;
        }
    }

    private final FileChannel channel;
    private final FileLock lock;

    private TreeLock(FileChannel channel, FileLock lock) {
        this.channel = channel;
        this.lock = lock;
    }

    /** The lock file of the tree whose log directory is logDir. */
    static Path file(Path logDir) { return logDir.resolve(NAME); }

    /**
     * Takes the tree's lock without waiting.
     *
     * @throws Held        when another process holds it
     * @throws IOException when the lock file cannot be opened (a symbolic
     *                     link there is refused, so that the lock never writes
     *                     through it) or locked
     */
    static TreeLock take(Path logDir) throws IOException, Held {
        Path path = file(logDir);
        FileChannel channel = FileChannel.open(path, StandardOpenOption.CREATE, StandardOpenOption.READ,
                                               StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS);
        try {
            FileLock lock = channel.tryLock();
            if (lock == null) throw new Held(path, holder(channel));
            // Only the holder changes the file, so the old holder's id goes only now.
            channel.truncate(0);
            channel.write(ByteBuffer.wrap((ProcessHandle.current().pid() + "\n").getBytes(StandardCharsets.US_ASCII)), 0);
            return new TreeLock(channel, lock);
        } catch (IOException | Held | RuntimeException e) {
            channel.close();
            throw e;
        }
    }

    /**
     * The process id the holder wrote. It writes it just after it took the
     * lock, so an empty file is read again for a little while.
     */
    private static String holder(FileChannel channel) throws IOException {
        for (int attempt = 0; attempt < 20; attempt++) {
            ByteBuffer b = ByteBuffer.allocate(24);
            channel.read(b, 0);
            String text = new String(b.array(), 0, b.position(), StandardCharsets.US_ASCII).trim();
            if (text.matches("\\d{1,19}")) return text;
            try {
                Thread.sleep(50);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                break;
            }
        }
        return null;
    }
}
