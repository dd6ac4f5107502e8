package com.norq.sysmgt.tesk.VorelAgent.config;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * The host's one reader of the agent's resource declaration file (res.txt),
 * by the file's own rules: keywords are whole tokens, an argument is
 * everything between the next "(" and the next ")", a number is the next
 * token, and a comment runs from a token "/*" to the next token "*&#47;".
 * It is loose where the agent's scanner is strict, and it reads only what
 * the host needs: each declaration runs from one FindObject to the next, and
 * the agent reports a broken file itself.
 */
public final class Declarations {
    /** One declaration; a keyword it lacks leaves its text null (its limit 0). */
    public static final class Declaration {
        public final String object, instance, counter, name;
        public final double upperLimitAbs;

        Declaration(String object, String instance, String counter, String name, double upperLimitAbs) {
            this.object = object;
            this.instance = instance;
            this.counter = counter;
            this.name = name;
            this.upperLimitAbs = upperLimitAbs;
        }
    }

    private Declarations() {}

    /** The declarations of the file at path; none when it cannot be read. */
    public static List<Declaration> read(Path path) {
        try {
            return parse(new String(Files.readAllBytes(path), StandardCharsets.ISO_8859_1));
        } catch (IOException e) {
            return Collections.emptyList();
        }
    }

    /** The declarations of a declaration file's text, in the file's order. */
    public static List<Declaration> parse(String text) {
        List<Declaration> list = new ArrayList<>();
        Scan s = new Scan(text);
        String object = null, instance = null, counter = null, name = null;
        double upper = 0;
        for (String word; (word = s.token()) != null;) {
            if (word.equals("/*")) {
                while ((word = s.token()) != null && !word.equals("*/")) continue;
            } else if (word.equals("FindObject")) {
                if (object != null) list.add(new Declaration(object, instance, counter, name, upper));
                object = s.argument();
                instance = counter = name = null;
                upper = 0;
            } else if (word.equals("FindInstance")) {
                instance = s.argument();
            } else if (word.equals("FindCounter")) {
                counter = s.argument();
            } else if (word.equals("NameIs")) {
                name = s.argument();
            } else if (word.equals("CulpritMarker")) {
                s.argument();
            } else if (word.equals("UpperLimitAbs")) {
                upper = s.number(upper);
            }
        }
        if (object != null) list.add(new Declaration(object, instance, counter, name, upper));
        return list;
    }

    /** The text read a token, an argument or a number at a time. */
    private static final class Scan {
        private final String text;
        private int at;

        Scan(String text) { this.text = text; }

        private static boolean blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == 0x0b || c == '\f' || c == '\r'; }

        /** The next whitespace-separated token, or null at the end. */
        String token() {
            while (at < text.length() && blank(text.charAt(at))) at++;
            if (at == text.length()) return null;
            int start = at;
            while (at < text.length() && !blank(text.charAt(at))) at++;
            return text.substring(start, at);
        }

        /** The text between the next "(" and the ")" after it; null (the rest passed over) when there is none. */
        String argument() {
            int open = text.indexOf('(', at);
            int close = open < 0 ? -1 : text.indexOf(')', open + 1);
            if (close < 0) {
                at = text.length();
                return null;
            }
            at = close + 1;
            return text.substring(open + 1, close);
        }

        /** The next token as a number; a token that is none is left for the next keyword, and otherwise stays. */
        double number(double otherwise) {
            int before = at;
            String word = token();
            try {
                return word == null ? otherwise : Double.parseDouble(word);
            } catch (NumberFormatException e) {
                at = before;
                return otherwise;
            }
        }
    }
}
