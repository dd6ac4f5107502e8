// Texts in gnuplot scripts: the exact forms, their bounds, and the real
// gnuplot reading each hostile text back unchanged without running anything.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "base/gnuplotText.h"
#include "support/scratch.h"

namespace {

// Returns the expression for a text. Since the functions return the whole length even when they
// cut, the comparison with strlen also shows that 4096 bytes were enough.
std::string expressionOf(const std::string& text, bool fileName = false) {
    char out[4096];
    size_t n = fileName ? gnuplotFileName(text.c_str(), out, sizeof out) : gnuplotString(text.c_str(), out, sizeof out);
    EXPECT_EQ(n, strlen(out)) << text;
    return out;
}

TEST(GnuplotText, PrintableTextsStayInSingleQuotesAndTheRestIsJoinedToThem) {
    // A single quote cannot stand inside single quotes, so it becomes a piece of its own in double
    // quotes: it's gives 'it', "'" and 's', joined by dots. Control bytes become octal escapes, a
    // line feed (10) being \012. Bytes from 0x80 up stay as they are.
    struct Case {
        std::string text, expression;
        // Left out, it is false. When true, a name whose first character is <, | or $ gets ./ in
        // front. Only that first character counts: d/<x and '<x stay without it.
        bool fileName;
    } cases[] = {
        {"../data/PercentFileDescriptorsUsed_TotalBMPRD.gnp", "'../data/PercentFileDescriptorsUsed_TotalBMPRD.gnp'"},
        {"", "''"},
        {"a b `c` $d @e ;f \"g\" \\h", "'a b `c` $d @e ;f \"g\" \\h'"},
        {"it's", "'it'.\"'\".'s'"},
        {"'", "\"'\""},
        {"''", "\"'\".\"'\""},
        {"a\nb", "'a'.\"\\012\".'b'"},
        {"\ta\x7f", "\"\\011\".'a'.\"\\177\""},
        {"\x01\x1f", "\"\\001\".\"\\037\""},
        {"\xc3\xa9\xe2\x80\xa8", "'\xc3\xa9\xe2\x80\xa8'"},
        // a file name that gnuplot would read as a command or a data block
        {"<cat x", "'./<cat x'", true},
        {"|lpr", "'./|lpr'", true},
        {"$data", "'./$data'", true},
        {"'<x", "\"'\".'<x'", true},
        {"\n<x", "\"\\012\".'<x'", true},
        {"d/<x", "'d/<x'", true},
        {"<x", "'<x'", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expression, expressionOf(c.text, c.fileName)) << c.text;
}

TEST(GnuplotText, ACutExpressionStaysInItsBufferAndTellsItsWholeLength) {
    const std::string whole = expressionOf("it's\n");
    // The whole expression has 19 characters, so the sizes run from 0, where nothing may be
    // written, to 20, where text and NUL just fit.
    for (size_t size = 0; size <= whole.size() + 1; ++size) {
        // Four spare bytes past the size given show a write beyond the end.
        std::vector<char> out(size + 4, 'X');
        EXPECT_EQ(whole.size(), gnuplotString("it's\n", out.data(), size)) << size;
        if (size > 0) EXPECT_EQ(whole.substr(0, size - 1), std::string(out.data())) << size;
        for (size_t i = size; i < out.size(); ++i) EXPECT_EQ('X', out[i]) << size << " " << i;
    }
}

// gnuplot prints each expression into a file of its own: the file holds the
// text exactly, and no command that a text holds ran.
TEST(GnuplotText, TheRealGnuplotReadsEveryTextBackAndRunsNothing) {
    ASSERT_EQ(0, system("command -v gnuplot >/dev/null 2>&1")) << "gnuplot is not installed";
    ScratchDir scratch;
    const std::vector<std::string> texts = {
        "plain",
        "it's",
        "'''a'",
        "a''''b",
        "x'`touch PWNED`'y",
        "\"`touch PWNED`\"",
        "'\"`touch PWNED`\"'",
        "$HOME @x ; print 'y' # z",
        "a\nb\n`touch PWNED`\n",
        "\r\t\x01\x7f\x1f end",
        "\\'\\\"\\n",
        "{'\"}`",
        "\xe2\x80\xa8 \xc2\x85 \xef\xbf\xbd",
        "",
    };
    std::string script;
    for (size_t i = 0; i < texts.size(); ++i)
        script += "set print '" + scratch.data + "out" + std::to_string(i) + "'\nprint " + expressionOf(texts[i]) +
                  "\nunset print\n";
    ASSERT_TRUE(writeFile(scratch.data + "texts.gp", script));
    std::string err = scratch.data + "gnuplot.err";
    int rc = system(("gnuplot " + scratch.data + "texts.gp 2>" + err).c_str());
    // The exit status is meaningful only after a normal exit, hence WIFEXITED first. On failure
    // the message shows gnuplot's errors and the script.
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << readFile(err) << script;
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(texts[i] + "\n", readFile(scratch.data + "out" + std::to_string(i))) << i << ": " << texts[i];
    // touch is given a bare name, so a backquoted command that ran would create its file in the
    // working directory.
    EXPECT_FALSE(fileExists(scratch.work + "/PWNED"));
}

}  // namespace
