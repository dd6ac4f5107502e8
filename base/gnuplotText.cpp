/*
 * Builds a gnuplot string expression by walking a prefix and then the text, switching between
 * single-quoted runs and double-quoted pieces. The appender keeps counting once the buffer is
 * full, so the returned length is the room needed without the NUL. The file-name form differs only
 * in choosing the prefix.
 */
#include "base/gnuplotText.h"

namespace {

// Appends to a bounded buffer and counts every character, written or not.
struct Appender {
    char* out;
    size_t size;
    size_t length;
    void put(char c) {
        if (length + 1 < size) out[length] = c;
        ++length;
    }
    void put(const char* s) {
        while (*s != '\0') put(*s++);
    }
    void finish() {
        if (size > 0) out[length < size ? length : size - 1] = '\0';
    }
};

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

size_t writeExpression(const char* prefix, const char* text, char* out, size_t size) {
    Appender a = {out, size, 0};
    bool quoted = false;  // inside a single-quoted part
    bool parts = false;   // a part was written
    // The state carries over from prefix to text, so the name "<a" gives one run, './<a'.
    for (int pass = 0; pass < 2; ++pass) {
        for (const unsigned char* p = (const unsigned char*)(pass == 0 ? prefix : text); *p != '\0'; ++p) {
            // An open run is closed before the special piece is joined on: a, line break, b
            // becomes 'a'."\012".'b'.
            if (*p == '\'' || isControl(*p)) {
                if (quoted) a.put('\'');
                quoted = false;
                if (parts) a.put('.');
                if (*p == '\'') {
                    a.put("\"'\"");
                } else {
                    // The byte is split into three octal digits; 0x7f gives 1, 7, 7.
                    const char escape[] = {'"', '\\', (char)('0' + (*p >> 6)), (char)('0' + ((*p >> 3) & 7)),
                                           (char)('0' + (*p & 7)), '"', '\0'};
                    a.put(escape);
                }
            } else {
                if (!quoted) {
                    if (parts) a.put('.');
                    a.put('\'');
                }
                quoted = true;
                a.put((char)*p);
            }
            parts = true;
        }
    }
    if (quoted) a.put('\'');
    // An empty text still has to yield an operand.
    if (!parts) a.put("''");
    a.finish();
    return a.length;
}

}  // namespace

size_t gnuplotString(const char* text, char* out, size_t size) {
    return writeExpression("", text != nullptr ? text : "", out, size);
}

size_t gnuplotFileName(const char* name, char* out, size_t size) {
    if (name == nullptr) name = "";
    bool special = name[0] == '<' || name[0] == '|' || name[0] == '$';
    return writeExpression(special ? "./" : "", name, out, size);
}
