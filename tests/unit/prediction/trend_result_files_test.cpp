#include <gtest/gtest.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <errno.h>
#include <math.h>
#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/DEBUGMSG.h"
#include "base/cleanfilename.h"
#include "base/fields.h"
#include "base/numericLocale.h"
#include "prediction/trendResultFiles.h"
#include "support/links.h"
#include "support/scratch.h"
#include "trendviewer/trendRead.h"
#include "trendviewer/trendViewer.h"

namespace {

struct TrendFilesTest : ::testing::Test {
    TrendFilesRun trendFiles{};
    ScratchDir scratch;
    std::string home = scratch.data;
    Clasp clasp = claspWithHome(&home[0]);
    Link link = namedLink(&clasp, "N", "inst");
    std::vector<float> xp, yp, x, y;
    void SetUp() override {
        closeLogFile();
        for (int j = 0; j < 200; ++j) {
            xp.push_back(3600.0f + 100.0f * j);
            yp.push_back(40.0f + 0.25f * j);
        }
        for (int i = 0; i < 5; ++i) {
            x.push_back(60.0f * i);
            y.push_back(30.5f + i);
        }
    }
    void TearDown() override { closeLogFile(); }
    int write(float lower, float upper, double hours, int32_t stamp = 1000, const char* model = "hinge regression") {
        return writeTrendResultFiles(&trendFiles, &link, lower, upper, hours, model, (int)xp.size(), xp.data(), yp.data(),
                                     (int)x.size(), x.data(), y.data(), stamp);
    }
    std::string stem() { return home + "N" + "inst"; }
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// True when the pieces occur in the text in this order.
bool inOrder(const std::string& text, const std::vector<std::string>& pieces) {
    size_t at = 0;
    for (const std::string& piece : pieces) {
        at = text.find(piece, at);
        if (at == std::string::npos) return false;
        at += piece.size();
    }
    return true;
}

// The log of a file that failed to open: its own line, then the fatal event.
std::vector<std::string> failedOpen(const std::string& path, const char* file) {
    return {"Error opening result file " + path + ".\n",
            std::string("start sendEvent fatal 0.000000 Cannot Open ") + file + " File for Writing Null\n"};
}

TEST_F(TrendFilesTest, AnExhaustionLabelCarriesHoursModelAndLevel) {
    link.NotificationLevel = 80.0f;
    ASSERT_EQ(1, write(-1, 100, 12.5));
    EXPECT_EQ("limit(x) = 1.000000e+02\n"
              " set label '@ 1000, 12.50 hours to exhaustion, hinge regression, notif level=80.00' at graph .1,.5\n"
              "show label\n"
              "plot '" + stem() + "BMPRD.gnp' with lines, '" + stem() + "BMSMP.gnp' with linespoints, limit(x)",
              readFile(stem() + "BM.ini"));
}

TEST_F(TrendFilesTest, WithoutAnExhaustionTheLevelIsMinusOneAlsoWhilePending) {
    link.IntentToNotify = 1;
    link.NotificationLevel = 80.0f;
    for (double hours : {-1.0, 0.0, -0.25}) {
        ASSERT_EQ(1, write(0, 100, hours, -5, "simple linear regression"));
        EXPECT_EQ("limit(x) = 0.000000e+00\n"
                  " set label '@ -5, no exhaustion within horizon, simple linear regression, notif level=-1.00' "
                  "at graph .1,.5\n"
                  "show label\n"
                  "plot '" + stem() + "BMPRD.gnp' with lines, '" + stem() + "BMSMP.gnp' with linespoints, limit(x)",
                  readFile(stem() + "BM.ini"))
            << hours;
    }
}

TEST_F(TrendFilesTest, FileNamesUseTheFileSafeInstanceName) {
    strcpy(link.Descriptor1, "a/b c:d*?\"<>|.-Z");
    ASSERT_EQ(1, write(-1, 100, -1));
    std::string safe = home + "Na_b_c_d______.-Z";
    for (const char* ending : {"BM.ini", "BMPRD.gnp", "BMSMP.gnp"})
        EXPECT_TRUE(fileExists(safe + ending)) << ending;
    EXPECT_NE(std::string::npos, readFile(safe + "BM.ini").find("plot '" + safe + "BMPRD.gnp' with lines"));
}

TEST_F(TrendFilesTest, PredictionsAreClippedToTheLimitAndTheOtherEndOfTheScale) {
    struct Case {
        const char* what;
        float lower, upper;
        std::vector<float> in, out;
    } cases[] = {
        {"upper only", -1, 100, {130, -5, 50, 100, 99.5f}, {100, 0, 50, 100, 99.5f}},
        {"upper 90 only", -1, 90, {95, 90, 89, -0.5f}, {90, 90, 89, 0}},
        {"lower only", 0, -1, {-3, 0, 120, 100, 50}, {0, 0, 100, 100, 50}},
        {"lower 10 and upper", 10, 100, {5, 10, 11, 150}, {10, 10, 11, 100}},
        {"neither", -1, -1, {-3, 250, 50}, {-3, 250, 50}},
    };
    for (const Case& c : cases) {
        xp.assign(c.in.size(), 0.0f);
        for (size_t j = 0; j < xp.size(); ++j) xp[j] = 10.0f * j;
        yp = c.in;
        ASSERT_EQ(1, write(c.lower, c.upper, -1)) << c.what;
        std::string expected;
        char line[64];
        for (size_t j = 0; j < c.out.size(); ++j) {
            snprintf(line, sizeof line, "%.6f %.6f \n", 10.0 * j, (double)c.out[j]);
            expected += line;
        }
        EXPECT_EQ(expected, readFile(stem() + "BMPRD.gnp")) << c.what;
    }
}

TEST_F(TrendFilesTest, PointFilesHoldOneLinePerPoint) {
    ASSERT_EQ(1, write(-1, 100, -1));
    std::vector<std::string> prd = lines(readFile(stem() + "BMPRD.gnp"));
    ASSERT_EQ(200u, prd.size());
    EXPECT_EQ("3600.000000 40.000000 ", prd[0]);
    EXPECT_EQ("23500.000000 89.750000 ", prd[199]);
    EXPECT_EQ("0.000000 30.500000 \n60.000000 31.500000 \n120.000000 32.500000 \n180.000000 33.500000 \n"
              "240.000000 34.500000 \n",
              readFile(stem() + "BMSMP.gnp"));
    // no samples: an empty sample file
    x.clear();
    y.clear();
    ASSERT_EQ(1, write(-1, 100, -1));
    EXPECT_EQ("", readFile(stem() + "BMSMP.gnp"));
}

TEST_F(TrendFilesTest, AFileThatCannotBeOpenedIsReportedAndTheOthersAreStillWritten) {
    // BM.ini cannot be created: a directory of that name stands in its way.
    ASSERT_EQ(0, mkdir((stem() + "BM.ini").c_str(), 0755));
    EXPECT_EQ(-1, write(-1, 100, -1));
    std::string log = readFile(scratch.log + "/VorelAgent.log");
    EXPECT_TRUE(inOrder(log, failedOpen(stem() + "BM.ini", "BM.ini"))) << log;
    EXPECT_EQ(std::string::npos, log.find("Error opening result file " + stem() + "BMPRD")) << log;
    EXPECT_EQ(std::string::npos, log.find("Error opening result file " + stem() + "BMSMP")) << log;
    EXPECT_EQ(200u, lines(readFile(stem() + "BMPRD.gnp")).size());
    EXPECT_EQ(5u, lines(readFile(stem() + "BMSMP.gnp")).size());
}

TEST_F(TrendFilesTest, AMissingDataDirectoryReportsEachFileAndWritesNothing) {
    std::string missing = scratch.root + "/gone/";
    clasp.DataHomeDirectory = &missing[0];
    EXPECT_EQ(-1, write(-1, 100, 3.0));
    std::string stemGone = missing + "Ninst";
    std::vector<std::string> expected = failedOpen(stemGone + "BM.ini", "BM.ini");
    for (auto more : {failedOpen(stemGone + "BMPRD.gnp", "BMPRD.gnp"), failedOpen(stemGone + "BMSMP.gnp", "BMSMP.gnp")})
        expected.insert(expected.end(), more.begin(), more.end());
    std::string log = readFile(scratch.log + "/VorelAgent.log");
    EXPECT_TRUE(inOrder(log, expected)) << log;
    EXPECT_FALSE(fileExists(missing));
}

TEST_F(TrendFilesTest, ANameWithAPathSeparatorIsNotFollowedOutOfTheDataDirectory) {
    strcpy(link.NameIs, "../escape");
    EXPECT_EQ(-1, write(-1, 100, 2.0));
    EXPECT_FALSE(fileExists(scratch.root + "/escapeinstBM.ini"));
    EXPECT_FALSE(fileExists(scratch.root + "/escapeinstBMPRD.gnp"));
    EXPECT_FALSE(fileExists(scratch.root + "/escapeinstBMSMP.gnp"));
    std::string log = readFile(scratch.log + "/VorelAgent.log");
    EXPECT_TRUE(inOrder(log, failedOpen(home + "../escapeinstBM.ini", "BM.ini"))) << log;
    // the other characters a file name may not have elsewhere are harmless here
    strcpy(link.NameIs, "N*?\"<>|:");
    EXPECT_EQ(1, write(-1, 100, 2.0));
    EXPECT_TRUE(fileExists(home + "N*?\"<>|:instBM.ini"));
}

int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Each rewrite goes over the content of two writes before (the exchanged
// file), which may be longer or shorter than the new one: every file holds
// exactly its own content whatever came before it.
TEST_F(TrendFilesTest, EachRewriteHoldsOnlyItsOwnContentAfterLongerAndShorterOnes) {
    const struct {
        int samples;
        size_t modelLength;
    } writes[] = {{300, 900}, {300, 900}, {5, 1}, {5, 1}, {300, 900}, {0, 0}, {7, 2}, {300, 1}, {6, 3}};
    int step = 0;
    for (const auto& w : writes) {
        ++step;
        SCOPED_TRACE("write " + std::to_string(step));
        x.clear();
        y.clear();
        std::string samples;
        for (int i = 0; i < w.samples; ++i) {
            x.push_back(60.0f * i);
            y.push_back(30.5f + (float)(i % 17) + (float)step);
            char line[128];
            snprintf(line, sizeof line, "%f %f \n", (double)x.back(), (double)y.back());
            samples += line;
        }
        std::string model(w.modelLength, 'm');
        ASSERT_EQ(1, write(-1, 100, -1, step, model.c_str()));
        EXPECT_EQ(samples, readFile(stem() + "BMSMP.gnp"));
        EXPECT_EQ("limit(x) = 1.000000e+02\n"
                  " set label '@ " + std::to_string(step) + ", no exhaustion within horizon, " + model +
                      ", notif level=-1.00' at graph .1,.5\n"
                      "show label\n"
                      "plot '" + stem() + "BMPRD.gnp' with lines, '" + stem() +
                      "BMSMP.gnp' with linespoints, limit(x)",
                  readFile(stem() + "BM.ini"));
    }
}

// On a full disk every trend file keeps its previous content whole (no
// truncated or mixed file for the viewer), the failure is logged once for
// each file however many cycles it lasts, and the files follow again once
// there is room.
TEST_F(TrendFilesTest, AFullDiskKeepsThePreviousFilesWholeAndLogsOnce) {
    for (int i = 5; i < 300; ++i) {
        x.push_back(60.0f * i);
        y.push_back(30.5f + i / 10.0f);
    }
    ASSERT_EQ(1, write(-1, 100, 5.0, 1000));
    const char* endings[] = {"BM.ini", "BMPRD.gnp", "BMSMP.gnp"};
    std::vector<std::string> before;
    for (const char* e : endings) before.push_back(readFile(stem() + e));

    // Every file may hold 4096 bytes only, so each new one fails part way
    // (the script through a long model name), while the debug log, still
    // small, has room.
    ASSERT_LT(readFile(scratch.log + "/VorelAgent.log").size(), 2000u);
    std::string longModel(4000, 'm');
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit old;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    struct rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    for (int32_t stamp : {2000, 3000, 4000}) {
        for (float& v : yp) v += 1.0f;
        EXPECT_EQ(-1, write(-1, 100, 5.0, stamp, longModel.c_str()));
    }
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &old));
    signal(SIGXFSZ, SIG_DFL);

    std::string log = readFile(scratch.log + "/VorelAgent.log");
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(endings[i]);
        EXPECT_EQ(before[i], readFile(stem() + endings[i]));
        EXPECT_EQ(1, countOf(log, "Error writing result file " + stem() + endings[i] + " "));
    }

    ASSERT_EQ(1, write(-1, 100, 5.0, 5000));
    ASSERT_EQ(1, write(-1, 100, 5.0, 6000));
    log = readFile(scratch.log + "/VorelAgent.log");
    EXPECT_NE(std::string::npos, readFile(stem() + "BM.ini").find("'@ 6000, 5.00 hours"));
    EXPECT_EQ(200u, lines(readFile(stem() + "BMPRD.gnp")).size());
    for (const char* e : endings) EXPECT_EQ(1, countOf(log, "Result file " + stem() + e + " is written again"));
}

// Makes a locale whose decimal separator is a comma available. When the
// machine has none installed, one is generated into the scratch directory
// and found there through LOCPATH (the process has already mapped the
// system's locale archive, so a locale added to it now would not be seen).
// Returns its name, or "" when that is impossible.
std::string commaLocale(const ScratchDir& scratch) {
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "es_ES.UTF-8", "it_IT.UTF-8"}) {
        locale_t l = newlocale(LC_NUMERIC_MASK, name, (locale_t)0);
        if (l != (locale_t)0) {
            freelocale(l);
            return name;
        }
    }
    std::string dir = scratch.root + "/locales";
    mkdir(dir.c_str(), 0755);
    std::string cmd = "localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
    int rc = system(cmd.c_str());
    if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) > 1) return "";  // 1: made, with warnings
    setenv("LOCPATH", dir.c_str(), 1);
    locale_t l = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", (locale_t)0);
    if (l == (locale_t)0) {
        unsetenv("LOCPATH");
        return "";
    }
    freelocale(l);
    return "de_DE.UTF-8";
}

TEST_F(TrendFilesTest, NumbersKeepADecimalPointUnderACommaLocale) {
    const char* oldLocpath = getenv("LOCPATH");
    std::string savedLocpath = oldLocpath ? oldLocpath : "";
    std::string comma = commaLocale(scratch);
    if (comma.empty())
        GTEST_SKIP() << "no locale with a decimal comma is installed, and localedef (package locales) cannot make one";
    std::string before = setlocale(LC_NUMERIC, nullptr);
    ASSERT_NE(nullptr, setlocale(LC_NUMERIC, comma.c_str()));
    char probe[32];
    snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ("1,5", probe) << "the locale " << comma << " does not use a decimal comma";

    link.NotificationLevel = 80.5f;
    int rc = write(-1, 100, 12.25);
    std::string nowLocale = setlocale(LC_NUMERIC, nullptr);
    snprintf(probe, sizeof probe, "%.1f", 1.5);
    std::string after = probe;
    setlocale(LC_NUMERIC, before.c_str());
    if (oldLocpath) setenv("LOCPATH", savedLocpath.c_str(), 1); else unsetenv("LOCPATH");

    ASSERT_EQ(1, rc);
    EXPECT_EQ(comma, nowLocale);
    EXPECT_EQ("1,5", after);  // this thread's locale is back to the process's
    std::string ini = readFile(stem() + "BM.ini");
    EXPECT_EQ(0u, ini.find("limit(x) = 1.000000e+02\n set label '@ 1000, 12.25 hours to exhaustion, hinge "
                           "regression, notif level=80.50'"));
    std::string prd = readFile(stem() + "BMPRD.gnp");
    std::string smp = readFile(stem() + "BMSMP.gnp");
    EXPECT_EQ(0u, prd.find("3600.000000 40.000000 \n"));
    EXPECT_EQ(0u, smp.find("0.000000 30.500000 \n"));
    EXPECT_EQ(std::string::npos, prd.find(','));
    EXPECT_EQ(std::string::npos, smp.find(','));
}

TEST(PointFormat, MatchesPrintfFixedForEveryKindOfFloat) {
    std::vector<float> values = {0.0f, -0.0f, 1.0f / 128, 3.0f / 128, -1.0f / 128, 5.0f / 128, -1e-9f, 1e-9f,
                                 0.0000005f, 99.999999f, 100.0f, -5.0f, 172800.0f, 3600.0f + 100.0f * 199,
                                 8.9e12f, 9.1e12f, -9.1e12f, 1e30f, -1e30f, 3.4e38f, 1e-40f, nanf(""),
                                 INFINITY, -INFINITY};
    std::mt19937 gen(99);
    std::uniform_int_distribution<uint32_t> bits;
    for (int i = 0; i < 20000; ++i) {
        uint32_t b = bits(gen);
        float f;
        memcpy(&f, &b, sizeof f);
        values.push_back(f);
        values.push_back((float)(bits(gen) % 2000000) / 8192.0f - 100.0f);  // scale-sized values, many ties
    }
    for (float v : values) {
        char expected[512], got[512];
        snprintf(expected, sizeof expected, "%f", (double)v);
        int len = formatFixed6(v, got);
        ASSERT_STREQ(expected, got) << std::hexfloat << v;
        ASSERT_EQ((int)strlen(expected), len);
    }
}

TEST(NumericLocale, SwitchesOnlyTheCallingThreadAndRestoresIt) {
    locale_t outer = uselocale((locale_t)0);
    locale_t previous = enterNumericLocale();
    EXPECT_EQ(outer, previous);
    EXPECT_STREQ(".", localeconv()->decimal_point);
    // nested use restores the level above it
    locale_t inner = enterNumericLocale();
    EXPECT_NE(outer, uselocale((locale_t)0));
    leaveNumericLocale(inner);
    EXPECT_STREQ(".", localeconv()->decimal_point);
    leaveNumericLocale(previous);
    EXPECT_EQ(outer, uselocale((locale_t)0));
}

// The generated script loads into gnuplot and plots without an error.
TEST_F(TrendFilesTest, TheScriptPlotsInGnuplot) {
    ASSERT_EQ(0, system("command -v gnuplot >/dev/null 2>&1")) << "gnuplot is not installed";
    strcpy(link.Descriptor1, "/dev/sda1 /mnt");
    link.NotificationLevel = 70.0f;
    ASSERT_EQ(1, write(-1, 100, 5.5));
    std::string ini = home + "N_dev_sda1__mntBM.ini";
    std::string png = scratch.root + "/plot.png";
    std::string err = scratch.root + "/gnuplot.err";
    std::string cmd = "gnuplot -e \"set terminal png; set output '" + png + "'\" '" + ini + "' 2>'" + err + "'";
    int rc = system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << readFile(err);
    // "show label" echoes the label: the script was read to its end, and
    // gnuplot reported no error at any of its lines
    std::string messages = readFile(err);
    EXPECT_NE(std::string::npos, messages.find("@ 1000, 5.50 hours to exhaustion, hinge regression, notif level=70.00"));
    EXPECT_EQ(std::string::npos, messages.find(", line ")) << messages;
    std::string image = readFile(png);
    ASSERT_GT(image.size(), 8u);
    EXPECT_EQ(std::string("\x89PNG", 4), image.substr(0, 4));
}

// Runs gnuplot with the arguments in directory dir, its standard error into
// the file err. Returns its exit status, or -1.
int runGnuplot(const std::string& dir, const std::vector<std::string>& args, const std::string& err) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_RDWR);
        if (fd < 0 || null < 0 || chdir(dir.c_str()) != 0) _exit(127);
        dup2(null, 0);
        dup2(null, 1);
        dup2(fd, 2);
        std::vector<char*> argv;
        static char gnuplot[] = "gnuplot";
        argv.push_back(gnuplot);
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp("gnuplot", argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Names that hold what gnuplot would otherwise read as commands: a quote
// that ends the file name, a backquote that runs a command, a macro, a
// command separator, a line break (which cannot stand inside quotes) and
// other control characters, and a data home that begins with "<" or "$".
// Loading the script plots exactly the two point files (200 and 5 points,
// then the limit) and runs nothing.
TEST_F(TrendFilesTest, TheScriptPlotsItsOwnFilesWhateverTheNamesHoldAndRunsNothing) {
    ASSERT_EQ(0, system("command -v gnuplot >/dev/null 2>&1")) << "gnuplot is not installed";
    struct Case {
        const char* home;  // relative to the working directory; null: the scratch data home
        std::string instance;
    } cases[] = {
        // (an instance's blanks, "/" and ">" become "_": the commands hold none)
        {nullptr, "x'`touch${IFS}PWNED`'y"},
        {nullptr, "it's"},
        {nullptr, "''x''''"},
        {nullptr, "`touch${IFS}PWNED`"},
        {nullptr, "$HOME;print 1;`touch${IFS}PWNED`"},
        {nullptr, "@x @y"},
        {nullptr, "a\nb'\n`touch${IFS}PWNED`\n"},
        {nullptr, "\nlead"},
        {nullptr, "tab\there\r\x01\x7f\x1f'"},
        {nullptr, "ls\xe2\x80\xa8x"},
        {"<d/", "inst"},
        {"$d/", "inst"},
        {"|d/", "inst"},
    };
    const std::string work = scratch.work;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instance);
        std::string dataHome = c.home != nullptr ? c.home : home;
        if (c.home != nullptr) {
            int made = mkdir((work + "/" + c.home).c_str(), 0755);
            ASSERT_TRUE(made == 0 || errno == EEXIST);
        }
        clasp.DataHomeDirectory = &dataHome[0];
        copyField(link.Descriptor1, c.instance.c_str(), sizeof link.Descriptor1);
        ASSERT_EQ(1, write(-1, 100, 5.5));
        char safe[LINK_TEXT_SIZE];
        cleanfilenameBounded(link.Descriptor1, safe, sizeof safe);
        std::string stem = (c.home != nullptr ? work + "/" + dataHome : dataHome) + "N" + safe;
        std::string ini = stem + "BM.ini";
        ASSERT_TRUE(fileExists(stem + "BMPRD.gnp") && fileExists(stem + "BMSMP.gnp"));
        // the script keeps its four lines
        std::string script = readFile(ini);
        EXPECT_EQ(3, std::count(script.begin(), script.end(), '\n')) << script;
        // the viewer's readers find the label and the limit as ever
        int stamp = 0, limit = 0;
        char label[TV_LABEL_SIZE] = "";
        float level = 0.0f;
        EXPECT_EQ(0, readTimeStampLabel(ini.c_str(), &stamp, label, &level));
        EXPECT_EQ(1000, stamp);
        EXPECT_STREQ("Algorithm: hinge regression.      5.50 hours to exhaustion.", label);
        EXPECT_EQ(0, findLimit(ini.c_str(), &limit));
        EXPECT_EQ(100, limit);

        std::string table = scratch.root + "/table.txt", err = scratch.root + "/gnuplot.err";
        int rc = runGnuplot(work, {"-e", "set table '" + table + "'", ini}, err);
        std::string messages = readFile(err);
        EXPECT_EQ(0, rc) << messages << readFile(ini);
        EXPECT_EQ(std::string::npos, messages.find("Cannot find or open file")) << messages;
        EXPECT_EQ(std::string::npos, messages.find(", line ")) << messages;
        std::string plotted = readFile(table);
        EXPECT_TRUE(inOrder(plotted, {"# Curve 0 of 3, 200 points", "# Curve 1 of 3, 5 points",
                                      "# Curve 2 of 3, 100 points"}))
            << plotted << readFile(ini);
        EXPECT_NE(std::string::npos, plotted.find(" 240  34.5  i\n")) << plotted;
        EXPECT_FALSE(fileExists(work + "/PWNED"));
        unlink((work + "/PWNED").c_str());
        unlink(table.c_str());
    }
}

}  // namespace
