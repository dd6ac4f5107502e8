/*
 * Checks the conversion of C text to modified UTF-8, the form JNI takes for strings, without
 * starting a JVM. One table covers which sequences are kept, rewritten or replaced by '?', another
 * the behaviour at the end of the buffer, and a last test a null input. The buffers are filled
 * with other characters beforehand, so the terminating NUL has to come from the function itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "bridge/jniutil.h"

namespace {

std::string sanitize(const std::string& in, size_t size = 256) {
    std::string out(size, '#');
    makeModifiedUtf8(in.c_str(), &out[0], size);
    return std::string(out.c_str());
}

// Replacement goes byte by byte, and reading resumes at the very next byte: in C3 C3 A9 the first
// byte becomes '?' and the other two are still recognised. For U+1F600, subtracting 10000 hex
// leaves F600, which splits into D83D and DE00.
TEST(ModifiedUtf8, KeepsValidSequencesAndReplacesEveryBadByte) {
    struct Case {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"ascii", "Disk /dev/sda1 (root)", "Disk /dev/sda1 (root)"},
        {"two bytes", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"three bytes", "\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},
        {"last three-byte code point", "\xEF\xBF\xBF", "\xEF\xBF\xBF"},
        {"lone continuation", "a\x80z", "a?z"},
        {"latin-1 byte", "caf\xE9!", "caf?!"},
        {"overlong two bytes (NUL)", "a\xC0\x80z", "a??z"},
        {"overlong two bytes", "\xC1\xBF", "??"},
        {"overlong three bytes", "\xE0\x80\xAF", "???"},
        {"overlong four bytes", "\xF0\x80\x80\xAF", "????"},
        {"lone high surrogate", "\xED\xA0\x80", "???"},
        {"lone low surrogate", "\xED\xB0\x80x", "???x"},
        {"surrogate pair from Java kept", "a\xED\xA0\xBD\xED\xB8\x80", "a\xED\xA0\xBD\xED\xB8\x80"},
        {"high surrogate then ascii", "\xED\xA0\xBDz", "???z"},
        {"low before high", "\xED\xB8\x80\xED\xA0\xBD", "??????"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????"},
        {"lead bytes F5 to FF", "\xF5\xFE\xFF", "???"},
        {"truncated at the end", "ok\xE2\x82", "ok??"},
        {"truncated before ascii", "\xE2\x82z", "??z"},
        {"truncated before a valid sequence", "\xC3\xC3\xA9", "?\xC3\xA9"},
        {"four bytes to a surrogate pair", "\xF0\x9F\x98\x80", "\xED\xA0\xBD\xED\xB8\x80"},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\xED\xAF\xBF\xED\xBF\xBF"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.out, sanitize(c.in)) << c.name;
}

TEST(ModifiedUtf8, StopsAtTheBoundWithoutSplittingASequence) {
    struct Case {
        const char* name;
        std::string in;
        // Includes the NUL: "a" and a pair need 1 + 6 + 1 = 8 bytes. At 7 the pair is left out
        // entirely, although one half would fit.
        size_t size;
        std::string out;
    } cases[] = {
        {"ascii cut", "abcdef", 4, "abc"},
        {"two-byte sequence does not fit", "ab\xC3\xA9", 4, "ab"},
        {"two-byte sequence fits", "ab\xC3\xA9", 5, "ab\xC3\xA9"},
        {"pair needs six bytes", "a\xF0\x9F\x98\x80", 7, "a"},
        {"pair fits", "a\xF0\x9F\x98\x80", 8, "a\xED\xA0\xBD\xED\xB8\x80"},
        {"kept pair does not fit", "a\xED\xA0\xBD\xED\xB8\x80", 7, "a"},
        {"room for the NUL only", "abc", 1, ""},
    };
    for (const Case& c : cases) {
        // The four extra '#' lie behind the stated size and reveal a write beyond it.
        std::string buffer(c.size + 4, '#');
        makeModifiedUtf8(c.in.c_str(), &buffer[0], c.size);
        EXPECT_EQ(c.out, std::string(buffer.c_str())) << c.name;
        EXPECT_EQ(std::string(4, '#'), buffer.substr(c.size)) << c.name << ": written past the bound";
    }
}

TEST(ModifiedUtf8, NullInputGivesAnEmptyText) {
    char out[4] = "xyz";
    makeModifiedUtf8(nullptr, out, sizeof out);
    EXPECT_STREQ("", out);
}

}  // namespace
