/*
 * Feeds small AutoConfig.ini texts to readConfiguration and checks what reaches the Clasp, the
 * ConfigNumbers, the event message and the debug log; other tests cover the token readers,
 * applySetting and smart_mkdir. ConfigTest::read writes the text into the scratch data directory
 * and opens it again by a relative path, so the working directory must be the scratch one. The
 * texts hold five names, four required numbers, two optional flags and an optional [settings]
 * section, in that order. The fixture owns one Clasp, which table tests replace between cases so
 * that nothing read earlier is taken for a new result.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <random>
#include <string>

#include "base/DEBUGMSG.h"
#include "agent/Vatixagent.h"
#include "agent/settings.h"
#include "resources/chain.h"
#include "support/scratch.h"

namespace {

// Messages and IniFile repeat the path as it was given, so the expected texts spell out this
// relative form.
const char* const kConfigPath = "../data/AutoConfig.ini";

struct ConfigTest : ::testing::Test {
    ScratchDir scratch;
    // Zeroed memory makes the name pointers start as null, which lets a test tell a name that was
    // read from one that was not. ReleaseClasp gives it up again.
    Clasp* clasp = static_cast<Clasp*>(calloc(1, sizeof(Clasp)));
    char token[CONFIG_TOKEN_SIZE];
    ConfigNumbers numbers = {};
    // These three references alias fields of numbers, so setting one prepares the value that
    // readConfiguration finds, and reading one shows what it left there.
    int& maxfilesizeinMB = numbers.maxfilesizeinMB;
    int& enablepooltaggingflag = numbers.enablepooltaggingflag;
    int& grace_period = numbers.grace_period;
    const char* eventMessage = nullptr;

    void SetUp() override {
        initLogFile();
        openLogFile();
        enablepooltaggingflag = 0;
        grace_period = 0;
    }
    void TearDown() override {
        ReleaseClasp(clasp);
        closeLogFile();
    }
    int read(const std::string& content) {
        writeFile(scratch.data + "AutoConfig.ini", content);
        FILE* f = fopen(kConfigPath, "r");
        // No test expects 99, so a file that could not be opened is not mistaken for a result of
        // readConfiguration.
        if (f == nullptr) return 99;
        int rc = readConfiguration(f, clasp, kConfigPath, token, &numbers, &eventMessage);
        fclose(f);
        return rc;
    }
    std::string log() { return readFile(scratch.log + "/VorelAgent.log"); }
    // A fresh Clasp and an empty debug log, for the next case of a table.
    void nextCase() {
        // numbers and eventMessage are not reset here; a test that depends on the flags' starting
        // values has to set them for each case.
        ReleaseClasp(clasp);
        clasp = static_cast<Clasp*>(calloc(1, sizeof(Clasp)));
        closeLogFile();
        initLogFile();
        openLogFile();
    }
};

// The two flags may be missing: the end of the file then gives 0, a log line naming the flag, and
// still a result of 1. The archive name is the home directory and the second token joined,
// "../data/" + "arch.dat", while the other names are stored as they stand.
TEST_F(ConfigTest, NineTokensFillTheClaspAndDefaultBothFlags) {
    enablepooltaggingflag = 5;  // an end of file sets them to 0
    grace_period = 6;
    ASSERT_EQ(1, read("../data/ arch.dat ../data/scratch.txt analysis.log ../data/res.txt -1 24 168 10"));
    EXPECT_STREQ("../data/", clasp->DataHomeDirectory);
    EXPECT_STREQ("../data/arch.dat", clasp->HardDriveArchive);
    EXPECT_STREQ("../data/scratch.txt", clasp->ScratchPad);
    EXPECT_STREQ("analysis.log", clasp->AnalysisLog);
    EXPECT_STREQ("../data/res.txt", clasp->ResourceText);
    EXPECT_STREQ(kConfigPath, clasp->IniFile);
    EXPECT_EQ(-1, clasp->msecpersample);
    EXPECT_EQ(24, clasp->MinForecastHours);
    EXPECT_EQ(168, clasp->MaxForecastHours);
    EXPECT_EQ(10, maxfilesizeinMB);
    EXPECT_EQ(0, enablepooltaggingflag);
    EXPECT_EQ(0, grace_period);
    std::string text = log();
    EXPECT_NE(std::string::npos, text.find("\n\nEOF has been prematurely reached in file ../data/AutoConfig.ini "
                                           "reading enablepooltaggingflag.\n\nenablepooltaggingflag = 0\n"));
    EXPECT_NE(std::string::npos, text.find("\n\nEOF has been prematurely reached in file ../data/AutoConfig.ini "
                                           "reading grace_period.\n\nGrace period = 0 hours\n"));
    EXPECT_NE(std::string::npos, text.find("Data will be stored in directory ../data/\n"
                                           "Archive data will be stored in file ../data/arch.dat\n"));
}

// Any white space separates tokens, so line breaks carry no meaning. Text after the eleventh token
// that does not open a [settings] section is ignored.
TEST_F(ConfigTest, ElevenTokensAcrossLinesSetTheFlagsAndIgnoreTheRest) {
    ASSERT_EQ(1, read("../data/\narch.dat\n\t../data/s.txt a.log\n../data/res.txt 7000 1 2 3\n1\n48 junk 77\n"));
    EXPECT_EQ(7000, clasp->msecpersample);
    EXPECT_EQ(3, maxfilesizeinMB);
    EXPECT_EQ(1, enablepooltaggingflag);
    EXPECT_EQ(48, grace_period);
    EXPECT_EQ(std::string::npos, log().find("EOF has been prematurely"));
    EXPECT_NE(std::string::npos, log().find("enablepooltaggingflag = 1\nGrace period = 48 hours\n"));
}

// Nothing puts a slash between home and file name, so "../data" and "arch.dat" become
// "../dataarch.dat". Directories are made only up to the last slash, which leaves "../" as the one
// attempt.
TEST_F(ConfigTest, HomeWithoutSlashIsAPlainPrefix) {
    ASSERT_EQ(1, read("../data arch.dat s a r 1000 1 2 3 0 0"));
    EXPECT_STREQ("../dataarch.dat", clasp->HardDriveArchive);
    std::string text = log();
    EXPECT_NE(std::string::npos, text.find("smart_mkdir: making ../\n"));
    EXPECT_EQ(std::string::npos, text.find("smart_mkdir: making ../data"));
}

TEST_F(ConfigTest, EndOfFileBeforeEachRequiredTokenNamesItsEvent) {
    const char* tokens[] = {"../data/", "arch.dat", "s.txt", "a.log", "res.txt", "1000", "24", "168", "10"};
    // Indexed by the number of tokens present. With three, the analysis log's name is missing: the
    // read fails like the others but names no event.
    const char* messages[] = {
        "Premature EOF Trying To Read Data Home Directory",
        "Premature EOF Trying To Read Data File Name",
        "Premature EOF Trying To Read Scratchpad File Name",
        nullptr,
        "Premature EOF Trying To Read Resource File Name",
        "Premature EOF Trying To Read Milliseconds Per Sample Parameter",
        "Premature EOF Trying To Read MinForecastHours Parameter",
        "Premature EOF Trying To Read MaxForecastHours Parameter",
        "Premature EOF Trying To Read maxfilesizeinMB Parameter",
    };
    for (int present = 0; present < 9; ++present) {
        ReleaseClasp(clasp);
        clasp = static_cast<Clasp*>(calloc(1, sizeof(Clasp)));
        // Starts with blanks, so even the case without tokens meets the end of the file only after
        // skipping white space.
        std::string content = "  \n";
        for (int i = 0; i < present; ++i) content += std::string(tokens[i]) + " \n";
        EXPECT_EQ(-1, read(content)) << present << " tokens";
        // The test never clears eventMessage, so null in the case of three tokens also shows that
        // the message from the case of two does not linger.
        if (messages[present] == nullptr)
            EXPECT_EQ(nullptr, eventMessage) << present << " tokens";
        else
            EXPECT_STREQ(messages[present], eventMessage) << present << " tokens";
        // Names are stored as they are read and stay in the Clasp when a later token is missing:
        // the home directory from one token on, the resource file from five on.
        EXPECT_EQ(present >= 1, clasp->DataHomeDirectory != nullptr) << present << " tokens";
        EXPECT_EQ(present >= 5, clasp->ResourceText != nullptr) << present << " tokens";
    }
    std::string text = log();
    const std::string line = "\n\nEOF has been prematurely reached in file ../data/AutoConfig.ini.\n\n";
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    // All nine reads write to the same log, so this amounts to one such line for each failed read.
    // Unlike the flags' line, it does not say which token was missing.
    EXPECT_EQ(9u, count);
}

// "ten" is not consumed, so each later number meets the same word and fails as well. The fields
// keep what they held: the presets, and for MaxForecastHours the 0 of the zeroed Clasp. The read
// still returns 1, and no end of file is logged because the file has not ended.
TEST_F(ConfigTest, AWordInPlaceOfANumberStopsEveryLaterNumber) {
    clasp->msecpersample = 11;
    clasp->MinForecastHours = 12;
    maxfilesizeinMB = 13;
    enablepooltaggingflag = 4;  // from an earlier run
    grace_period = 9;
    ASSERT_EQ(1, read("../data/ arch.dat s a r ten 24 168 10 0 0"));
    EXPECT_EQ(11, clasp->msecpersample);
    EXPECT_EQ(12, clasp->MinForecastHours);
    EXPECT_EQ(0, clasp->MaxForecastHours);
    EXPECT_EQ(13, maxfilesizeinMB);
    EXPECT_EQ(4, enablepooltaggingflag);
    EXPECT_EQ(9, grace_period);
    EXPECT_EQ(std::string::npos, log().find("EOF has been prematurely"));
}

// The codes follow fscanf: 1 for a number, 0 for text that is none, EOF for nothing left. The
// token read afterwards shows how much was consumed: "12abc" gives 12 and leaves "abc". Numbers
// too large for an int are held at INT_MAX or INT_MIN and still count as read.
TEST_F(ConfigTest, NumberTokensReadLikeDecimalConversions) {
    struct Case {
        const char* input;
        int rc;
        int value;          // when rc is 1
        const char* rest;   // the text token that follows, or "" for end of file
    } cases[] = {
        {"42 x", 1, 42, "x"},
        {"+5 x", 1, 5, "x"},
        {"-7\nx", 1, -7, "x"},
        {"12abc", 1, 12, "abc"},
        {"abc", 0, 0, "abc"},
        {"-x", 0, 0, "-x"},   // a sign alone is not consumed either
        {"+", 0, 0, "+"},
        {"99999999999 x", 1, INT_MAX, "x"},
        {"-99999999999 x", 1, INT_MIN, "x"},
        {"", EOF, 0, ""},
        {" \n\t ", EOF, 0, ""},
    };
    for (const Case& c : cases) {
        writeFile("in.txt", c.input);
        FILE* f = fopen("in.txt", "r");
        ASSERT_NE(nullptr, f);
        // Rows without a number expect this 0 back.
        int value = 0;
        EXPECT_EQ(c.rc, readConfigInt(f, &value)) << '"' << c.input << '"';
        EXPECT_EQ(c.value, value) << '"' << c.input << '"';
        char next[CONFIG_TOKEN_SIZE];
        if (*c.rest) {
            // Asserted, because next has no contents to compare unless a token was read.
            ASSERT_EQ(1, readConfigText(f, next, "in.txt")) << '"' << c.input << '"';
            EXPECT_STREQ(c.rest, next) << '"' << c.input << '"';
        } else {
            EXPECT_EQ(EOF, readConfigText(f, next, "in.txt")) << '"' << c.input << '"';
        }
        fclose(f);
    }
}

// The [settings] section after the numbers. The flags start at 4 and 9 (an
// earlier run's), so a file that ends early sets them to 0 and one whose
// section starts in their place keeps them.
TEST_F(ConfigTest, TheSettingsSectionFollowsTheNumbers) {
    // The numbers are 1000 ms per sample, 1 and 24 forecast hours and 10 MB. The 24 is checked
    // again in every row to show that the section leaves the numbers alone.
    const std::string nine = "../data/ arch.dat s a r 1000 1 24 10";
    // Settings take effect token by token, so a row that fails can still show those before the bad
    // token. "event_rule=sustained colour=blue" returns -1 with the rule already sustained, and a
    // name given twice keeps its first value.
    struct Case {
        const char* what;
        std::string text;
        int rc;
        int32_t rule;
        int flag, grace;
        const char* event;   // the fatal event's text, or null
        std::string logged;  // a line the log must hold ("" for none)
    } cases[] = {
        {"no section", nine + " 1 2\n", 1, EVENT_RULE_HALFWAY, 1, 2, nullptr, ""},
        {"no section, nine tokens", nine, 1, EVENT_RULE_HALFWAY, 0, 0, nullptr, ""},
        {"text after the numbers that is no section", nine + " 1 2 junk [settings] event_rule=sustained", 1,
         EVENT_RULE_HALFWAY, 1, 2, nullptr, ""},
        {"after eleven tokens", nine + " 1 2\n[settings]\nevent_rule=sustained\n", 1, EVENT_RULE_SUSTAINED, 1, 2,
         nullptr, "Grace period = 2 hours\nSetting event_rule = sustained\n"},
        {"after nine tokens", nine + " [settings] event_rule=sustained", 1, EVENT_RULE_SUSTAINED, 4, 9, nullptr,
         "enablepooltaggingflag = 4\nGrace period = 9 hours\nSetting event_rule = sustained\n"},
        {"after ten tokens", nine + " 1 [settings] event_rule=sustained", 1, EVENT_RULE_SUSTAINED, 1, 9, nullptr,
         "Setting event_rule = sustained\n"},
        {"the default named", nine + " 1 2 [settings] event_rule=halfway", 1, EVENT_RULE_HALFWAY, 1, 2, nullptr,
         "Setting event_rule = halfway\n"},
        {"an empty section", nine + " 1 2 [settings]\n", 1, EVENT_RULE_HALFWAY, 1, 2, nullptr, ""},
        {"an unknown name", nine + " 1 2 [settings] event_rule=sustained colour=blue", -1, EVENT_RULE_SUSTAINED, 1, 2,
         "Unknown Setting In Configuration File",
         "Unknown setting \"colour\" in configuration file ../data/AutoConfig.ini.\n"},
        {"a token without =", nine + " 1 2 [settings] sustained", -1, EVENT_RULE_HALFWAY, 1, 2,
         "Unknown Setting In Configuration File",
         "The token \"sustained\" in the [settings] of configuration file ../data/AutoConfig.ini is not a "
         "name=value setting.\n"},
        {"a second section token", nine + " 1 2 [settings] [settings]", -1, EVENT_RULE_HALFWAY, 1, 2,
         "Unknown Setting In Configuration File", "The token \"[settings]\" in the [settings] of configuration"},
        {"a bad value", nine + " 1 2 [settings] event_rule=soon", -1, EVENT_RULE_HALFWAY, 1, 2,
         "Bad Setting Value In Configuration File",
         "The setting event_rule in configuration file ../data/AutoConfig.ini is \"soon\"; it takes one of "
         "halfway|sustained.\n"},
        {"an empty value", nine + " 1 2 [settings] event_rule=", -1, EVENT_RULE_HALFWAY, 1, 2,
         "Bad Setting Value In Configuration File", "is \"\"; it takes one of halfway|sustained.\n"},
        {"a value in another case", nine + " 1 2 [settings] event_rule=Sustained", -1, EVENT_RULE_HALFWAY, 1, 2,
         "Bad Setting Value In Configuration File", "is \"Sustained\""},
        {"a duplicate name", nine + " 1 2 [settings] event_rule=sustained event_rule=halfway", -1,
         EVENT_RULE_SUSTAINED, 1, 2, "Setting Given Twice In Configuration File",
         "The setting event_rule is given more than once in configuration file ../data/AutoConfig.ini.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        nextCase();
        enablepooltaggingflag = 4;
        grace_period = 9;
        EXPECT_EQ(c.rc, read(c.text));
        EXPECT_EQ(c.rule, clasp->Settings.EventRule);
        EXPECT_EQ(c.flag, enablepooltaggingflag);
        EXPECT_EQ(c.grace, grace_period);
        EXPECT_EQ(24, clasp->MaxForecastHours);
        if (c.event == nullptr)
            EXPECT_EQ(nullptr, eventMessage);
        else
            EXPECT_STREQ(c.event, eventMessage);
        std::string text = log();
        if (!c.logged.empty()) EXPECT_NE(std::string::npos, text.find(c.logged)) << text;
        // Only rows that succeed are held to this, since one that fails at a later token has
        // already applied the settings before it.
        if (c.rc == 1 && c.logged.find("Setting ") == std::string::npos)
            EXPECT_EQ(std::string::npos, text.find("Setting ")) << text;
    }
}

// log=full|cycle beside event_rule; a file without it logs in full.
TEST_F(ConfigTest, TheLogSettingChoosesHowMuchTheDebugLogHolds) {
    const std::string eleven = "../data/ arch.dat s a r 1000 1 24 10 0 0\n";
    // A bad value leaves the level at full. In "log=cycle log=full" the second setting is refused
    // when the first is already in place, so the read fails with the level at cycle.
    struct Case {
        std::string section;
        int rc;
        int32_t level;
        const char* event;   // the fatal event's text, or null
        std::string logged;  // a text the log must hold
    } cases[] = {
        {"", 1, DEBUG_LOG_FULL, nullptr, "Grace period = 0 hours\n"},
        {"[settings] log=full", 1, DEBUG_LOG_FULL, nullptr, "Setting log = full\n"},
        {"[settings] log=cycle", 1, DEBUG_LOG_CYCLE, nullptr, "Setting log = cycle\n"},
        {"[settings]\nevent_rule=sustained\nlog=cycle\n", 1, DEBUG_LOG_CYCLE, nullptr,
         "Setting event_rule = sustained\nSetting log = cycle\n"},
        {"[settings] log=quiet", -1, DEBUG_LOG_FULL, "Bad Setting Value In Configuration File",
         "The setting log in configuration file ../data/AutoConfig.ini is \"quiet\"; it takes one of full|cycle.\n"},
        {"[settings] log=Cycle", -1, DEBUG_LOG_FULL, "Bad Setting Value In Configuration File", "is \"Cycle\""},
        {"[settings] log=cycle log=full", -1, DEBUG_LOG_CYCLE, "Setting Given Twice In Configuration File",
         "The setting log is given more than once"},
        {"[settings] logs=cycle", -1, DEBUG_LOG_FULL, "Unknown Setting In Configuration File",
         "Unknown setting \"logs\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        nextCase();
        EXPECT_EQ(c.rc, read(eleven + c.section));
        EXPECT_EQ(c.level, clasp->Settings.LogLevel);
        if (c.event == nullptr)
            EXPECT_EQ(nullptr, eventMessage);
        else
            EXPECT_STREQ(c.event, eventMessage);
        // The lines about the settings have to reach the log even when the level chosen is cycle.
        EXPECT_NE(std::string::npos, log().find(c.logged)) << log();
    }
}

// profile=spec|lean; lean keeps a line per cycle in the log unless the file
// names its log level, and a file without the setting runs the default profile.
TEST_F(ConfigTest, TheProfileSettingChoosesHowACycleIsWorked) {
    const std::string eleven = "../data/ arch.dat s a r 1000 1 24 10 0 0\n";
    // The order of profile and log makes no difference: an explicit log=full wins whether it comes
    // before or after profile=lean. The profile's own level is applied only when the section reads
    // through, so "profile=lean profile=spec" fails with the profile lean but the level still
    // full.
    struct Case {
        std::string section;
        int rc;
        int32_t profile;
        int32_t level;
        std::string logged;  // a text the log must hold ("" for none)
    } cases[] = {
        {"", 1, PROFILE_SPEC, DEBUG_LOG_FULL, ""},
        {"[settings] profile=spec", 1, PROFILE_SPEC, DEBUG_LOG_FULL, "Setting profile = spec\n"},
        {"[settings] profile=lean", 1, PROFILE_LEAN, DEBUG_LOG_CYCLE,
         "Setting profile = lean\nSetting log = cycle (the lean profile's)\n"},
        {"[settings] profile=lean log=full", 1, PROFILE_LEAN, DEBUG_LOG_FULL, "Setting log = full\n"},
        {"[settings] log=full profile=lean", 1, PROFILE_LEAN, DEBUG_LOG_FULL, "Setting profile = lean\n"},
        {"[settings] profile=Lean", -1, PROFILE_SPEC, DEBUG_LOG_FULL, "it takes one of spec|lean.\n"},
        {"[settings] profile=lean profile=spec", -1, PROFILE_LEAN, DEBUG_LOG_FULL,
         "The setting profile is given more than once"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        nextCase();
        EXPECT_EQ(c.rc, read(eleven + c.section));
        EXPECT_EQ(c.profile, clasp->Settings.Profile);
        EXPECT_EQ(c.level, clasp->Settings.LogLevel);
        if (!c.logged.empty()) EXPECT_NE(std::string::npos, log().find(c.logged)) << log();
        // That remark belongs only to a level that came from the profile, so it must be absent
        // whenever the log stays full.
        if (c.level == DEBUG_LOG_FULL)
            EXPECT_EQ(std::string::npos, log().find("the lean profile's")) << log();
    }
}

// The word lists that the replay's --event-rule shares with the section.
TEST(Settings, ApplyingAWordSetsItsPlaceInTheList) {
    // applySetting returns 1 when the word is applied, -1 when the name is known but the word is
    // not, and 0 for an unknown name. After a refusal the earlier choice stands; a mere beginning
    // such as "sustain" is refused too.
    ConfigSettings settings = {};
    EXPECT_EQ(1, applySetting(&settings, "event_rule", "sustained"));
    EXPECT_EQ(EVENT_RULE_SUSTAINED, settings.EventRule);
    EXPECT_EQ(-1, applySetting(&settings, "event_rule", "sustain"));
    EXPECT_EQ(EVENT_RULE_SUSTAINED, settings.EventRule);
    EXPECT_EQ(1, applySetting(&settings, "event_rule", "halfway"));
    EXPECT_EQ(EVENT_RULE_HALFWAY, settings.EventRule);
    EXPECT_EQ(0, applySetting(&settings, "event", "halfway"));
    // The words come joined by "|", the form in which the message about a bad value lists them. An
    // unknown name gives null.
    EXPECT_STREQ("halfway|sustained", settingWords("event_rule"));
    EXPECT_EQ(nullptr, settingWords("nothing"));
}

// The home token has 308 characters, of which 255 are kept. The rest must be skipped, or the
// leftover would be taken for the archive's name and every later token would move by one place.
// The joined archive path, 263 characters here, may be longer than a token.
TEST_F(ConfigTest, ATokenLongerThanTheBufferIsCutAndTheNextKeepsItsPlace) {
    std::string home = "../data/" + std::string(300, 'h');
    ASSERT_EQ(1, read(home + " arch.dat s a r 1000 1 2 3 0 0"));
    EXPECT_EQ(home.substr(0, 255), clasp->DataHomeDirectory);
    EXPECT_EQ(home.substr(0, 255) + "arch.dat", clasp->HardDriveArchive);
    EXPECT_EQ(1000, clasp->msecpersample);
    EXPECT_NE(std::string::npos, log().find("is longer than 255 characters"));
}

TEST_F(ConfigTest, BinaryGarbageNeverOverrunsTheTokenBuffer) {
    // A fixed seed gives the same bytes on every run, so a failing round can be repeated.
    std::mt19937 random(20261218);
    for (int round = 0; round < 20; ++round) {
        ReleaseClasp(clasp);
        clasp = static_cast<Clasp*>(calloc(1, sizeof(Clasp)));
        // Between 1 and 3000 bytes, so a run without white space can be longer than the token
        // buffer.
        std::string garbage(1 + random() % 3000, '\0');
        for (char& c : garbage) {
            c = static_cast<char>(random());
            if (c == '/') c = 'x';  // no directories made from it
        }
        int rc = read(garbage);
        // Random bytes may end early or pass as names and numbers, so both results are accepted;
        // the 99 of a file that did not open is not.
        EXPECT_TRUE(rc == 1 || rc == -1) << "round " << round;
        // The pointer stays null if the bytes held no token at all.
        if (clasp->DataHomeDirectory) EXPECT_LT(strlen(clasp->DataHomeDirectory), 256u);
    }
}

// These tests do not open the log themselves; the lines of smart_mkdir reach it all the same, and
// TearDown closes it.
struct MkdirTest : ::testing::Test {
    ScratchDir scratch;
    void TearDown() override { closeLogFile(); }
    static bool isDir(const std::string& p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
};

// The path is walked from slash to slash and each prefix ending in one is tried, from "../" down
// to the full path. The first two exist already, which neither stops the walk nor changes the
// result of 1.
TEST_F(MkdirTest, MakesEachDirectoryEndingInASlash) {
    EXPECT_EQ(1, smart_mkdir("../data/trends/deep/"));
    EXPECT_TRUE(isDir(scratch.root + "/data/trends"));
    EXPECT_TRUE(isDir(scratch.root + "/data/trends/deep"));
    std::string text = readFile(scratch.log + "/VorelAgent.log");
    EXPECT_NE(std::string::npos, text.find("smart_mkdir: drive is \nsmart_mkdir: directory is ../data/trends/deep/\n"
                                           "smart_mkdir: making ../\nsmart_mkdir: making ../data/\n"
                                           "smart_mkdir: making ../data/trends/\n"
                                           "smart_mkdir: making ../data/trends/deep/\n"));
    // The mask can only be read by setting it, so it is set to 0 for a moment and put back at
    // once.
    mode_t mask = umask(0);
    umask(mask);
    struct stat st;
    ASSERT_EQ(0, stat((scratch.root + "/data/trends").c_str(), &st));
    // The directories are requested with 0766, from which the process's mask takes its bits; a
    // mask of 022 leaves 0744.
    EXPECT_EQ(0766 & ~mask, st.st_mode & 0777);
}

// A last part without a slash counts as a file name and is not made, and a lone "/" is never
// tried. The result is 1 in these cases too, so it does not tell whether a directory was made.
TEST_F(MkdirTest, LastComponentWithoutSlashAndLoneRootAreNotMade) {
    EXPECT_EQ(1, smart_mkdir("../data/last"));
    EXPECT_FALSE(isDir(scratch.root + "/data/last"));
    EXPECT_EQ(1, smart_mkdir("/"));
    std::string abs = scratch.root + "/abs/dir/";
    EXPECT_EQ(1, smart_mkdir(abs.c_str()));
    EXPECT_TRUE(isDir(abs));
    std::string text = readFile(scratch.log + "/VorelAgent.log");
    // Holds for the absolute path as well, whose first slash is the root.
    EXPECT_EQ(std::string::npos, text.find("smart_mkdir: making /\n"));
    EXPECT_EQ(std::string::npos, text.find("making ../data/last"));
}

TEST_F(MkdirTest, APathLongerThanItsBufferIsWalkedOnlyThatFar) {
    std::string path = "../data/";
    while (path.size() < 400) path += "abcdefghi/";
    EXPECT_EQ(1, smart_mkdir(path.c_str()));
    // Keeps the part up to the last slash within the first 255 characters. Slashes stand at 7, 17,
    // 27 and so on, so the one at 247 is found and 248 of the 408 characters are made into
    // directories.
    std::string made = path.substr(0, path.rfind('/', 254) + 1);
    EXPECT_TRUE(isDir(scratch.work + "/" + made));
    EXPECT_FALSE(isDir(scratch.work + "/" + path));
}

}  // namespace
