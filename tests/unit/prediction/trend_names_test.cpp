// The trend-file naming rule, and the writer, the viewer's reader and the
// deletion following it alike in a scratch data directory.
#include <gtest/gtest.h>
#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/DEBUGMSG.h"
#include "base/fields.h"
#include "prediction/trendNames.h"
#include "prediction/trendResultFiles.h"
#include "support/links.h"
#include "support/scratch.h"
#include "trendviewer/trendFiles.h"
#include "trendviewer/trendRead.h"

namespace {

// The path is home, name, instance and "BM", then ".ini" when series is null or the series and
// ".gnp" otherwise. Only home may contain a separator: one in name, instance or series, or a null
// name, gives result 0. The instance is joined as given here, so "a/b" is refused rather than
// rewritten.
TEST(FormatTrendPath, JoinsTheTextsAndRefusesASeparatorOrALongPath) {
    struct Case {
        const char* what;
        const char* home;
        const char* name;
        const char* instance;
        const char* series;
        // Capacity told to the function, counting the terminating null: "d/NiBM.ini" has 10
        // characters, so 11 is accepted and 10 refused.
        size_t size;
        int result;
        const char* path;
    } cases[] = {
        {"script", "d/", "N", "a_b", nullptr, 256, 1, "d/Na_bBM.ini"},
        {"point file", "d/", "N", "a_b", "PRD", 256, 1, "d/Na_bBMPRD.gnp"},
        {"home as a plain prefix", "d/run1_", "N", "", "SMP", 256, 1, "d/run1_NBMSMP.gnp"},
        {"other characters stay", "", "N*?\"<>|:", "é", nullptr, 256, 1, "N*?\"<>|:éBM.ini"},
        {"name with a separator", "d/", "../x", "i", nullptr, 256, 0, ""},
        {"instance with a separator", "d/", "N", "a/b", nullptr, 256, 0, ""},
        {"series with a separator", "d/", "N", "i", "/../PRD", 256, 0, ""},
        {"null name", "d/", nullptr, "i", nullptr, 256, 0, ""},
        {"exactly fits", "d/", "N", "i", nullptr, 11, 1, "d/NiBM.ini"},
        {"one character too long", "d/", "N", "i", nullptr, 10, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Filled beforehand so that a refusal has to empty the buffer, not merely leave it
        // untouched.
        char out[256] = "garbage";
        EXPECT_EQ(c.result, formatTrendPath(out, c.size, c.home, c.name, c.instance, c.series));
        EXPECT_STREQ(c.path, out);
    }
}

// Whatever follows the last separator of home becomes the start of the prefix: "../data/run1_"
// with "Swap" and "_Total" gives directory "../data/" and prefix "run1_Swap_TotalBM". The
// directory keeps its trailing separator, and is "." when home has none. Unlike in
// formatTrendPath, separators in the instance become underscores, while one in the name is still
// refused.
TEST(LocateTrendFiles, SplitsTheHomeDirectoryAtItsLastSeparator) {
    struct Case {
        const char* what;
        const char* home;
        const char* name;
        const char* instance;
        int result;
        const char* directory;
        const char* prefix;
    } cases[] = {
        {"home ending in a separator", "../data/", "Disk", "/dev/hda1 /", 1, "../data/", "Disk_dev_hda1__BM"},
        {"home as a plain prefix", "../data/run1_", "Swap", "_Total", 1, "../data/", "run1_Swap_TotalBM"},
        {"home without a separator", "run1_", "Swap", "", 1, ".", "run1_SwapBM"},
        {"empty home", "", "Swap", "", 1, ".", "SwapBM"},
        {"the root directory", "/", "Swap", "", 1, "/", "SwapBM"},
        {"name leading upwards", "../data/", "../other/victim", "_Total", 0, "", ""},
        {"absolute name", "../data/", "/etc/passwd", "", 0, "", ""},
        {"name into a subdirectory", "../data/", "sub/x", "", 0, "", ""},
        {"dots without a separator stay in the directory", "../data/", "..", "", 1, "../data/", "..BM"},
        {"the instance is made file-safe", "d/", "N", "a/b c:d*?\"<>|", 1, "d/", "Na_b_c_d______BM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char directory[64] = "garbage", prefix[64] = "garbage";
        EXPECT_EQ(c.result, locateTrendFiles(c.home, c.name, c.instance, directory, sizeof directory, prefix,
                                             sizeof prefix));
        EXPECT_STREQ(c.directory, directory);
        EXPECT_STREQ(c.prefix, prefix);
    }
    // A prefix that does not fit names no file rather than a shorter one.
    char directory[64], prefix[12];
    // "NameinstanceBM" needs 15 bytes with its null and prefix has 12; "NameinstBM" below needs
    // 11. A shortened prefix could match the files of another resource.
    EXPECT_EQ(0, locateTrendFiles("d/", "Name", "instance", directory, sizeof directory, prefix, sizeof prefix));
    EXPECT_STREQ("", prefix);
    EXPECT_EQ(1, locateTrendFiles("d/", "Name", "inst", directory, sizeof directory, prefix, sizeof prefix));
    EXPECT_STREQ("NameinstBM", prefix);
}

// An asterisk in the prefix matches only an asterisk, and "DiskBM" does not match
// "Disk_dev_hda1BM.ini" because the texts differ right after "Disk". The entries "." and ".." are
// rejected even when they equal the prefix, yet "..BM.ini" is an ordinary file name.
TEST(IsTrendFileOf, ComparesTheBeginningLiterally) {
    struct Case { const char* file; const char* prefix; int result; } cases[] = {
        {"DiskBM.ini", "DiskBM", 1},
        {"DiskBMPRD.gnp", "DiskBM", 1},
        {"Disk_dev_hda1BM.ini", "DiskBM", 0},
        {"xBM.ini", "*BM", 0},
        {"*BM.ini", "*BM", 1},
        {"..", "..", 0},
        {".", ".", 0},
        {"..BM.ini", "..BM", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, isTrendFileOf(c.file, c.prefix)) << c.file << " " << c.prefix;
}

// What the writer writes, the reader finds under the host's file-safe
// instance name and the deletion removes, and nothing else; a resource the
// writer refuses has nothing read or removed, inside the data directory or
// outside it.
struct TrendNamesAgreeTest : ::testing::Test {
    TrendFilesRun trendFiles{};
    ScratchDir scratch;
    // Members are initialised in declaration order, so home must stay after scratch, and clasp
    // after home, whose buffer it is given.
    std::string home = scratch.data;
    Clasp clasp = claspWithHome(&home[0]);
    void SetUp() override { closeLogFile(); }
    // Runs before the members are destroyed, so the log is closed while the scratch directory
    // still exists.
    void TearDown() override { closeLogFile(); }
};

TEST_F(TrendNamesAgreeTest, WriterReaderAndDeletionNameTheSameFiles) {
    // The safe column is the instance as it appears in file names. The name has no such column
    // because it is used unchanged, even with shell characters such as those in the last row.
    struct Case { const char* name; const char* instance; const char* safe; } cases[] = {
        {"Disk", "/dev/hda1 /boot", "_dev_hda1__boot"},
        {"Swap", "_Total", "_Total"},
        {"N", "a/b c:d*?\"<>|e", "a_b_c_d______e"},
        {"Ré", "/dev/disk/by-label/Données", "_dev_disk_by-label_Données"},
        {"N;$(x)`y`'", "", ""},
    };
    const float xp[2] = {0, 1}, x[2] = {0, 1}, y[2] = {5, 6};
    float yp[2] = {10, 20};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.instance);
        Link link = namedLink(&clasp, c.name, c.instance);
        ASSERT_EQ(1, writeTrendResultFiles(&trendFiles, &link, -1, 100, 2.0, "linear", 2, xp, yp, 2, x, y, 1000));
        std::string stem = std::string(c.name) + c.safe;
        // The comparison includes order: '.' sorts before 'P', and 'P' before 'S'.
        EXPECT_EQ((std::vector<std::string>{stem + "BM.ini", stem + "BMPRD.gnp", stem + "BMSMP.gnp"}), listing(home));

        char path[TV_PATH_SIZE];
        // The reader is given the instance already made file-safe, whereas the writer and the
        // deletion take the raw one from the link.
        ASSERT_EQ(1, buildTrendPath(path, sizeof path, clasp.DataHomeDirectory, c.name, c.safe, "SMP"));
        // Two samples with an x and a y each make four words.
        EXPECT_EQ(4, forEachWord(path, [](const char*, void*) { return 1; }, nullptr));

        // A bystander without the prefix, created only after the listing above and removed at the
        // end so that the next case starts with an empty directory.
        ASSERT_TRUE(writeFile(home + "keep.txt", "x"));
        EXPECT_EQ(1, deleteResourceTrendFiles(&link));
        EXPECT_EQ((std::vector<std::string>{"keep.txt"}), listing(home));
        remove((home + "keep.txt").c_str());
    }
}

TEST_F(TrendNamesAgreeTest, ANameLeadingOutOfTheDataDirectoryHasNoTrendFiles) {
    // Files that a deletion splitting the joined path at its last '/' would
    // reach: beside the data directory, in a subdirectory of it, and at the
    // root of the scratch tree.
    ASSERT_EQ(0, mkdir((scratch.root + "/other").c_str(), 0755));
    ASSERT_EQ(0, mkdir((home + "sub").c_str(), 0755));
    // Each file name carries the "_TotalBM" that a link with instance "_Total" would produce, so a
    // prefix match in the wrong directory would hit it. The one ending in "keep.txt" shows that
    // the extension would not protect a file.
    const std::vector<std::string> victims = {scratch.root + "/other/victim_TotalBMkeep.txt",
                                              scratch.root + "/other/victim_TotalBM.ini", home + "sub/x_TotalBM.ini",
                                              scratch.root + "/escape_TotalBM.ini"};
    for (const std::string& v : victims) ASSERT_TRUE(writeFile(v, "x")) << v;
    const float xp[2] = {0, 1};
    float yp[2] = {10, 20};
    // The cast gives the list a single element type; the null entry stands for the absolute path,
    // which is known only at run time.
    for (const char* name : {"../other/victim", "sub/x", "../escape", (const char*)nullptr}) {
        Link link = namedLink(&clasp, "", "_Total");
        if (name == nullptr) {
            // the same file named by its absolute path
            std::string absolute = scratch.root + "/other/victim";
            copyField(link.NameIs, absolute.c_str(), sizeof link.NameIs);
        } else {
            copyField(link.NameIs, name, sizeof link.NameIs);
        }
        SCOPED_TRACE(link.NameIs);
        EXPECT_EQ(-1, writeTrendResultFiles(&trendFiles, &link, -1, 100, 2.0, "linear", 2, xp, yp, 2, xp, yp, 1000));
        char path[TV_PATH_SIZE];
        EXPECT_EQ(0, buildTrendPath(path, sizeof path, clasp.DataHomeDirectory, link.NameIs, "_Total", nullptr));
        // The deletion returns 1 although it removes nothing, so the surviving files, not this
        // result, prove the refusal.
        EXPECT_EQ(1, deleteResourceTrendFiles(&link));
        for (const std::string& v : victims) EXPECT_TRUE(fileExists(v)) << v;
    }
    // Only the subdirectory made above remains, so the refused writes left no partial file in the
    // data directory either.
    EXPECT_EQ((std::vector<std::string>{"sub"}), listing(home));
}

}  // namespace
