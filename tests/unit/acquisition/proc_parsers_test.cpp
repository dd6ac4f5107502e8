// The parsers of the /proc files and of a df capture's lines, on strings.
// The readers that open the files are tried on fixture trees in
// system_counters_test and drive_exists_test.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <limits.h>

#include <string>

#include "acquisition/dfRows.h"
#include "acquisition/procParsers.h"
#include "support/scratch.h"

namespace {

// LabelledNumbers and SwapTotalThenSwapFree both parse this text. SwapTotal stands before
// SwapFree, as parseSwap needs, so reordering these lines would break the second test.
const char kMeminfo[] =
    "MemTotal:       16318784 kB\n"
    "MemFree:         1234567 kB\n"
    "SwapCached:            0 kB\n"
    "SwapTotal:       8388604 kB\n"
    "SwapFree:        8388000 kB\n";

// A label matches as a whole word between white space, and the number must be the very next word.
// "MemTotal:5" is a different word from "MemTotal:", and in "MemTotal: kB 5" the parser gives up
// at "kB" instead of searching on to 5. A figure too large for 64 bits still counts as found and
// is held at LLONG_MAX.
TEST(ProcParsers, LabelledNumbers) {
    // Exactly 511 letters fill one piece of a word, so the "MemTotal:" glued on behind them is
    // read as a word of its own and yields 9. Another length would split the text elsewhere and
    // lose the label.
    const std::string longWord(511, 'w');
    struct Case {
        const char* what;
        std::string text;
        const char* label;
        int result;
        long long value;
    } cases[] = {
        {"meminfo", kMeminfo, "MemTotal:", 1, 16318784},
        {"a later line", kMeminfo, "SwapFree:", 1, 8388000},
        {"tasks.h", "#ifndef _LINUX_TASKS_H\n#define NR_TASKS\t512\t/* on x86 */\n", "NR_TASKS", 1, 512},
        {"no such label", kMeminfo, "Hugepagesize:", 0, 0},
        {"a label glued to its number is no label", "MemTotal:5 kB\n", "MemTotal:", 0, 0},
        {"no number after the label", "MemTotal: kB 5\n", "MemTotal:", 0, 0},
        {"the label at the end", "x MemTotal:", "MemTotal:", 0, 0},
        {"the tail of a word of more than 511 characters counts as a word", longWord + "MemTotal: 9\n",
         "MemTotal:", 1, 9},
        {"above the 64-bit range", "MemTotal: 99999999999999999999 kB\n", "MemTotal:", 1, LLONG_MAX},
        {"empty", "", "MemTotal:", 0, 0},
    };
    for (const Case& c : cases) {
        // No case expects -1, so a parser that returned 1 without storing a number would fail the
        // comparison below.
        long long value = -1;
        EXPECT_EQ(c.result, parseLabelledNumber(c.text.data(), c.text.size(), c.label, &value)) << c.what;
        if (c.result == 1) EXPECT_EQ(c.value, value) << c.what;
    }
}

// Order matters: SwapFree is looked for after SwapTotal, so the reversed text gives 0 although
// both labels are there. In the large case the total is 2^33 kB, which 32 bits would turn into 0,
// and the free figure is 2^31, one more than a signed 32-bit number holds.
TEST(ProcParsers, SwapTotalThenSwapFree) {
    struct Case {
        const char* what;
        std::string text;
        int result;
        long long total, free;
    } cases[] = {
        {"meminfo", kMeminfo, 1, 8388604, 8388000},
        {"above 2^32 kB", "SwapTotal: 8589934592 kB\nSwapFree: 2147483648 kB\n", 1, 8589934592LL, 2147483648LL},
        {"SwapFree before SwapTotal is not seen", "SwapFree: 5 kB\nSwapTotal: 10 kB\n", 0, 0, 0},
        {"no SwapFree", "SwapTotal: 10 kB\n", 0, 0, 0},
        {"no SwapTotal", "SwapFree: 10 kB\n", 0, 0, 0},
    };
    for (const Case& c : cases) {
        long long total = -1, free = -1;
        EXPECT_EQ(c.result, parseSwap(c.text.data(), c.text.size(), &total, &free)) << c.what;
        if (c.result == 1) {
            EXPECT_EQ(c.total, total) << c.what;
            EXPECT_EQ(c.free, free) << c.what;
        }
    }
}

// The figure wanted is the one after the slash: "3/97" gives 97, not 3. A negative number is
// passed on with result 1, so success alone does not tell a caller that the count is positive.
TEST(ProcParsers, TasksInUseFromLoadavg) {
    struct Case {
        std::string text;
        int result;
        long long inUse;
    } cases[] = {
        {"0.50 0.40 0.30 3/97 12345\n", 1, 97},
        {"0.50 0.40 0.30 3/ 97 12345\n", 1, 97},  // white space after the slash is skipped
        {"0.50 0.40 0.30 3/-2 1\n", 1, -2},
        {"0.50 0.40 0.30 3 97\n", 0, 0},
        {"1/x\n", 0, 0},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        long long inUse = -1;
        EXPECT_EQ(c.result, parseTasksInUse(c.text.data(), c.text.size(), &inUse)) << c.text;
        if (c.result == 1) EXPECT_EQ(c.inUse, inUse) << c.text;
    }
}

// All the numbers asked for must be there in a row, or the result is 0: "1024 24" falls one short
// of three, and "1024 x 8192" stops at the x. The empty text fails even when one number is asked
// for.
TEST(ProcParsers, LeadingNumbers) {
    struct Case {
        std::string text;
        int count;
        int result;
        long long values[3];
    } cases[] = {
        {"1024\t24\t8192\n", 3, 1, {1024, 24, 8192}},
        {"447\t0\t9223372036854775807\n", 3, 1, {447, 0, LLONG_MAX}},
        {"900\n", 1, 1, {900, 0, 0}},
        {"1024 24\n", 3, 0, {0, 0, 0}},
        {"1024 x 8192\n", 3, 0, {0, 0, 0}},
        {"", 1, 0, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Three slots bound the count a case may ask for. The comparison covers the first count of
        // them, so for "900" with count 1 the other two are not checked.
        long long values[3] = {0, 0, 0};
        EXPECT_EQ(c.result, parseLeadingNumbers(c.text.data(), c.text.size(), values, c.count)) << c.text;
        if (c.result == 1)
            for (int i = 0; i < c.count; ++i) EXPECT_EQ(c.values[i], values[i]) << c.text << " #" << i;
    }
}

// The second field of a line is unescaped and compared with a mount point as df shows it. A name
// taken up to a blank also matches, so "/mnt/my" is found in "/mnt/my\040disk", but "/bo" is not
// found in "/boot". A "?" matches itself or one control character, and U+FFFD matches one wide
// control character; neither matches a printable letter, or a missing mount would pass as present.
TEST(ProcParsers, MountTableLines) {
    // The doubled backslashes put the table's own octal escapes into the text: \040 is a blank and
    // \134 a backslash.
    const std::string table =
        "/dev/hda1 / ext4 rw 0 0\n"
        "/dev/hda2\t/boot ext2 rw 0 0\n"
        "/dev/sdb1 /mnt/my\\040disk ext4 rw 0 0\n"
        "tmpfs /run/back\\134slash tmpfs rw 0 0\n"
        "garbage\n"
        "\n";
    // The length limit is tried from both sides: 8185 letters, a blank and "/far" make 8190
    // characters and fit in 8191, while after 8188 letters and the blank just "/f" is left. The
    // texts with a NUL byte give their length, 20, because a string built from the bare literal
    // would end at the NUL.
    struct Case {
        const char* what;
        std::string table;
        const char* mountPoint;
        int result;
    } cases[] = {
        {"root", table, "/", 1},
        {"after a tab", table, "/boot", 1},
        {"no partial match", table, "/bo", 0},
        {"escaped blank, taken up to the blank", table, "/mnt/my", 1},
        {"escaped blank, whole", table, "/mnt/my disk", 1},
        {"escaped backslash", table, "/run/back\\slash", 1},
        {"a line of one field has no mount point", table, "garbage", 0},
        {"absent", table, "/home", 0},
        {"a NUL byte ends the fields of its line", std::string("dev /a\0b x\ndev /c x\n", 20), "/a", 1},
        {"the next line after a NUL byte", std::string("dev /a\0b x\ndev /c x\n", 20), "/c", 1},
        {"a mount point within 8191 characters of its line", std::string(8185, 'd') + " /far x\n", "/far", 1},
        {"a mount point that runs past 8191 characters is cut there", std::string(8188, 'd') + " /far x\n", "/far",
         0},
        {"the line after an overlong one", std::string(9000, 'o') + " /x\ndev /near x\n", "/near", 1},
        {"the tail of an overlong line is no line", std::string(8191, 'o') + " /tail x\n", "/tail", 0},
        {"empty", "", "/", 0},
        // df prints a control character as "?" and, in a UTF-8 locale, a
        // wide control character as U+FFFD; the table escapes a newline and
        // a tab and holds the others raw
        {"escaped newline, as df prints it", "none /mnt/nl\\012x tmpfs rw 0 0\n", "/mnt/nl?x", 1},
        {"escaped tab, as df prints it", "none /mnt/t\\011ab tmpfs rw 0 0\n", "/mnt/t?ab", 1},
        {"raw control characters", "none /mnt/c\001d\177e tmpfs rw 0 0\n", "/mnt/c?d?e", 1},
        {"raw line separator, as df prints it in UTF-8", "none /mnt/ls\xe2\x80\xa8x tmpfs rw 0 0\n",
         "/mnt/ls\xef\xbf\xbdx", 1},
        {"raw C1 control, as df prints it in UTF-8", "none /mnt/c1\xc2\x85x tmpfs rw 0 0\n", "/mnt/c1\xef\xbf\xbdx", 1},
        {"the same, as df prints it in the C locale", "none /mnt/ls\xe2\x80\xa8x tmpfs rw 0 0\n",
         "/mnt/ls\xe2\x80\xa8x", 1},
        {"a question mark of its own", "none /mnt/q? tmpfs rw 0 0\n", "/mnt/q?", 1},
        {"a question mark stands for no printable character", "none /mnt/nlyx tmpfs rw 0 0\n", "/mnt/nl?x", 0},
        {"a question mark stands for one character", "none /mnt/nl\\012\\012x tmpfs rw 0 0\n", "/mnt/nl?x", 0},
        {"U+FFFD stands for no ASCII character", "none /mnt/lsyx tmpfs rw 0 0\n", "/mnt/ls\xef\xbf\xbdx", 0},
        {"an escaped newline, taken up to a blank", "none /mnt/a\\012b\\040c tmpfs rw 0 0\n", "/mnt/a?b", 1},
        {"a mount point ending in a newline", "none /mnt/end\\012 tmpfs rw 0 0\n", "/mnt/end?", 1},
        {"a mount point holding \")\"", "/dev/sdd1 /media/usb(old) vfat rw 0 0\n", "/media/usb(old)", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, mountTableHas(c.table.data(), c.table.size(), c.mountPoint)) << c.what;
}

// The count is the number of line breaks, plus one if text follows the last break: "header\nrow"
// has one break and gives 2. A blank line counts too, so "header\nrow\n\n" gives 3.
TEST(DfCapture, LinesCountALastLineWithoutItsBreak) {
    struct Case {
        std::string text;
        int lines;
    } cases[] = {{"", 0}, {"header\n", 1}, {"header\nrow", 2}, {"header\nrow\n\n", 3}};
    for (const Case& c : cases) EXPECT_EQ(c.lines, dfCaptureLines(c.text.data(), c.text.size())) << c.text;
}

// A capture beyond its limit is read up to its last whole line there: the
// row the limit cuts would name a mount point that does not exist.
TEST(DfCapture, ARowCutByTheLimitIsNoRow) {
    ScratchDir scratch;
    const std::string header = "Filesystem 1K-blocks Used Available Use% Mounted on\n";
    const std::string row = "/dev/sda1 1000 500 500 50% /mnt/data\n";
    std::string capture = header;
    while (capture.size() + row.size() < DF_CAPTURE_TEXT_LIMIT - 1) capture += row;
    // Here the capture is the header and whole rows, with less than one more row's space before
    // the limit. This is the length the reader must fall back to. A row is 37 bytes, so the two
    // rows added next carry the file past the limit by at least 36.
    size_t whole = capture.size();
    capture += row + row;  // the limit falls inside the first of these
    ASSERT_TRUE(writeFile(scratch.root + "/capture.txt", capture));

    FileText text = fileTextOver(nullptr, 0, DF_CAPTURE_TEXT_LIMIT);
    // Reaching the limit is no failure: the result is still 1, and the cut flag tells that text
    // was dropped.
    ASSERT_EQ(1, dfReadCaptureFile((scratch.root + "/capture.txt").c_str(), &text));
    EXPECT_EQ(1, text.cut);
    EXPECT_EQ(whole, text.length);
    size_t offset = 0;
    // The offset is shared: skipping the header moves it to the first row, and dfNextRow carries
    // on from there. Without this step the row count below would not start at the first row.
    ASSERT_TRUE(dfSkipHeader(text.text, text.length, &offset));
    DfRow last{};
    int rows = 0;
    while (dfNextRow(text.text, text.length, &offset, &last)) ++rows;
    // Each row has the same length, so the bytes after the header divided by 37 give the exact
    // number of rows. One more would mean the cut row had been taken for a row.
    EXPECT_EQ((int)((whole - header.size()) / row.size()), rows);
    // This is read after dfNextRow has returned 0, so that last call must leave the previous row's
    // mount in place. The mount is taken by its length, not up to a terminator.
    EXPECT_EQ("/mnt/data", std::string(last.mount, last.mountLength));
    fileTextFree(&text);

    FileText missing = fileTextOver(nullptr, 0, DF_CAPTURE_TEXT_LIMIT);
    // A file that does not exist gives 0, unlike a cut one, and the text is still handed to
    // fileTextFree, which has to accept it after a failed read.
    EXPECT_EQ(0, dfReadCaptureFile((scratch.root + "/none.txt").c_str(), &missing));
    fileTextFree(&missing);
}

}  // namespace
