// Reading a file whole: growth, the limit, failures, and the descriptor
// closed on every path.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "base/readfile.h"
#include "support/scratch.h"

namespace {

// The number of descriptors this process holds open.
int openDescriptors() {
    // The listing also counts ".", ".." and its own descriptor. The surplus is constant, so
    // compare two counts rather than read one as exact.
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int n = 0;
    while (readdir(dir) != nullptr) ++n;
    closedir(dir);
    return n;
}

struct ReadFileTest : ::testing::Test {
    ScratchDir scratch;
    std::string path(const char* name) { return scratch.root + "/" + name; }
};

TEST_F(ReadFileTest, ReadsWholeAndGrowsBeyondItsStorage) {
    struct Case {
        const char* what;
        size_t fileSize;
        size_t storageSize;
        // Counts the terminating NUL: a limit of 64 leaves 63 characters, so a file of 63 bytes is
        // whole and one of 64 is cut.
        size_t limit;
        long result;
        int cut;
    } cases[] = {
        {"fits the storage", 10, 64, 1024, 10, 0},
        {"empty file", 0, 64, 1024, 0, 0},
        {"grows on the heap", 100000, 64, 1 << 20, 100000, 0},
        {"no storage at all", 3000, 0, 1 << 20, 3000, 0},
        {"exactly the limit less its NUL", 63, 16, 64, 63, 0},
        {"one byte more is cut", 64, 16, 64, 63, 1},
        {"cut within the storage", 100, 64, 64, 63, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string content(c.fileSize, 'x');
        // A running alphabet rather than one repeated letter, so that a block misplaced or
        // repeated while the buffer grows is likely to show.
        for (size_t i = 0; i < content.size(); ++i) content[i] = (char)('a' + i % 26);
        ASSERT_TRUE(writeFile(path("f"), content));
        char storage[64];
        // A storage size of 0 passes nullptr, so the first byte already needs the heap.
        FileText text = fileTextOver(c.storageSize ? storage : nullptr, c.storageSize, c.limit);
        EXPECT_EQ(c.result, readFileAt(AT_FDCWD, path("f").c_str(), &text));
        EXPECT_EQ((size_t)c.result, text.length);
        EXPECT_EQ(c.cut, text.cut);
        EXPECT_EQ(content.substr(0, (size_t)c.result), std::string(text.text));  // NUL-terminated there
        // Room for the NUL is part of the size, and growth may not take the size past the limit.
        EXPECT_LE(text.length + 1, text.size);
        EXPECT_LE(text.size, c.limit);
        fileTextFree(&text);
        // Freeing gives up a grown buffer and points the text back at the storage it began with,
        // or at null if there was none.
        EXPECT_EQ(c.storageSize ? storage : nullptr, text.text);
    }
}

TEST_F(ReadFileTest, AKeptBufferServesTheNextFile) {
    char storage[32];
    FileText text = fileTextOver(storage, sizeof storage, 1 << 20);
    ASSERT_TRUE(writeFile(path("big"), std::string(5000, 'b')));
    ASSERT_TRUE(writeFile(path("small"), "tiny"));
    EXPECT_EQ(5000, readFileAt(AT_FDCWD, path("big").c_str(), &text));
    // 5000 bytes do not fit the 32 of storage, so this points to the heap. The next read must
    // leave the pointer alone, which shows the buffer is reused.
    char* grown = text.text;
    EXPECT_EQ(4, readFileAt(AT_FDCWD, path("small").c_str(), &text));
    EXPECT_EQ(grown, text.text);  // no allocation for a smaller file
    EXPECT_STREQ("tiny", text.text);
    fileTextFree(&text);
}

TEST_F(ReadFileTest, FailuresAndARelativePath) {
    char storage[64];
    FileText text = fileTextOver(storage, sizeof storage, 1024);
    EXPECT_EQ(READ_FILE_NOT_OPENED, readFileAt(AT_FDCWD, path("missing").c_str(), &text));
    // After a failure the text is an empty string, so a caller that prints it anyway gets no stale
    // content.
    EXPECT_STREQ("", text.text);
    // A directory opens but does not read.
    EXPECT_EQ(READ_FILE_FAILED, readFileAt(AT_FDCWD, scratch.root.c_str(), &text));
    EXPECT_STREQ("", text.text);

    ASSERT_TRUE(writeFile(path("rel"), "relative"));
    int dir = open(scratch.root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    // The name is resolved against the directory descriptor, not the working directory.
    EXPECT_EQ(8, readFileAt(dir, "rel", &text));
    EXPECT_STREQ("relative", text.text);
    close(dir);
}

TEST_F(ReadFileTest, TheDescriptorIsClosedOnEveryPath) {
    ASSERT_TRUE(writeFile(path("f"), std::string(5000, 'f')));
    int before = openDescriptors();
    // Rules out the -1 of a failed listing, which would otherwise match a second failure at the
    // end.
    ASSERT_GT(before, 0);
    FileText text = fileTextOver(nullptr, 0, 1024);
    readFileAt(AT_FDCWD, path("f").c_str(), &text);        // cut
    readFileAt(AT_FDCWD, scratch.root.c_str(), &text);     // read fails
    readFileAt(AT_FDCWD, path("missing").c_str(), &text);  // no open
    FileText whole = fileTextOver(nullptr, 0, 1 << 20);
    // Files in /proc report a size of 0, so the text can only be found by reading up to the end,
    // not by asking for the size first.
    readFileAt(AT_FDCWD, "/proc/self/status", &whole);   // the real /proc
    EXPECT_NE(nullptr, strstr(whole.text, "VmRSS:"));
    fileTextFree(&text);
    fileTextFree(&whole);
    // Covers the cut, the failed read, the failed open and the complete read together; a
    // descriptor left by one of them raises the count.
    EXPECT_EQ(before, openDescriptors());
}

// The text is shortened to just after its last line feed: "a\nb\nc" goes from 5 characters to 4.
// Without a line feed nothing is left, since even the first line may be incomplete.
TEST(FileTextLines, ACutTextKeepsItsWholeLines) {
    struct Case {
        std::string text, kept;
    } cases[] = {
        {"a\nb\nc", "a\nb\n"},
        {"a\nb\n", "a\nb\n"},
        {"no line break", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string copy = c.text;
        // Works directly in the string's own memory; the extra 1 is the NUL that std::string keeps
        // after its characters.
        FileText text = fileTextOver(&copy[0], copy.size() + 1, copy.size() + 1);
        // Set by hand because no read has filled the text here.
        text.length = copy.size();
        fileTextWholeLines(&text);
        EXPECT_EQ(c.kept, std::string(text.text, text.length)) << c.text;
        EXPECT_EQ('\0', text.text[text.length]);
    }
}

}  // namespace
