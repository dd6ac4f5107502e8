package com.norq.sysmgt.tesk.VorelAgent.config;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;

/**
 * The host's one reader of the agent's configuration file (AutoConfig.ini):
 * whitespace-separated tokens whose order gives them their meaning. The five
 * texts come first (data home, archive, scratch pad, analysis log,
 * declaration file), then the numbers (milliseconds per sample, ...). A
 * "[settings]" section of name=value tokens may follow the numbers; it is
 * passed over here, so the positional tokens are those before it. The agent
 * reads and judges the file itself; the host only looks up what it needs to
 * watch the agent.
 */
public final class Configuration {
    /** The token that begins the named settings after the numbers. */
    static final String SETTINGS = "[settings]";
    /** Token 5, the declaration file, and token 6, the sampling interval, counted from 1. */
    static final int DECLARATION_FILE = 5, SAMPLE_INTERVAL = 6;

    private final List<String> tokens;

    private Configuration(List<String> tokens) { this.tokens = tokens; }

    /** The file at path, relative to the working directory; one that cannot be read has no tokens. */
    public static Configuration read(String path) {
        try {
            return of(new String(Files.readAllBytes(Paths.get(path)), StandardCharsets.ISO_8859_1));
        } catch (IOException | InvalidPathException e) {
            return of("");
        }
    }

    /** The configuration of a file's text. */
    static Configuration of(String text) {
        List<String> tokens = new ArrayList<>();
        for (String t : text.split("[ \t\n\u000b\f\r]+")) {
            if (t.isEmpty()) continue;
            // The texts are read as texts whatever they say; the section can begin only after them.
            if (t.equals(SETTINGS) && tokens.size() >= DECLARATION_FILE) break;
            tokens.add(t);
        }
        return new Configuration(tokens);
    }

    /** How many positional tokens the file holds. */
    public int size() { return tokens.size(); }

    /** Token number n (counted from 1, as the README counts them), or null when the file has fewer. */
    public String token(int n) { return n >= 1 && n <= tokens.size() ? tokens.get(n - 1) : null; }

    /** The declaration file's name as the configuration gives it, or null. */
    public String declarationName() { return token(DECLARATION_FILE); }

    /** The declaration file, as the agent opens it from the working directory; null when not given. */
    public Path declarationFile() {
        String name = declarationName();
        try {
            return name == null ? null : Paths.get(name);
        } catch (InvalidPathException e) {
            return null;
        }
    }

    /** Milliseconds per sample; 0 when not given or not a whole number (-1 asks the agent to choose). */
    public long sampleInterval() {
        try {
            String text = token(SAMPLE_INTERVAL);
            return text == null ? 0 : Long.parseLong(text);
        } catch (NumberFormatException e) {
            return 0;
        }
    }
}
