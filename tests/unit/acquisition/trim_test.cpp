// Archive trimming on real files in a scratch directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

#include "acquisition/trim.h"
#include "base/DEBUGMSG.h"
#include "support/scratch.h"

namespace {

const long long MiB = 1048576;

// Archive-like text of at least `bytes` bytes: numbered lines of varying length.
std::string archiveText(long long bytes) {
    std::string text;
    text.reserve((size_t)bytes + 64);
    for (int i = 0; (long long)text.size() < bytes; ++i)
        text += std::to_string(1700000000 + i) + " 3 0 12.20 7 0 " + std::to_string(i % 997) + ".00 \n";
    return text;
}

// What trimming to `limit` bytes must keep: everything after the first
// newline at or after offset size - limit.
std::string keptPart(const std::string& text, long long limit) {
    size_t cut = text.size() > (size_t)limit ? text.size() - (size_t)limit : 0;
    size_t newline = text.find('\n', cut);
    return newline == std::string::npos ? std::string() : text.substr(newline + 1);
}

struct TrimTest : ::testing::Test {
    ScratchDir scratch;
    TrimRun trimming{};
    std::string archive;
    void SetUp() override {
        closeLogFile();
        archive = scratch.data + "arch.dat";
    }
    void TearDown() override { closeLogFile(); }
};

TEST_F(TrimTest, CutsBackToWholeNewestLinesOnlyAboveATenthOverTheLimit) {
    struct Case {
        const char* what;
        int maxMB;
        long long size;  // bytes of archive text (cut to exactly this size)
        bool trimmed;
    } cases[] = {
        {"1 MB, just over 1.1 MB", 1, (long long)(1.1 * MiB) + 1, true},
        {"1 MB, well over", 1, 3 * MiB, true},
        {"5 MB, exactly 1.1 times", 5, 5767168, false},
        {"5 MB, one byte more", 5, 5767169, true},
        {"1 MB, under the limit", 1, MiB / 2, false},
        {"2048 MB does not wrap to a negative limit", 2048, 2 * MiB, false},
        {"4096 MB", 4096, 2 * MiB, false},
        {"largest int", 2147483647, 2 * MiB, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = archiveText(c.size).substr(0, (size_t)c.size);
        ASSERT_TRUE(writeFile(archive, text));
        EXPECT_EQ(1, trim(&trimming, archive.c_str(), c.maxMB));
        std::string after = readFile(archive);
        if (c.trimmed) {
            long long limit = (long long)c.maxMB * MiB;
            EXPECT_EQ(keptPart(text, limit), after);
            EXPECT_LE((long long)after.size(), limit);
            EXPECT_GT((long long)after.size(), limit - 200);  // at most one line short
            EXPECT_EQ('\n', text[text.size() - after.size() - 1]);  // begins at a line start
        } else {
            EXPECT_EQ(text, after);
        }
        EXPECT_FALSE(fileExists("temp"));
    }
}

TEST_F(TrimTest, KeptPartOfWholeCopyBlocks) {
    // The part after the cut is exactly two 32768-byte blocks.
    std::string kept;
    while (kept.size() < 65536) kept += "1700000000 3 0 1.00 \n";
    kept.resize(65535);
    kept += "\n";
    std::string text = std::string(MiB + MiB / 5, 'x') + "\n" + kept;
    // Cut so that the first newline after it is the one before `kept`.
    ASSERT_TRUE(writeFile(archive, text));
    EXPECT_EQ(1, trim(&trimming, archive.c_str(), 1));
    EXPECT_EQ(keptPart(text, MiB), readFile(archive));
    EXPECT_EQ(kept, readFile(archive));
}

TEST_F(TrimTest, ZeroMaximumEmptiesAnyNonEmptyArchive) {
    ASSERT_TRUE(writeFile(archive, "1700000000 3 0 1.00 \n"));
    EXPECT_EQ(1, trim(&trimming, archive.c_str(), 0));
    EXPECT_TRUE(fileExists(archive));
    EXPECT_EQ("", readFile(archive));
    EXPECT_EQ(1, trim(&trimming, archive.c_str(), 0));  // empty: not larger than 0, untouched
    EXPECT_TRUE(fileExists(archive));
}

TEST_F(TrimTest, SecondTrimInARowChangesNothing) {
    ASSERT_TRUE(writeFile(archive, archiveText(2 * MiB)));
    ASSERT_EQ(1, trim(&trimming, archive.c_str(), 1));
    std::string once = readFile(archive);
    struct stat before, after;
    ASSERT_EQ(0, stat(archive.c_str(), &before));
    EXPECT_EQ(1, trim(&trimming, archive.c_str(), 1));
    ASSERT_EQ(0, stat(archive.c_str(), &after));
    EXPECT_EQ(once, readFile(archive));
    EXPECT_EQ(before.st_ino, after.st_ino);  // not even rewritten
}

// True when a file system takes a hole in a file without allocating it: a
// probe file with a hole of 8 MiB holds far less than that on the disk.
bool holesAreFree(const std::string& dir) {
    std::string probe = dir + "hole-probe";
    FILE* f = fopen(probe.c_str(), "wb");
    if (f == nullptr) return false;
    bool written = fseeko(f, (off_t)(8 * MiB), SEEK_SET) == 0 && fputc('x', f) != EOF;
    written = fclose(f) == 0 && written;
    struct stat st;
    bool sparse = written && stat(probe.c_str(), &st) == 0 && (long long)st.st_blocks * 512 < MiB;
    remove(probe.c_str());
    return sparse;
}

TEST_F(TrimTest, ArchiveOfMoreThanTwoGibibytes) {
    // A sparse file: a hole of 2.5 GiB followed by real lines. Where holes
    // take disk space, the file would fill 2.5 GiB of the machine's disk.
    if (!holesAreFree(scratch.data)) GTEST_SKIP() << "the scratch file system does not keep holes in files";
    std::string lines = archiveText(2 * MiB);
    FILE* f = fopen(archive.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(0, fseeko(f, (off_t)(5 * 512 * MiB), SEEK_SET));
    ASSERT_EQ(lines.size(), fwrite(lines.data(), 1, lines.size(), f));
    ASSERT_EQ(0, fclose(f));
    long long size = 5 * 512 * MiB + (long long)lines.size();
    EXPECT_EQ(size, getfilesize(&trimming, archive.c_str()));

    EXPECT_EQ(1, trim(&trimming, archive.c_str(), 1));
    EXPECT_EQ(keptPart(lines, MiB), readFile(archive));
}

TEST_F(TrimTest, FailuresLeaveTheArchiveAsItWas) {
    std::string text = archiveText(2 * MiB);

    // No archive: nothing is created.
    EXPECT_EQ(-1, getfilesize(&trimming, archive.c_str()));
    EXPECT_EQ(1, trim(&trimming, archive.c_str(), 1));
    EXPECT_FALSE(fileExists(archive));
    std::string log = readFile(scratch.log + "/VorelAgent.log");
    EXPECT_NE(std::string::npos, log.find("Cannot Get Filesize of " + archive)) << log;

    // "temp" cannot be opened.
    ASSERT_TRUE(writeFile(archive, text));
    ASSERT_EQ(0, mkdir("temp", 0755));
    EXPECT_EQ(1, trim(&trimming, archive.c_str(), 1));
    EXPECT_EQ(text, readFile(archive));
    EXPECT_NE(std::string::npos,
              readFile(scratch.log + "/VorelAgent.log").find("Cannot Open Temp File For Database Trimming"));
    ASSERT_EQ(0, rmdir("temp"));

    // The archive path names something that opens but cannot be read.
    std::string dir = scratch.data + "archive-dir";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    EXPECT_EQ(1, trim(&trimming, dir.c_str(), 0));
    struct stat st;
    EXPECT_EQ(0, stat(dir.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_FALSE(fileExists("temp"));
}

TEST_F(TrimTest, FullDiskWhileCopyingKeepsTheArchive) {
    std::string text = archiveText(3 * MiB);
    ASSERT_TRUE(writeFile(archive, text));
    // Files may not grow beyond 64 KiB: the copy of the kept part fails.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit old;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    struct rlimit small = old;
    small.rlim_cur = 65536;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    int result = trim(&trimming, archive.c_str(), 1);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &old));
    signal(SIGXFSZ, SIG_DFL);

    EXPECT_EQ(1, result);
    EXPECT_EQ(text, readFile(archive));
    EXPECT_FALSE(fileExists("temp"));  // the unfinished copy gives its space back
}

int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A failure that lasts is reported when it begins, not at every cycle's
// trim, and again once it has ended and begun anew.
TEST_F(TrimTest, LastingFailuresAreReportedOncePerOccurrence) {
    std::string text = archiveText(2 * MiB);
    struct Case {
        const char* what;
        const char* report;  // in the log, as the message or as the fatal event
        void (*breakIt)(const std::string& archive);
        void (*mendIt)(const std::string& archive, const std::string& text);
    } cases[] = {
        {"no archive", "Cannot Get Filesize of ", [](const std::string& a) { unlink(a.c_str()); },
         [](const std::string& a, const std::string& t) { ASSERT_TRUE(writeFile(a, t)); }},
        {"\"temp\" cannot be opened", "Cannot Open Temp File For Database Trimming",
         [](const std::string&) { ASSERT_EQ(0, mkdir("temp", 0755)); },
         [](const std::string&, const std::string&) { ASSERT_EQ(0, rmdir("temp")); }},
        {"the copy fails on a full disk", "copy to temp failed",
         [](const std::string&) {
             // files may not grow beyond 64 KiB (the debug log stays below)
             signal(SIGXFSZ, SIG_IGN);
             struct rlimit small;
             ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &small));
             small.rlim_cur = 65536;
             ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
         },
         [](const std::string&, const std::string&) {
             struct rlimit any;
             ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &any));
             any.rlim_cur = any.rlim_max;
             ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &any));
             signal(SIGXFSZ, SIG_DFL);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeFile(archive, text));
        for (int occurrence = 1; occurrence <= 2; ++occurrence) {
            c.breakIt(archive);
            for (int cycle = 0; cycle < 3; ++cycle) EXPECT_EQ(1, trim(&trimming, archive.c_str(), 1));
            EXPECT_EQ(occurrence, countOf(readFile(scratch.log + "/VorelAgent.log"), c.report));
            c.mendIt(archive, text);
            EXPECT_EQ(1, trim(&trimming, archive.c_str(), 1));
            EXPECT_EQ(keptPart(text, MiB), readFile(archive));
            ASSERT_TRUE(writeFile(archive, text));
        }
    }
}

TEST_F(TrimTest, RenameAcrossFileSystemsKeepsTheArchiveAndTemp) {
    // "temp" lies in the working directory; put the archive on another file system.
    struct statvfs here, shm;
    if (statvfs(".", &here) != 0 || statvfs("/dev/shm", &shm) != 0 || here.f_fsid == shm.f_fsid)
        GTEST_SKIP() << "no second file system at /dev/shm";
    char name[] = "/dev/shm/vatix-trim-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string text = archiveText(2 * MiB);
    ASSERT_TRUE(writeFile(name, text));
    EXPECT_EQ(1, trim(&trimming, name, 1));
    EXPECT_EQ(text, readFile(name));
    EXPECT_EQ(keptPart(text, MiB), readFile("temp"));
    unlink(name);
}

}  // namespace
