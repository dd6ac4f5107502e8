/*
 * Feeds small trend files, written into a scratch directory, to the readers behind the trend
 * viewer and checks both their return codes and what they leave in the caller's variables. Output
 * variables are mostly preset to recognisable values, so a test can tell a result that was written
 * from one left alone. The later tests cover path building, word splitting and the listing of
 * resources from a published chain. The trend-file lock, the continue-executing flag, the
 * published clasp and the numeric locale belong to the whole process, so a test that changes one
 * puts it back before the next test runs.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/fields.h"
#include "bridge/javaThreadSync.h"
#include "resources/chain.h"
#include "support/links.h"
#include "support/scratch.h"
#include "trendviewer/trendRead.h"
#include "trendviewer/trendViewer.h"

namespace {

// The two BM.ini texts as the trend-file writer produces them.
std::string bmIniTrue(double limit, int stamp, double hours, const char* model, double level) {
    // The limit goes through %e, so 100 is written as 1.000000e+02 and the readers have to cope
    // with an exponent. The decimal sign follows the process locale, so this helper gives point
    // decimals only while LC_NUMERIC uses a point.
    char buf[1024];
    snprintf(buf, sizeof buf,
             "limit(x) = %e\n set label '@ %d, %.2f hours to exhaustion, %s, notif level=%.2f' at graph .1,.5\n"
             "show label\nplot 'd/NiBMPRD.gnp' with lines, 'd/NiBMSMP.gnp' with linespoints, limit(x)",
             limit, stamp, hours, model, level);
    return buf;
}

// Takes no hours and no level: the second field is a fixed sentence and the level is always -1.00,
// which a reader must return as a real value and not take for a missing one.
std::string bmIniFalse(double limit, int stamp, const char* model) {
    char buf[1024];
    snprintf(buf, sizeof buf,
             "limit(x) = %e\n set label '@ %d, no exhaustion within horizon, %s, notif level=-1.00' at graph "
             ".1,.5\nshow label\nplot 'd/NiBMPRD.gnp' with lines, 'd/NiBMSMP.gnp' with linespoints, limit(x)",
             limit, stamp, model);
    return buf;
}

// Builds a locale whose decimal separator is a comma into the scratch root
// and makes it reachable through LOCPATH. Returns its name, or "" when the
// locale compiler is not there.
std::string commaLocale(const ScratchDir& scratch) {
    std::string out = scratch.root + "/comma_NUM.UTF-8";
    std::string cmd = "localedef -c -i '" VATIX_FIXTURES "/trendviewer/comma_numeric.def' -f UTF-8 '" + out +
                      "' >/dev/null 2>&1";
    if (system(cmd.c_str()) == -1) return "";
    // The last argument replaces a LOCPATH that is already set. setlocale can then find the
    // compiled directory by its bare name.
    setenv("LOCPATH", scratch.root.c_str(), 1);
    return "comma_NUM.UTF-8";
}

struct Label {
    int rc;
    int stamp;
    std::string text;
    float level;
};

// Presets stamp -1, level -2 and the default text before the call. A row that expects these values
// therefore states that the reader left them untouched, while -3 can only have come from the
// reader.
Label readLabel(const std::string& path) {
    Label l{0, -1, TV_DEFAULT_LABEL, -2.0f};
    // The reader is given no size for the text, so the buffer must have the full TV_LABEL_SIZE
    // bytes.
    char text[TV_LABEL_SIZE];
    copyField(text, TV_DEFAULT_LABEL, sizeof text);
    l.rc = readTimeStampLabel(path.c_str(), &l.stamp, text, &l.level);
    l.text = text;
    return l;
}

TEST(ReadTimeStampLabel, ReadsTheFieldsOfTheLabel) {
    ScratchDir scratch;
    // The expected text puts the third field of the label before the second: '@ 7, 1.00 hours to
    // exhaustion, m' gives stamp 7 and "Algorithm: m.      1.00 hours to exhaustion." The level
    // has three outcomes: the number read, -3 when a label is there but its level cannot be read,
    // and -2 when there is no label.
    struct Case {
        const char* what;
        std::string content;
        int stamp;
        std::string text;
        float level;
    } cases[] = {
        {"prediction true", bmIniTrue(100, 1000, 12.5, "hinge regression", 80.0), 1000,
         "Algorithm: hinge regression.      12.50 hours to exhaustion.", 80.0f},
        {"prediction false", bmIniFalse(0, 1766000000, "log linear regression"), 1766000000,
         "Algorithm: log linear regression.      no exhaustion within horizon.", -1.0f},
        {"level without a number", "limit(x) = 1\n set label '@ 7, 1.00 hours to exhaustion, m, notif level=' x", 7,
         "Algorithm: m.      1.00 hours to exhaustion.", -3.0f},
        {"level field of another text", "set label '@ 7, t, m, level 5'", 7, "Algorithm: m.      t.", -3.0f},
        {"time stamp without digits", "set label '@ soon, t, m, notif level=2.25'", 0, "Algorithm: m.      t.",
         2.25f},
        {"no label at all", "limit(x) = 1.000000e+02\nplot 'a' with lines, limit(x)", -1, TV_DEFAULT_LABEL, -2.0f},
        {"only the word of show label", "limit(x) = 1.000000e+02\nshow label\nplot 'a', limit(x)", -1,
         TV_DEFAULT_LABEL, -2.0f},
        {"show label before the label", "show label\n set label '@ 9, t, m, notif level=1.50'", 9,
         "Algorithm: m.      t.", 1.5f},
        {"label as the last word", "limit(x) = 1\n set label", -1, TV_DEFAULT_LABEL, -2.0f},
        {"empty file", "", -1, TV_DEFAULT_LABEL, -2.0f},
    };
    for (const Case& c : cases) {
        std::string path = scratch.data + "NiBM.ini";
        ASSERT_TRUE(writeFile(path, c.content));
        Label l = readLabel(path);
        // The code is 0 even for an empty file or one without a label. It tells that the file
        // could be read, not that a label was found; only the preset values show the difference.
        EXPECT_EQ(0, l.rc) << c.what;
        EXPECT_EQ(c.stamp, l.stamp) << c.what;
        EXPECT_EQ(c.text, l.text) << c.what;
        EXPECT_FLOAT_EQ(c.level, l.level) << c.what;
    }
}

TEST(ReadTimeStampLabel, MissingFileGivesThreeAndKeepsTheDefaults) {
    ScratchDir scratch;
    Label l = readLabel(scratch.data + "absentBM.ini");
    EXPECT_EQ(3, l.rc);
    EXPECT_EQ(-1, l.stamp);
    EXPECT_EQ(TV_DEFAULT_LABEL, l.text);
    EXPECT_FLOAT_EQ(-2.0f, l.level);
}

TEST(ReadTimeStampLabel, LongFieldsAreCutToTheLabelSize) {
    ScratchDir scratch;
    std::string model(250, 'm');
    std::string tte(250, 't');
    std::string path = scratch.data + "NiBM.ini";
    ASSERT_TRUE(writeFile(path, "set label '@ 5, " + tte + ", " + model + ", notif level=3.00'"));
    Label l = readLabel(path);
    EXPECT_EQ(5, l.stamp);
    // The 11 characters of "Algorithm: " and the first 244 of the model fill the 255, so nothing
    // of the second field remains. The level is still 3, because the cut applies to the composed
    // text and not to the parsing.
    EXPECT_EQ(255u, l.text.size());
    EXPECT_EQ("Algorithm: " + model.substr(0, 244), l.text);
    EXPECT_FLOAT_EQ(3.0f, l.level);

    // A field longer than 255 characters is not a label of this format;
    // reading it writes nothing past the field buffers.
    ASSERT_TRUE(writeFile(path, "set label '@ 5, " + std::string(400, 't') + ", m, notif level=3.00'"));
    // The stamp stands before the overlong field and is still read, but the level behind it is not
    // reached and becomes -3. For the text only the upper bound is checked.
    l = readLabel(path);
    EXPECT_EQ(5, l.stamp);
    EXPECT_LE(l.text.size(), 255u);
    EXPECT_FLOAT_EQ(-3.0f, l.level);
}

// The label reader behind the native: the default label is set whatever
// happens, and the trend-file lock is held afterwards exactly on 0 and 3.
TEST(LockFindTimeStampLabel, HoldsTheLockOnZeroAndThreeOnly) {
    ScratchDir scratch;
    std::string present = scratch.data + "NiBM.ini";
    ASSERT_TRUE(writeFile(present, bmIniTrue(100, 1000, 12.5, "hinge regression", 80.0)));
    struct Case {
        const char* what;
        int running;
        std::string path;
        int rc;
        bool held;
        int stamp;
    } cases[] = {
        {"label read", 1, present, 0, true, 1000},
        {"file missing", 1, scratch.data + "absentBM.ini", 3, true, -1},
        {"empty path", 1, "", 3, true, -1},
        {"agent stopping", 0, present, 2, false, -1},
    };
    for (const Case& c : cases) {
        setContinueExecuting(c.running);
        int stamp = -1;
        float level = -2.0f;
        // Starts with foreign text, so the default label can only be there afterwards if the call
        // itself put it there, also on the path that returns 2 without the lock.
        char label[TV_LABEL_SIZE] = "stale text";
        EXPECT_EQ(c.rc, lockFindTimeStampLabel(c.path.c_str(), &stamp, label, &level)) << c.what;
        EXPECT_EQ(c.stamp, stamp) << c.what;
        if (c.rc == 0)
            EXPECT_STREQ("Algorithm: hinge regression.      12.50 hours to exhaustion.", label) << c.what;
        else
            EXPECT_STREQ(TV_DEFAULT_LABEL, label) << c.what;
        // Probes the lock without blocking. EBUSY comes back even though this same thread is the
        // holder, so the probe works without a second thread.
        int trylock = pthread_mutex_trylock(&tvmut);
        EXPECT_EQ(c.held ? EBUSY : 0, trylock) << c.what;
        // The probe itself took the free lock and must give it back, or a later lock attempt would
        // find it busy.
        if (trylock == 0) pthread_mutex_unlock(&tvmut);
        // After 0 and 3 the caller owns the lock and has to release it. Without this the next row
        // would meet a lock still held by the previous one.
        if (c.held) EXPECT_EQ(0, trendViewerUnlockFiles()) << c.what;
    }
    setContinueExecuting(0);
}

// The limit starts at 0, which is also the value expected for a file without a usable definition.
// The return code is passed out separately so that the caller can check both.
int limitOf(const std::string& path, const std::string& content, int* rc) {
    writeFile(path, content);
    int limit = 0;
    *rc = findLimit(path.c_str(), &limit);
    return limit;
}

// The value is cut toward zero, not rounded: 99.9 gives 99, -2.5 gives -2 and 9.550000e+01 gives
// 95. A value too large for an int, such as 1e300, ends at the largest int, since a plain
// conversion of it would be undefined in C++.
TEST(FindLimit, TruncatesTheValueAfterLimitEquals) {
    ScratchDir scratch;
    struct Case {
        const char* what;
        std::string content;
        int limit;
    } cases[] = {
        {"upper limit 100", bmIniTrue(100, 1, 1, "m", 0), 100},
        {"lower limit 0", bmIniFalse(0, 1, "m"), 0},
        {"negative value", "limit(x) = -2.5\n", -2},
        {"fraction", "limit(x) = 99.9\n", 99},
        {"exponent", "limit(x) = 9.550000e+01\n", 95},
        {"no limit definition", "plot 'a' with lines\n", 0},
        {"limit(x) without =", "plot 'a', limit(x)\n", 0},
        {"a word between name and =", "limit(x) is = 42\n", 42},
        {"only the first definition counts", "limit(x) = 7\nlimit(x) = 8\n", 7},
        {"value out of the int range", "limit(x) = 1e300\n", 2147483647},
        {"not a number", "limit(x) = abc\n", 0},
    };
    for (const Case& c : cases) {
        int rc = -1;
        EXPECT_EQ(c.limit, limitOf(scratch.data + "NiBM.ini", c.content, &rc)) << c.what;
        EXPECT_EQ(0, rc) << c.what;
    }
    // 17 is a value no reader default would give, so finding it again proves that a missing file
    // leaves the caller's limit alone.
    int limit = 17;
    EXPECT_EQ(3, findLimit((scratch.data + "absentBM.ini").c_str(), &limit));
    EXPECT_EQ(17, limit);
}

// A process whose numbers use a decimal comma still reads the limit and the
// level the trend files give with a decimal point, and its locale is the
// same afterwards.
TEST(TrendReaders, ReadPointDecimalsUnderACommaLocale) {
    ScratchDir scratch;
    std::string name = commaLocale(scratch);
    ASSERT_NE(nullptr, setlocale(LC_NUMERIC, name.c_str())) << "the comma locale could not be built";
    // The locale is loaded now. Without LOCPATH the readers look for their
    // own locale where the system keeps them (glibc's newlocale leaks its
    // search path on every lookup through LOCPATH; see tests/lsan.supp).
    unsetenv("LOCPATH");
    // Proves that the comma locale is really in force. Without this check the test would also pass
    // under a point locale and show nothing.
    char probe[16];
    snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ("1,5", probe);

    std::string path = scratch.data + "NiBM.ini";
    // The text is written out literally because bmIniTrue would print its numbers with a comma
    // under this locale.
    ASSERT_TRUE(writeFile(path, "limit(x) = 9.990000e+01\n set label '@ 12, t, m, notif level=80.50'"));
    int limit = 0;
    EXPECT_EQ(0, findLimit(path.c_str(), &limit));
    // Parsing by the process locale would stop at the point and give 9 instead of 99, and likewise
    // 80 instead of 80.5 for the level.
    EXPECT_EQ(99, limit);
    Label l = readLabel(path);
    EXPECT_FLOAT_EQ(80.5f, l.level);

    snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ("1,5", probe);
    // Later tests format and parse numbers with a point, so the process goes back to the "C"
    // locale.
    setlocale(LC_NUMERIC, "C");
}

TEST(BuildTrendPath, JoinsTheTextsAndRefusesUnsafeOrLongOnes) {
    // Sized so that the whole path is exactly 255 characters: 2 for "d/", 246 for the name and 7
    // for "iBM.ini". One more character must be refused.
    std::string longName(255 - strlen("d/") - strlen("iBM.ini"), 'n');
    // The table below keeps pointers into both strings, so they must outlive it and stay
    // unchanged.
    std::string tooLong = longName + "x";
    // A null series selects the label file ending in BM.ini; otherwise the series goes between BM
    // and .gnp. An empty instance is accepted, a null name is not.
    struct Case {
        const char* what;
        const char* name;
        const char* instance;
        const char* series;
        int ok;
        std::string path;
    } cases[] = {
        {"label file", "Disk", "_dev_hda1", nullptr, 1, "d/Disk_dev_hda1BM.ini"},
        {"predicted curve", "Disk", "_dev_hda1", "PRD", 1, "d/Disk_dev_hda1BMPRD.gnp"},
        {"samples, empty instance", "PercentSwapSpaceUsed", "", "SMP", 1, "d/PercentSwapSpaceUsedBMSMP.gnp"},
        {"255 characters", longName.c_str(), "i", nullptr, 1, "d/" + longName + "iBM.ini"},
        {"256 characters", tooLong.c_str(), "i", nullptr, 0, ""},
        {"slash in the name", "../../etc/x", "i", nullptr, 0, ""},
        {"slash in the instance", "N", "/dev/hda1", nullptr, 0, ""},
        {"slash in the series", "N", "i", "/../x", 0, ""},
        {"null name", nullptr, "i", nullptr, 0, ""},
    };
    for (const Case& c : cases) {
        // The old content must be gone after a refusal too: the rows with ok 0 expect an empty
        // string, not "stale" or half a path.
        char out[TV_PATH_SIZE] = "stale";
        EXPECT_EQ(c.ok, buildTrendPath(out, sizeof out, "d/", c.name, c.instance, c.series)) << c.what;
        EXPECT_EQ(c.path, std::string(out)) << c.what;
    }
}

// Returning 1 asks for the next word. The vector keeps its own copy of the text and so does not
// depend on the pointer after the call.
int collectWord(const char* word, void* ctx) {
    static_cast<std::vector<std::string>*>(ctx)->push_back(word);
    return 1;
}

TEST(ForEachWord, GivesEveryNumberOfAPointFileInOrder) {
    ScratchDir scratch;
    std::string path = scratch.data + "NiBMSMP.gnp";
    ASSERT_TRUE(writeFile(path, "0.000000 12.500000 \n60.000000 13.250000 \n"));
    std::vector<std::string> words;
    EXPECT_EQ(4, forEachWord(path.c_str(), collectWord, &words));
    EXPECT_EQ((std::vector<std::string>{"0.000000", "12.500000", "60.000000", "13.250000"}), words);

    ASSERT_TRUE(writeFile(path, ""));
    // The callback only appends, so the words of the previous file have to be removed before each
    // run.
    words.clear();
    EXPECT_EQ(0, forEachWord(path.c_str(), collectWord, &words));
    EXPECT_TRUE(words.empty());

    words.clear();
    // -1 marks a file that cannot be opened, distinct from the 0 of an empty file.
    EXPECT_EQ(-1, forEachWord((scratch.data + "absent.gnp").c_str(), collectWord, &words));
    EXPECT_TRUE(words.empty());

    // A word longer than 255 characters comes in pieces of at most 255.
    ASSERT_TRUE(writeFile(path, std::string(300, '7')));
    words.clear();
    // The count is of pieces handed over, not of words in the file: 300 digits arrive as 255 and
    // 45 and count as two.
    EXPECT_EQ(2, forEachWord(path.c_str(), collectWord, &words));
    ASSERT_EQ(2u, words.size());
    EXPECT_EQ(255u, words[0].size());
    EXPECT_EQ(45u, words[1].size());
}

TEST(ForEachWord, StopsWhenTheCallbackRefuses) {
    ScratchDir scratch;
    std::string path = scratch.data + "NiBMPRD.gnp";
    ASSERT_TRUE(writeFile(path, "1 2 3 4 5 6\n"));
    int seen = 0;
    // Returns 1, 1 and then 0. The refused third word has been seen but is not counted, hence a
    // result of 2 with seen at 3.
    auto refuseThird = [](const char*, void* ctx) -> int { return ++*static_cast<int*>(ctx) < 3; };
    EXPECT_EQ(2, forEachWord(path.c_str(), refuseThird, &seen));
    EXPECT_EQ(3, seen);
}

struct CollectDescriptors : ::testing::Test {
    Clasp clasp{};
    // Lives in the fixture, so the clasp's pointer to it stays valid until after TearDown.
    char home[8] = "d/";
    void SetUp() override {
        clasp.msecpersample = 1000;
        clasp.DataHomeDirectory = home;
    }
    void TearDown() override {
        ScanUpChainDeletingAllLinks(&clasp);
        // The clasp is a member of the fixture. Left published, it would be reached through a
        // dangling pointer once the test object is gone.
        publishClasp(nullptr);
    }
    // The local link may go out of scope on return because the chain keeps its own copy of the
    // data.
    void insert(int rid, const char* name, const char* instance) {
        Link l = makeLink(2, {nullptr, instance, nullptr, nullptr, name}, rid, &clasp);
        ASSERT_EQ(1, CreateLinkInChainAndCopyData(&l));
    }
    // Flattens the list into name, instance, name, instance, so that one vector comparison checks
    // content and order together.
    std::vector<std::string> collect(int* rc) {
        TrendDescriptor* list = nullptr;
        int count = -1;
        *rc = collectDescriptors(&list, &count);
        std::vector<std::string> texts;
        for (int i = 0; i < count; i++) {
            texts.push_back(list[i].NameIs);
            texts.push_back(list[i].Descriptor1);
        }
        // The array belongs to the caller. The texts have been copied into strings by now, and
        // freeing the null of an empty result is allowed.
        free(list);
        return texts;
    }
};

TEST_F(CollectDescriptors, NothingWithoutAClaspOrWithAnEmptyChain) {
    int rc = -1;
    publishClasp(nullptr);
    EXPECT_TRUE(collect(&rc).empty());
    EXPECT_EQ(0, rc);
    publishClasp(&clasp);
    EXPECT_TRUE(collect(&rc).empty());
    EXPECT_EQ(0, rc);
    char buf[TV_PATH_SIZE];
    // An empty chain counts as no resources here too: the result is 0 although the published clasp
    // already has its home directory.
    EXPECT_EQ(0, copyHomeDirectory(buf, sizeof buf));
}

TEST_F(CollectDescriptors, CopiesNameAndInstanceInRidOrder) {
    publishClasp(&clasp);
    // Inserted as 7, 3, 5 and expected as 3, 5, 7, so the order must come from the RID and not
    // from the time of insertion. The 127-character texts check that long ones arrive uncut.
    insert(7, "PercentFreeSpaceUsed", "/dev/sda1 /");
    insert(3, "PercentSwapSpaceUsed", "");
    insert(5, std::string(127, 'n').c_str(), std::string(127, 'i').c_str());
    int rc = -1;
    EXPECT_EQ((std::vector<std::string>{"PercentSwapSpaceUsed", "", std::string(127, 'n'), std::string(127, 'i'),
                                        "PercentFreeSpaceUsed", "/dev/sda1 /"}),
              collect(&rc));
    EXPECT_EQ(1, rc);
}

}  // namespace
