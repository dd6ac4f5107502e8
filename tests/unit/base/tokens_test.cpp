// The token reader and the decimal reader, over a stream and over a text in
// memory: every case is read both ways and must give the same tokens,
// numbers and rest.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "base/decimal.h"
#include "base/tokens.h"

namespace {

// A text to read, as a stream (a temporary file of its bytes) or in memory.
struct Source {
    std::string bytes;
    // Stays null for a text in memory, which is how the destructor knows that there is no file to
    // close.
    FILE* stream = nullptr;
    TextCursor cursor;
    // For a text in memory the cursor points into bytes, this object's own copy, so a Source must
    // stay where it was built: a copied or moved one would carry a cursor into the old object's
    // text. The lengths are passed explicitly both ways, so NUL bytes in a case reach the reader.
    Source(const std::string& text, bool asStream) : bytes(text) {
        if (asStream) {
            stream = tmpfile();
            if (stream != nullptr) {
                fwrite(bytes.data(), 1, bytes.size(), stream);
                // C requires a repositioning or a flush between writing a stream and reading it;
                // this one also puts the first read at the first byte.
                rewind(stream);
            }
            // A constructor cannot use the ASSERT macros, which return from the function, so a
            // failed tmpfile is recorded as a failure and construction goes on.
            EXPECT_NE(nullptr, stream);
            cursor = streamCursor(stream);
        } else {
            cursor = textCursor(bytes.data(), bytes.size());
        }
    }
    ~Source() {
        if (stream != nullptr) fclose(stream);
    }
    // Everything not yet read.
    std::string rest() {
        // Draws from the same cursor that the readers under test moved, so the result shows
        // exactly where they stopped. It uses the input up: a second call gives an empty string.
        std::string out;
        for (int c = cursorGet(&cursor); c != EOF; c = cursorGet(&cursor)) out += (char)c;
        return out;
    }
};

const char* kindOf(bool asStream) { return asStream ? "stream" : "text"; }

// The vectors tokens and wholes run in parallel, one entry per successful read. A reported length
// can exceed the stored text: with size 4, "cdefg" is stored as "cde" but reported as 5 when the
// surplus is dropped.
struct TokenCase {
    const char* what;
    std::string input;
    TextSpace space;
    TokenSurplus surplus;
    // Counts the terminating NUL, so size 4 stores at most three characters. When the surplus
    // continues, "abcdefg" therefore comes back as "abc", "def" and "g", with lengths 3, 3 and 1.
    size_t size;
    std::vector<std::string> tokens;  // as stored (up to a NUL byte)
    std::vector<size_t> wholes;       // the lengths reported
};

TEST(TokenReader, SameTokensFromAStreamAndFromText) {
    // The inputs with bytes above 127 guard against narrowing to a signed char: there \xff would
    // equal EOF and end the reading early. The NUL case stores three characters, but a C string
    // shows just "a", so its length of 3 is what proves that the token went on to the space.
    const TokenCase cases[] = {
        {"C space; surplus dropped", "ab  cdefg\n\th", TEXT_SPACE_C, TOKEN_SURPLUS_DROPPED, 4, {"ab", "cde", "h"},
         {2, 5, 1}},
        {"surplus continues as the next token", "abcdefg h", TEXT_SPACE_C, TOKEN_SURPLUS_CONTINUES, 4,
         {"abc", "def", "g", "h"}, {3, 3, 1, 1}},
        {"blanks: a line break is part of a token", "a\nb\tc", TEXT_SPACE_BLANKS, TOKEN_SURPLUS_DROPPED, 16,
         {"a\nb", "c"}, {3, 1}},
        {"line: \\r separates, \\n does not", "a\rb\nc", TEXT_SPACE_LINE, TOKEN_SURPLUS_DROPPED, 16, {"a", "b\nc"},
         {1, 3}},
        {"locale (C): \\v and \\f separate", "\va\fb\n", TEXT_SPACE_LOCALE, TOKEN_SURPLUS_DROPPED, 16, {"a", "b"},
         {1, 1}},
        {"a NUL byte is a character of the token", std::string("a\0b c", 5), TEXT_SPACE_C, TOKEN_SURPLUS_DROPPED, 16,
         {"a", "c"}, {3, 1}},
        {"a byte above 127 is no white space", "\xa0x \xff", TEXT_SPACE_LOCALE, TOKEN_SURPLUS_DROPPED, 16,
         {"\xa0x", "\xff"}, {2, 1}},
        {"white space only", " \n\t ", TEXT_SPACE_C, TOKEN_SURPLUS_DROPPED, 16, {}, {}},
        {"empty", "", TEXT_SPACE_C, TOKEN_SURPLUS_CONTINUES, 16, {}, {}},
    };
    for (const TokenCase& c : cases) {
        for (bool asStream : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + " (" + kindOf(asStream) + ")");
            Source source(c.input, asStream);
            std::vector<std::string> tokens;
            std::vector<size_t> wholes;
            // Must be at least as large as the largest size in the table, because the reader is
            // given c.size and not the size of this array. It starts uninitialised: for an input
            // without tokens, the first call itself has to write the empty text checked after the
            // loop.
            char buffer[16];
            size_t whole = 0;
            while (readBoundedToken(&source.cursor, c.space, c.surplus, buffer, c.size, &whole) == 1) {
                tokens.push_back(buffer);
                wholes.push_back(whole);
            }
            EXPECT_EQ(c.tokens, tokens);
            EXPECT_EQ(c.wholes, wholes);
            EXPECT_STREQ("", buffer);  // the end leaves an empty text
        }
    }
}

TEST(TokenReader, TheCharacterAfterATokenStaysUnread) {
    for (bool asStream : {true, false}) {
        SCOPED_TRACE(kindOf(asStream));
        Source source("ab\ncd", asStream);
        char buffer[8];
        // The reader has to look at the line break to know that "ab" is over, yet must leave it
        // for the next read. The length argument is omitted here, as it is optional.
        ASSERT_EQ(1, readBoundedToken(&source.cursor, TEXT_SPACE_C, TOKEN_SURPLUS_DROPPED, buffer, sizeof buffer));
        EXPECT_EQ("\ncd", source.rest());
    }
}

TEST(TokenReader, WordsOfATextInMemoryPointIntoIt) {
    const std::string text = "  MemTotal:  42 kB";
    TextCursor cursor = textCursor(text.data(), text.size());
    const char* word = nullptr;
    size_t n = 0;
    ASSERT_EQ(1, cursorNextWord(&cursor, TEXT_SPACE_BLANKS, &word, &n));
    // Comparing addresses, not characters, shows that the word was not copied: two blanks are
    // skipped, so it starts at offset 2. Such a word has no NUL after it and is usable only
    // together with n, and only while the text lives.
    EXPECT_EQ(text.data() + 2, word);
    EXPECT_EQ("MemTotal:", std::string(word, n));
    ASSERT_EQ(1, cursorNextWord(&cursor, TEXT_SPACE_BLANKS, &word, &n));
    ASSERT_EQ(1, cursorNextWord(&cursor, TEXT_SPACE_BLANKS, &word, &n));
    EXPECT_EQ("kB", std::string(word, n));
    EXPECT_EQ(0, cursorNextWord(&cursor, TEXT_SPACE_BLANKS, &word, &n));

    // A stream has no text to point into.
    Source stream("word", true);
    EXPECT_EQ(0, cursorNextWord(&stream.cursor, TEXT_SPACE_BLANKS, &word, &n));
}

TEST(TokenReader, FindingALabelFollowsTheSurplusRule) {
    struct Case {
        const char* what;
        std::string input;
        TokenSurplus surplus;
        int found;
        const char* rest;
    } cases[] = {
        {"found, the cursor just after it", "x ab 5", TOKEN_SURPLUS_DROPPED, 1, " 5"},
        {"a word that ends in the label is not it", "xab 5", TOKEN_SURPLUS_DROPPED, 0, ""},
        {"the tail of a long word, taken as a word of its own", "ccab 5", TOKEN_SURPLUS_CONTINUES, 1, " 5"},
        {"the tail of a long word, dropped", "ccab 5", TOKEN_SURPLUS_DROPPED, 0, ""},
    };
    for (const Case& c : cases) {
        for (bool asStream : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + " (" + kindOf(asStream) + ")");
            Source source(c.input, asStream);
            // Room for two characters and the NUL, just enough for the label "ab". That makes
            // "ccab" too long: cut into "cc" and "ab" it yields the label when the surplus
            // continues, while dropping the surplus leaves "cc" alone. A failed search reads to
            // the end, hence the empty rests.
            char buffer[3];
            EXPECT_EQ(c.found, cursorFindLabel(&source.cursor, TEXT_SPACE_C, c.surplus, "ab", buffer, sizeof buffer));
            EXPECT_EQ(c.rest, source.rest());
        }
    }
}

struct DecimalCase {
    const char* what;
    std::string input;
    TextSpace space;
    int result;
    long long value;  // when result is 1
    int overflow;
    std::string rest;
};

TEST(DecimalReader, SignDigitsAndSaturationFromAStreamAndFromText) {
    // Overflow still counts as a number read: the result is 1 and the value sits at the limit. The
    // limit depends on the sign, since 9223372036854775808 overflows but the same digits after a
    // minus are exactly LLONG_MIN. The literals with a NUL are split because "\03" would be read
    // as one octal escape.
    const DecimalCase cases[] = {
        {"plain", "42 x", TEXT_SPACE_LOCALE, 1, 42, 0, " x"},
        {"blanks, sign", " \t-17z", TEXT_SPACE_BLANKS, 1, -17, 0, "z"},
        {"plus sign", "+5", TEXT_SPACE_C, 1, 5, 0, ""},
        {"a line break is no blank", "\n5", TEXT_SPACE_BLANKS, 0, 0, 0, "\n5"},
        {"a line break is C space", "\n5", TEXT_SPACE_C, 1, 5, 0, ""},
        {"a line break ends a line", "\n5", TEXT_SPACE_LINE, 0, 0, 0, "\n5"},
        {"digits stop at the first other character", "0x10", TEXT_SPACE_C, 1, 0, 0, "x10"},
        {"digits stop at a NUL byte", std::string("12\0" "3", 4), TEXT_SPACE_C, 1, 12, 0, std::string("\0" "3", 2)},
        {"a sign alone stays consumed", "-x", TEXT_SPACE_C, 0, 0, 0, "x"},
        {"a sign at the end", "+", TEXT_SPACE_C, 0, 0, 0, ""},
        {"nothing", "", TEXT_SPACE_C, 0, 0, 0, ""},
        {"a space between sign and digits", "- 5", TEXT_SPACE_C, 0, 0, 0, " 5"},
        {"largest", "9223372036854775807", TEXT_SPACE_C, 1, LLONG_MAX, 0, ""},
        {"one above the largest", "9223372036854775808", TEXT_SPACE_C, 1, LLONG_MAX, 1, ""},
        {"smallest", "-9223372036854775808", TEXT_SPACE_C, 1, LLONG_MIN, 0, ""},
        {"one below the smallest", "-9223372036854775809", TEXT_SPACE_C, 1, LLONG_MIN, 1, ""},
        {"far above, every digit consumed", "99999999999999999999999 z", TEXT_SPACE_C, 1, LLONG_MAX, 1, " z"},
        {"leading zeros", "-000000000000000000000012", TEXT_SPACE_C, 1, -12, 0, ""},
    };
    for (const DecimalCase& c : cases) {
        for (bool asStream : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + " (" + kindOf(asStream) + ")");
            Source source(c.input, asStream);
            // No case expects -1 as its value, so finding it afterwards proves that a failed read
            // stored nothing.
            long long value = -1;
            int overflow = -1;
            EXPECT_EQ(c.result, readDecimal(&source.cursor, c.space, &value, &overflow));
            if (c.result == 1) {
                EXPECT_EQ(c.value, value);
                EXPECT_EQ(c.overflow, overflow);
            } else {
                EXPECT_EQ(-1, value);  // untouched
            }
            EXPECT_EQ(c.rest, source.rest());
        }
        // The same over text, by the bytes the number took.
        SCOPED_TRACE(c.what);
        long long value = -1;
        size_t used = parseDecimal(c.input.data(), c.input.size(), c.space, &value);
        // A failure reports 0 bytes even where the cursor version has consumed a sign, as for
        // "-x". On success the count includes leading white space: " \t-17z" has 6 bytes with 1
        // left over, so 5 were used.
        EXPECT_EQ(c.result == 1 ? c.input.size() - c.rest.size() : 0, used);
    }
}

// Unlike the cursor reader, this parser accepts neither white space nor trailing characters, and a
// number outside the range of int is refused instead of saturated. The length decides where the
// text ends, so "5" followed by a counted NUL is refused too.
TEST(DecimalReader, WholeTextsAsInts) {
    struct Case {
        std::string text;
        int result;
        int value;
    } cases[] = {
        {"5", 1, 5},
        {"+7", 1, 7},
        {"0012", 1, 12},
        {"-2147483648", 1, INT_MIN},
        {"2147483647", 1, INT_MAX},
        {"2147483648", 0, 0},
        {"99999999999999999999", 0, 0},
        {"-", 0, 0},
        {"", 0, 0},
        {" 5", 0, 0},
        {"5 ", 0, 0},
        {"5x", 0, 0},
        {std::string("5\0", 2), 0, 0},
    };
    for (const Case& c : cases) {
        // Serves as a mark that no case expects as a result; a refused text must leave it in
        // place.
        int value = -99;
        EXPECT_EQ(c.result, parseWholeInt(c.text.data(), c.text.size(), &value)) << '"' << c.text << '"';
        EXPECT_EQ(c.result == 1 ? c.value : -99, value) << '"' << c.text << '"';
    }
}

}  // namespace
