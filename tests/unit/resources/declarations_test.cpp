/*
 * Tests the reading of declaration files from single tokens up to repeated starts. The ScannerTest
 * cases feed small streams to the keyword, argument and comment functions. The DeclarationTest
 * cases write a declaration file, run validateResourceText through read(), and then compare the
 * return value, the chain of links, the log and the scratch-pad. Several of them call restart()
 * and read again: the chain is emptied but the scratch-pad stays, so each resource has to get back
 * the RID recorded for it. Where disks matter, a FakeDf supplies the rows from which the instances
 * of the LogicalDisk family are made.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "decl_fixture.h"
#include "resources/scratchpad.h"
#include "resources/tokens.h"

namespace {

// Opens a stream over the given bytes (a file in the scratch directory).
FILE* streamOf(const ScratchDir& scratch, const std::string& bytes) {
    // Each call writes to the same path, so a stream has to be closed before the next one is made.
    std::string path = scratch.data + "stream.txt";
    if (!writeFile(path, bytes)) return nullptr;
    return fopen(path.c_str(), "r");
}

// The code of a keyword is its place in this list counted from 1: BeginResourceDeclaration is 1,
// FindObject is 3 and CulpritMarker is 17. The order of the list is therefore part of the test.
TEST(ScannerTest, KeywordCodes) {
    const char* keywords[] = {"BeginResourceDeclaration", "BeginResourceInput", "FindObject", "FindInstance",
                              "FindCounter", "WindowSize", "NameIs", "/*", "*/", "EndResourceDeclaration",
                              "EndResourceInput", "AnalyticalMethod", "UpperLimitAbs", "UpperLimitCalc",
                              "LowerLimitAbs", "LowerLimitCalc", "CulpritMarker"};
    for (int i = 0; i < 17; ++i) EXPECT_EQ(i + 1, ResourceDeclarationPiston(keywords[i])) << keywords[i];
    // A keyword has to match exactly. Another case, a longer word, a prefix or an attached
    // parenthesis gives 0, the code for plain text.
    for (const char* other : {"", "/**", "**/", "findobject", "FindObject(", "NameIsX", "Name"})
        EXPECT_EQ(0, ResourceDeclarationPiston(other)) << other;
}

TEST(ScannerTest, ArgumentsAreEverythingBetweenTheParentheses) {
    ScratchDir scratch;
    // The argument buffer holds 127 characters and a terminator. A byte of 255 counts as the end
    // of the file here. Its literal is split in two because the hex escape would otherwise swallow
    // the letters c and d. The NUL case gives its length of 12, since a plain string literal would
    // end at the NUL.
    struct Case {
        const char* name;
        std::string input;
        int result;
        std::string argument;
        std::string after;  // the next token after the argument
    } cases[] = {
        {"plain", "  (abc) next", 1, "abc", "next"},
        {"blanks and line break kept", "x y (a b\n c ) next", 1, "a b\n c ", "next"},
        {"comment is text inside", "(/* x */) next", 1, "/* x */", "next"},
        {"empty", "() next", 1, "", "next"},
        {"cut to 127, scanning goes on after )", "(" + std::string(300, 'q') + ") next", 1, std::string(127, 'q'),
         "next"},
        {"end of file before (", "no parenthesis", -1, "", ""},
        {"end of file before )", "(abc", -1, "abc", ""},
        {"255 ends the file before (", "\xff (abc) next", -1, "", ""},
        {"255 ends the file inside", "(ab\xff" "cd) next", -1, "ab", ""},
        {"NUL ends the text", std::string("(ab\0cd) next", 12), 1, "ab", "next"},
    };
    for (const Case& c : cases) {
        FILE* in = streamOf(scratch, c.input);
        ASSERT_NE(nullptr, in);
        char buffer[128];
        // The filling makes leftover bytes visible. Even a failed call has to leave a terminated
        // string: "no parenthesis" gives -1 with an empty text, and "(abc" gives -1 with "abc".
        memset(buffer, 'Z', sizeof buffer);
        EXPECT_EQ(c.result, RetrieveArgument(buffer, in)) << c.name;
        EXPECT_EQ(c.argument, std::string(buffer)) << c.name;
        // After a success the stream stands just behind the closing parenthesis. With 300 letters
        // q, 127 are stored, the other 173 are read and dropped, and the next token is still
        // "next".
        if (c.result == 1) {
            char token[128];
            ASSERT_EQ(1, readToken(in, token, sizeof token)) << c.name;
            EXPECT_EQ(c.after, std::string(token)) << c.name;
        }
        fclose(in);
    }
}

TEST(ScannerTest, KeywordSearchPassesOverTextAndComments) {
    ScratchDir scratch;
    struct Case {
        const char* name;
        std::string input;
        int result;
        std::string next;  // argument that follows the keyword found
    } cases[] = {
        {"free text", "some words FindObject (A)", 1, "A"},
        {"keyword in a comment", "/* FindObject (B) */ FindObject (A)", 1, "A"},
        {"/** is no comment", "/** FindObject (A) **/", 1, "A"},
        {"comment never closed", "/* FindObject (A)", -1, ""},
        {"cut token is not split", std::string(127, 'a') + "FindObject (B) FindObject (A)", 1, "A"},
        {"nothing", "", -1, ""},
        {"binary", std::string("\x01\xfe\xff\0 FindObject\t(A)", 19), 1, "A"},
    };
    for (const Case& c : cases) {
        FILE* in = streamOf(scratch, c.input);
        ASSERT_NE(nullptr, in);
        // Code 3 is FindObject. The argument read next shows which of several FindObject words the
        // search stopped at, and that the stream was left right behind it.
        EXPECT_EQ(c.result, ScanForKeyCode(3, in)) << c.name;
        if (c.result == 1) {
            char buffer[128];
            EXPECT_EQ(1, RetrieveArgument(buffer, in)) << c.name;
            EXPECT_EQ(c.next, std::string(buffer)) << c.name;
        }
        fclose(in);
    }
}

TEST(ScannerTest, CommentFunction) {
    ScratchDir scratch;
    FILE* in = streamOf(scratch, "a */ b");
    ASSERT_NE(nullptr, in);
    EXPECT_EQ(1, CommentFunction("x", in));  // no comment start: nothing read
    EXPECT_EQ(1, CommentFunction("/*", in));
    char buffer[128];
    // What is left is " b", which holds no parenthesis, so the search for an argument reaches the
    // end of the file.
    ASSERT_EQ(-1, RetrieveArgument(buffer, in));
    fclose(in);
    in = streamOf(scratch, "a b");
    // A comment that is never closed runs to the end of the file and is reported as -1, so that
    // the caller can stop.
    EXPECT_EQ(-1, CommentFunction("/*", in));
    fclose(in);
}

TEST_F(DeclarationTest, BadFilesFailWithTheirLogLine) {
    const std::string swap = declaration("PercentSwapSpaceUsed");
    // A failing declaration leaves no link behind. The one case that succeeds shows a difference
    // between the engines: a single resource is complete once its CulpritMarker is read, with or
    // without EndResourceInput, while a disk family without that word fails. The cut inside the
    // marker keeps "(m" and drops the closing parenthesis, so the end of the file comes inside the
    // argument.
    struct Case {
        const char* name;
        std::string text;
        int result;
        std::string line;  // %s stands for the path
        size_t links;
    } cases[] = {
        {"empty", "", -1, "\n\nStr 'BeginResourceDeclaration' not found res.txt %s.\n\n", 0},
        {"no list", "just text\n" + swap, -1, "\n\nStr 'BeginResourceDeclaration' not found res.txt %s.\n\n", 0},
        {"empty list", declarationFile(""), -1, "\n\nThe string 'FindObject' not found in resource text %s.\n", 0},
        {"cut inside a comment", "BeginResourceDeclaration\n/* " + swap, -1,
         "\n\nThe string 'FindObject' not found in resource text %s.\n", 0},
        {"cut inside the object", "BeginResourceDeclaration\nBeginResourceInput FindObject (PercentSw", -1,
         "\n\nArgument post 'FindObject' not found resource.txt %s.\n\n", 0},
        {"255 inside the object", "BeginResourceDeclaration\nFindObject (Percent\xffSwap) FindInstance (x)", -1,
         "\n\nArgument post 'FindObject' not found resource.txt %s.\n\n", 0},
        {"single without FindInstance", "BeginResourceDeclaration\nFindObject (PercentSwapSpaceUsed)\n", -1,
         "\n\nError parsing for 'FindInstance' in resource text %s.", 0},
        {"single cut inside the counter", "BeginResourceDeclaration\nFindObject (A) FindInstance (B) FindCounter (C",
         -1, "\n\nError retrieving Counter argument in resource text %s.", 0},
        {"single cut inside the marker", declarationFile(swap.substr(0, swap.find("(m)") + 2)), -1,
         "\n\nError parsing for CulpritMarker argument in resource text %s.", 0},
        {"single cut after its marker", "BeginResourceDeclaration\n" + swap.substr(0, swap.find("EndResourceInput")),
         1, "Leaving validateResourceText\n", 1},
        {"family without FindCounter", "BeginResourceDeclaration\nFindObject (LogicalDisk) FindInstance (_Total)", -1,
         "\n\nFailure parsing for 'FindCounter' in resource text %s.\n", 0},
        {"family without EndResourceInput",
         "BeginResourceDeclaration\n" +
             declaration("LogicalDisk").substr(0, declaration("LogicalDisk").find("EndResourceInput")),
         -1, "\n\nFailure parsing for 'EndResourceInput' in resource.txt %s.\n", 0},
        {"process family without its limit",
         "BeginResourceDeclaration\nFindObject (Process) FindInstance (java) FindCounter (C) WindowSize 1 NameIs (n) "
         "AnalyticalMethod 1 UpperLimitAbs 1\n",
         -1, "\n\nFailure parsing for 'UpperLimitCalc' in resource text %s.\n\n", 0},
    };
    for (const Case& c : cases) {
        restart();
        // restart() keeps the scratch-pad, so it is removed here to let each case begin without
        // records.
        remove(pad.c_str());
        EXPECT_EQ(c.result, read(c.text)) << c.name;
        std::string line = c.line;
        size_t at = line.find("%s");
        // The path of the declaration file is known only at run time, so it is put into the
        // expected line here.
        if (at != std::string::npos) line.replace(at, 2, res);
        // The line is searched for as a part of the log, because other messages may stand before
        // and after it.
        EXPECT_NE(std::string::npos, log().find(line)) << c.name << "\n" << log();
        EXPECT_EQ(c.links, links().size()) << c.name;
    }
    // The engine's failure is followed by the scanner's own line.
    restart();
    // The file lacks FindCounter, so the disk engine fails first, and the scanner then adds a line
    // that speaks of a disk link.
    EXPECT_EQ(-1, read(declarationFile("FindObject (LogicalDisk) FindInstance (_Total)")));
    EXPECT_NE(std::string::npos, log().find("\n\nSevere err processing this disk link.\n\n"));
    restart();
    // For a single resource the closing line names the object instead, here PercentSwapSpaceUsed,
    // along with the path of the file.
    EXPECT_EQ(-1, read(declarationFile("FindObject (PercentSwapSpaceUsed)")));
    EXPECT_NE(std::string::npos,
              log().find("\n\nSevere err processing link with PercentSwapSpaceUsed in res.txt " + res + ".\n"));
}

TEST_F(DeclarationTest, MissingDeclarationFileFails) {
    // Nothing has written res.txt in this new scratch directory, so opening it fails.
    EXPECT_EQ(-1, read());
    EXPECT_NE(std::string::npos, log().find("Error opening Resource text file " + res + "\n"));
}

TEST_F(DeclarationTest, BinaryGarbageNeverOverrunsAField) {
    std::string garbage = readFile(std::string(VATIX_FIXTURES) + "/resources/garbage.bin");
    // An empty text would also give -1 and no links, so without this check a fixture that could
    // not be read would let the test pass.
    ASSERT_FALSE(garbage.empty());
    EXPECT_EQ(-1, read(garbage));
    EXPECT_TRUE(links().empty());
}

TEST_F(DeclarationTest, FieldsLandInTheLink) {
    // The fields are spread over lines that do not match the usual layout, since any white space
    // separates tokens. Inside parentheses a line break is text and is kept, as the marker shows.
    const std::string text = declarationFile(
        "BeginResourceInput FindObject (PercentFileDescriptorsUsed) FindInstance (_Total) FindCounter (Pct)\n"
        "WindowSize 2.5 NameIs (" + std::string(200, 'n') + ") AnalyticalMethod 3 UpperLimitAbs 95.5\n"
        "UpperLimitCalc 8192 LowerLimitAbs -1 LowerLimitCalc -2.25 CulpritMarker (fd\nmarker) EndResourceInput\n");
    EXPECT_EQ(1, read(text));
    ASSERT_EQ(1u, links().size());
    Link* l = links()[0];
    // A single resource has type 1 and "-2" as its fourth descriptor. That value does not come
    // from the file, which has no field for it.
    EXPECT_EQ(1, l->ResourceType);
    EXPECT_STREQ("PercentFileDescriptorsUsed", l->Descriptor0);
    EXPECT_STREQ("_Total", l->Descriptor1);
    EXPECT_STREQ("Pct", l->Descriptor2);
    EXPECT_STREQ("-2", l->Descriptor3);
    // 200 letters were written and 127 are kept. WindowSize, the next value checked, shows that
    // the surplus did not run into another field.
    EXPECT_EQ(std::string(127, 'n'), l->NameIs);
    // The fractions used here, such as 2.5 and -2.25, have exact binary forms, so they can be
    // compared for equality.
    EXPECT_EQ(2.5, l->WindowSize);
    EXPECT_EQ(3, l->AnalyticalMethod);
    EXPECT_EQ(95.5, l->UpperLimitAbs);
    EXPECT_EQ(8192.0, l->UpperLimitCalc);
    EXPECT_EQ(-1.0, l->LowerLimitAbs);
    EXPECT_EQ(-2.25, l->LowerLimitCalc);
    EXPECT_STREQ("fd\nmarker", l->CulpritMarker);
    // Without a scratch-pad the first resource gets RID 1.
    EXPECT_EQ(1, l->RID);
    EXPECT_EQ(&clasp, l->pClasp);
}

TEST_F(DeclarationTest, NumbersThatDoNotParseStayZero) {
    // The words "abc" and "x" stand where numbers belong. Each is passed over by the search for
    // the next keyword, so NameIs and UpperLimitAbs are still read correctly.
    EXPECT_EQ(1, read(declarationFile("FindObject (A) FindInstance (B) FindCounter (C) WindowSize abc NameIs (n) "
                                      "AnalyticalMethod x UpperLimitAbs 7 UpperLimitCalc 0. LowerLimitAbs -1. "
                                      "LowerLimitCalc -1. CulpritMarker (m) EndResourceInput\n")));
    ASSERT_EQ(1u, links().size());
    EXPECT_EQ(0.0, links()[0]->WindowSize);
    EXPECT_EQ(0, links()[0]->AnalyticalMethod);
    EXPECT_STREQ("n", links()[0]->NameIs);
    EXPECT_EQ(7.0, links()[0]->UpperLimitAbs);
}

TEST_F(DeclarationTest, IntegerFieldsSaturateAndASignAloneIsConsumed) {
    // Values beyond the range of an int stop at INT_MAX or INT_MIN instead of wrapping round. In
    // the last case the text reads "-UpperLimitAbs 9 UpperLimitAbs 7": the sign is consumed, the
    // keyword behind it is found with the value 9, and the second UpperLimitAbs is passed over on
    // the way to UpperLimitCalc.
    struct Case {
        const char* method;  // the text after "AnalyticalMethod"
        int value;
        double upperLimitAbs;
    } cases[] = {
        {"4", 4, 7},
        {"+4", 4, 7},
        {"-3", -3, 7},
        {"7x", 7, 7},  // the rest of the token is passed over by the next keyword search
        {"99999999999", INT_MAX, 7},
        {"-99999999999", INT_MIN, 7},
        // The sign is read and the keyword after it still found.
        {"-", 0, 7},
        {"-UpperLimitAbs 9 UpperLimitAbs", 0, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        restart();
        remove(pad.c_str());
        ASSERT_EQ(1, read(declarationFile(std::string("FindObject (A) FindInstance (B) FindCounter (C) WindowSize 1 ") +
                                          "NameIs (n) AnalyticalMethod " + c.method +
                                          " UpperLimitAbs 7 UpperLimitCalc 0. LowerLimitAbs -1. "
                                          "LowerLimitCalc -1. CulpritMarker (m) EndResourceInput\n")));
        ASSERT_EQ(1u, links().size());
        EXPECT_EQ(c.value, links()[0]->AnalyticalMethod);
        EXPECT_EQ(c.upperLimitAbs, links()[0]->UpperLimitAbs);
    }
}

TEST_F(DeclarationTest, MissingNameIsIsTakenFromTheNextDeclaration) {
    std::string first = declaration("A", "_Total", "first");
    // The whole NameIs line goes, with its tab and line break, so the declaration of A is
    // otherwise complete.
    first.erase(first.find("\tNameIs"), strlen("\tNameIs (first)\n"));
    EXPECT_EQ(1, read(declarationFile(first + declaration("B", "_Total", "second") + declaration("C"))));
    // The search for the name of A runs over its end and into B, and takes "second" from there.
    // The rest of B then serves as the rest of A, so B gets no link of its own and reading goes on
    // with C.
    ASSERT_EQ(2u, links().size());
    EXPECT_STREQ("A", links()[0]->Descriptor0);
    EXPECT_STREQ("second", links()[0]->NameIs);
    EXPECT_STREQ("C", links()[1]->Descriptor0);
}

TEST_F(DeclarationTest, ListEndsAtTheFirstTokenThatStartsNoDeclaration) {
    // Comments between declarations are skipped, but the word "stray" ends the list. C is never
    // reached, and the result is still 1 because the declarations before it were read.
    EXPECT_EQ(1, read(declarationFile(declaration("A") + "/* c1 */ /* c2 */\n" + declaration("B") + "stray\n" +
                                      declaration("C"))));
    ASSERT_EQ(2u, links().size());
    EXPECT_STREQ("A", links()[0]->Descriptor0);
    EXPECT_STREQ("B", links()[1]->Descriptor0);
    EXPECT_NE(std::string::npos, log().find("Entering validateResourceText\n"));
    EXPECT_NE(std::string::npos, log().find("Leaving validateResourceText\n"));
}

TEST_F(DeclarationTest, HandWrittenFileBecomesLinksAndRecordsAndKeepsItsRids) {
    ScratchDir& s = scratch;
    // Two rows give two instances of the LogicalDisk family, each identified by its name, a blank
    // and its mount point.
    FakeDf df(s, std::string(kDfHeader) + "/dev/hda1 800 600 150 80% /\n/dev/hda2 1000 100 900 10% /boot\n");
    ASSERT_TRUE(writeFile(res, readFile(std::string(VATIX_FIXTURES) + "/resources/handwritten.txt")));
    EXPECT_EQ(1, read());

    // A family gives one link for the declaration itself, with "-1" as its fourth descriptor,
    // followed by one link with "-2" for each disk. The RIDs count up in the order in which the
    // resources are placed.
    struct Expected {
        int type;
        const char* d0;
        const char* d1;
        const char* d3;
        int rid;
    } expected[] = {
        {1, "PercentSwapSpaceUsed", "_Total", "-2", 1}, {2, "LogicalDisk", "_Total", "-1", 2},
        {2, "LogicalDisk", "/dev/hda1 /", "-2", 3},     {2, "LogicalDisk", "/dev/hda2 /boot", "-2", 4},
        {1, "PercentFileDescriptorsUsed", "_Total", "-2", 5},
    };
    std::vector<Link*> got = links();
    ASSERT_EQ(5u, got.size());
    std::string records;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(expected[i].type, got[i]->ResourceType) << i;
        EXPECT_STREQ(expected[i].d0, got[i]->Descriptor0) << i;
        EXPECT_STREQ(expected[i].d1, got[i]->Descriptor1) << i;
        EXPECT_STREQ(expected[i].d3, got[i]->Descriptor3) << i;
        EXPECT_EQ(expected[i].rid, got[i]->RID) << i;
        // The expected scratch-pad text is built from the links in the same order, with three
        // blanks between the fields, and is later compared byte for byte. A change in the record
        // format therefore fails here.
        records += "\nEvent: ResourceDefinition - Informational \n" + std::to_string(expected[i].type) + "   " +
                   std::to_string(expected[i].rid) + "   (" + expected[i].d0 + ")   (" + expected[i].d1 + ")   (" +
                   got[i]->Descriptor2 + ")   " + expected[i].d3 + "   \n";
    }
    // The first of the two swap declarations wins; the family carries its
    // settings into every instance.
    EXPECT_STREQ("Swap space", got[0]->NameIs);
    EXPECT_EQ(24.0, got[0]->WindowSize);
    EXPECT_EQ(0.5, got[0]->UpperLimitAbs);
    // Links 1 to 3 are the family declaration and its two disks.
    for (int i = 1; i <= 3; ++i) {
        EXPECT_STREQ("Disk", got[i]->NameIs);
        EXPECT_STREQ("PercentFreeSpaceUsed", got[i]->Descriptor2);
        EXPECT_STREQ("disk\nspace", got[i]->CulpritMarker);
        EXPECT_EQ(-1.0, got[i]->WindowSize);
    }
    // Comparing the whole file also shows that the second swap declaration, which was not used,
    // left no record.
    EXPECT_EQ(records, readFile(pad));
    EXPECT_EQ(5, clasp.MaximumRIDValue);

    // A second start finds every identity in the scratch-pad and writes nothing.
    restart();
    EXPECT_EQ(1, read());
    got = links();
    ASSERT_EQ(5u, got.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(expected[i].rid, got[i]->RID) << i;
    // An unchanged file means that no resource was recorded twice.
    EXPECT_EQ(records, readFile(pad));

    // A file system mounted since then gets the next RID; the others keep theirs.
    restart();
    // The new disk is listed before /dev/hda1, and /dev/hda2 is gone. The order of the rows must
    // not matter: /dev/hda1 finds its record with RID 3.
    df.set(std::string(kDfHeader) + "/dev/hda3 10 1 9 10% /new\n/dev/hda1 800 600 150 80% /\n");
    EXPECT_EQ(1, read());
    ASSERT_NE(nullptr, find("LogicalDisk", "/dev/hda1 /"));
    EXPECT_EQ(3, find("LogicalDisk", "/dev/hda1 /")->RID);
    ASSERT_NE(nullptr, find("LogicalDisk", "/dev/hda3 /new"));
    // The highest recorded RID is 5, so the new disk gets 6. RID 4 is not handed on, although its
    // disk is missing from this list.
    EXPECT_EQ(6, find("LogicalDisk", "/dev/hda3 /new")->RID);
    // A record alone makes no link; the disk also has to be in the output of df.
    EXPECT_EQ(nullptr, find("LogicalDisk", "/dev/hda2 /boot"));
}

TEST_F(DeclarationTest, ScratchPadThatCannotBeOpenedCountsAsEmpty) {
    free(clasp.ScratchPad);
    // The directory does not exist, so the file can be neither read nor created.
    clasp.ScratchPad = strdup((scratch.data + "no/such/dir/scratch.txt").c_str());
    // A maximum left over from before must not count. Had it been used, the two resources would
    // have got 18 and 19 instead of 1 and 2.
    clasp.MaximumRIDValue = 17;
    EXPECT_EQ(1, read(declarationFile(declaration("A") + declaration("B"))));
    ASSERT_EQ(2u, links().size());
    EXPECT_EQ(1, links()[0]->RID);
    EXPECT_EQ(2, links()[1]->RID);
    EXPECT_NE(std::string::npos, log().find("Scratch-pad file " + scratch.data +
                                            "no/such/dir/scratch.txt cannot be read: it counts as empty, every "
                                            "resource gets a new RID\n"));
}

// A start on a full disk: the records of new resources are not left half
// written, and the resources are marked for the sampling cycle to record
// them once there is room.
TEST_F(DeclarationTest, FullScratchPadLeavesNoPartRecordAndMarksTheResources) {
    // A large scratch-pad (blank lines between records are allowed), so that
    // the limit below binds it and not the declaration file or the log.
    const std::string before = std::string(1048576, '\n') +
                               "\nEvent: ResourceDefinition - Informational \n1   12   (A)   (_Total)   (Pct)   -2   \n";
    ASSERT_TRUE(writeFile(pad, before));
    ASSERT_TRUE(writeFile(res, declarationFile(declaration("A") + declaration("B") + declaration("C"))));
    // By default this signal ends the process when a write passes the size limit. Ignored, it lets
    // the write fail with an error, as on a full disk.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit old;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    struct rlimit small = old;
    // The heading line of a record is longer than 20 bytes, so the first new record starts within
    // the limit and cannot be finished. Only the soft limit is lowered, which allows it to be
    // raised again below.
    small.rlim_cur = before.size() + 20;  // a record fails part way
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    // The result is kept and checked later, so that the limit is lifted before anything else has
    // to write.
    int result = read();
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &old));
    signal(SIGXFSZ, SIG_DFL);

    EXPECT_EQ(1, result);
    ASSERT_EQ(3u, links().size());
    // The part of the record that did fit has to be gone again.
    EXPECT_EQ(before, readFile(pad));
    EXPECT_EQ(12, links()[0]->RID);
    EXPECT_EQ(0, links()[0]->RIDUnrecorded);  // recorded before
    // B and C get 13 and 14 although neither is in the file: the RID is given in memory, and the
    // mark says that its record is still owed.
    for (int i : {1, 2}) {
        EXPECT_EQ(12 + i, links()[i]->RID);
        EXPECT_EQ(1, links()[i]->RIDUnrecorded);
    }
    EXPECT_NE(std::string::npos, log().find("The record of RID 13 cannot be written to the scratch-pad file now"));
}

TEST_F(DeclarationTest, RecordedSingleResourceTakesItsRid) {
    // The records are not in order of RID: 40 comes first and 12 last.
    ASSERT_TRUE(writeFile(pad, "\nEvent: ResourceDefinition - Informational \n1   40   (X)   (Y)   (Z)   -2   \n"
                               "\nEvent: ResourceDefinition - Informational \n1   12   (A)   (_Total)   (Pct)   -2   \n"));
    const std::string before = readFile(pad);
    EXPECT_EQ(1, read(declarationFile(declaration("A") + declaration("B"))));
    ASSERT_EQ(2u, links().size());
    EXPECT_STREQ("A", links()[0]->Descriptor0);
    EXPECT_EQ(12, links()[0]->RID);
    // B gets 13, one above the 12 of the last record, and not 41, one above the largest.
    EXPECT_EQ(13, links()[1]->RID);
    // The old text stays as it was and one record is appended. A was found, so nothing is written
    // for it.
    EXPECT_EQ(before + "\nEvent: ResourceDefinition - Informational \n1   13   (B)   (_Total)   (Pct)   -2   \n",
              readFile(pad));
}

// A damaged scratch-pad whose last record holds the largest RID: every new
// resource still gets a RID of its own, and the next start finds them all.
TEST_F(DeclarationTest, ScratchPadEndingAtTheLargestRidStillGivesEveryResourceItsOwnRid) {
    FakeDf df(scratch, std::string(kDfHeader) + "/dev/hda1 800 600 150 80% /\n/dev/hda2 1000 100 900 10% /boot\n");
    const std::string header = "\nEvent: ResourceDefinition - Informational \n";
    // 2147483647 is the largest int, so there is no RID above it and the count has to begin again
    // at 1. RID 2 is taken by a resource that is no longer declared.
    ASSERT_TRUE(writeFile(pad, header + "1   2   (Old)   (_Total)   (Pct)   -2   \n" + header +
                                   "1   2147483647   (Damaged)   (_Total)   (Pct)   -2   \n"));
    const std::string file = declarationFile(declaration("A") + declaration("LogicalDisk") + declaration("B"));
    EXPECT_EQ(1, read(file));
    // A gets 1. RID 2 still belongs to Old, so the family gets 3, its two disks 4 and 5, and B
    // gets 6.
    struct Expected {
        const char* d0;
        const char* d1;
        int rid;
    } expected[] = {
        {"A", "_Total", 1}, {"LogicalDisk", "_Total", 3}, {"LogicalDisk", "/dev/hda1 /", 4},
        {"LogicalDisk", "/dev/hda2 /boot", 5}, {"B", "_Total", 6},
    };
    // A failing ASSERT leaves only this lambda and not the test, so the checks after the call
    // still run.
    auto check = [&](const char* when) {
        std::vector<Link*> got = links();
        ASSERT_EQ(5u, got.size()) << when;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_STREQ(expected[i].d0, got[i]->Descriptor0) << when << i;
            EXPECT_STREQ(expected[i].d1, got[i]->Descriptor1) << when << i;
            EXPECT_EQ(expected[i].rid, got[i]->RID) << when << i;
        }
    };
    check("first start");
    const std::string records = readFile(pad);
    // Each RID has to stand in the file next to the identity that holds it in the chain, otherwise
    // the next start could not find it.
    for (const Expected& e : expected)
        EXPECT_NE(std::string::npos, records.find("   " + std::to_string(e.rid) + "   (" + e.d0 + ")   (" + e.d1 + ")"))
            << e.rid;

    // The next start finds every one of them and records nothing more.
    restart();
    EXPECT_EQ(1, read(file));
    check("second start");
    EXPECT_EQ(records, readFile(pad));
}

// The scratch-pad as earlier runs left it when every new resource took the
// largest RID: each resource then found its record and was dropped because
// the first one held that RID. A RID belongs to the first record holding it,
// so the others get RIDs of their own, once.
TEST_F(DeclarationTest, ResourcesRecordedUnderAnotherResourcesRidGetTheirOwn) {
    FakeDf df(scratch, std::string(kDfHeader) + "/dev/hda1 800 600 150 80% /\n/dev/hda2 1000 100 900 10% /boot\n");
    const std::string header = "\nEvent: ResourceDefinition - Informational \n";
    // Six records share one RID. Damaged comes first and so owns it; the other five identities are
    // recorded, but under a RID that is not theirs.
    const std::string damaged = header + "1   2147483647   (Damaged)   (_Total)   (Pct)   -2   \n" + header +
                                "1   2147483647   (A)   (_Total)   (Pct)   -2   \n" + header +
                                "2   2147483647   (LogicalDisk)   (_Total)   (Pct)   -1   \n" + header +
                                "2   2147483647   (LogicalDisk)   (/dev/hda1 /)   (Pct)   -2   \n" + header +
                                "2   2147483647   (LogicalDisk)   (/dev/hda2 /boot)   (Pct)   -2   \n" + header +
                                "1   2147483647   (B)   (_Total)   (Pct)   -2   \n";
    ASSERT_TRUE(writeFile(pad, damaged));
    const std::string file =
        declarationFile(declaration("Damaged") + declaration("A") + declaration("LogicalDisk") + declaration("B"));
    EXPECT_EQ(1, read(file));
    // Damaged is declared first but expected last, because the links stand in order of rising RID.
    // The others get 1 to 5 in the order of their declarations, since nothing lies above the
    // largest RID.
    const std::vector<std::pair<std::string, int>> expected = {
        {"A _Total", 1}, {"LogicalDisk _Total", 2}, {"LogicalDisk /dev/hda1 /", 3}, {"LogicalDisk /dev/hda2 /boot", 4},
        {"B _Total", 5}, {"Damaged _Total", 2147483647},
    };
    auto check = [&](const char* when) {
        std::vector<Link*> got = links();
        ASSERT_EQ(expected.size(), got.size()) << when;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(expected[i].first, std::string(got[i]->Descriptor0) + " " + got[i]->Descriptor1) << when << i;
            EXPECT_EQ(expected[i].second, got[i]->RID) << when << i;
        }
    };
    check("first start");
    EXPECT_NE(std::string::npos, log().find("RID 2147483647 of the record of A _Total Pct -2 belongs to an earlier "
                                            "record of another resource\n"));
    const std::string records = readFile(pad);
    // The old records are left untouched at the start of the file, and the new ones follow them.
    EXPECT_EQ(0u, records.find(damaged));
    EXPECT_NE(std::string::npos, records.find("1   5   (B)   (_Total)   (Pct)   -2   \n"));

    restart();
    // Each of the five now has two records. The lookup has to pass over the one whose RID belongs
    // to Damaged and take the later one.
    EXPECT_EQ(1, read(file));
    check("second start");
    // Nothing was added, so the new RIDs are given once and not at each start.
    EXPECT_EQ(records, readFile(pad));
}

TEST_F(DeclarationTest, ResourceWithoutAnUnusedRidIsNotAdmitted) {
    // With 2 as the highest RID, A takes 1, B takes 2 and nothing is left for C.
    setHighestRIDForTesting(2);
    // Running out of RIDs is no failure of the start: the resources that did get one stay in the
    // chain.
    EXPECT_EQ(1, read(declarationFile(declaration("A") + declaration("B") + declaration("C"))));
    ASSERT_EQ(2u, links().size());
    EXPECT_STREQ("A", links()[0]->Descriptor0);
    EXPECT_STREQ("B", links()[1]->Descriptor0);
    // C must not be recorded either, since it has no RID to be recorded with.
    EXPECT_EQ(std::string::npos, readFile(pad).find("(C)"));
    EXPECT_NE(std::string::npos, log().find("No unused RID is left for C _Total Pct -2: it is not monitored\n"));
}

TEST_F(DeclarationTest, DiskFamilyEnumerationFailures) {
    // No capture directory: the count fails after the family declaration was
    // placed and recorded, and the start-up fails.
    {
        // The second argument leaves out the directory into which the output of df is captured.
        ScratchDir noTemp(true, false);
        free(clasp.ScratchPad);
        // Both paths move to the new directory for this block. They are heap copies because the
        // fixture frees them.
        clasp.ScratchPad = strdup((noTemp.data + "pad.txt").c_str());
        free(clasp.ResourceText);
        clasp.ResourceText = strdup((noTemp.data + "res.txt").c_str());
        ASSERT_TRUE(writeFile(clasp.ResourceText, declarationFile(declaration("LogicalDisk"))));
        EXPECT_EQ(-1, read());
        ASSERT_EQ(1u, links().size());
        EXPECT_STREQ("-1", links()[0]->Descriptor3);
        EXPECT_NE(std::string::npos, readFile(noTemp.data + "pad.txt").find("(LogicalDisk)   (_Total)   (Pct)   -1"));
        // log() reads the log of the fixture's own directory, so the file in the new one is read
        // directly.
        std::string l = readFile(noTemp.log + "/VorelAgent.log");
        EXPECT_NE(std::string::npos, l.find("\n\nThere is a problem with retrieving the number of disks for _Total "
                                            "at point A. \n"));
        EXPECT_NE(std::string::npos, l.find("\n\nSevere err processing this disk link.\n\n"));
        // The chain is emptied and the log closed here, and the fixture's own paths are put back,
        // before noTemp ends with the block.
        restart();
        free(clasp.ScratchPad);
        clasp.ScratchPad = strdup(pad.c_str());
        free(clasp.ResourceText);
        clasp.ResourceText = strdup(res.c_str());
    }
    // A capture that counts a line but holds no row: not severe, the next
    // declaration is still read.
    FakeDf df(scratch, std::string(kDfHeader) + "\n");
    EXPECT_EQ(1, read(declarationFile(declaration("LogicalDisk") + declaration("B"))));
    // The two links are the family declaration, which was placed before the disks were looked up,
    // and B.
    ASSERT_EQ(2u, links().size());
    EXPECT_NE(std::string::npos, log().find("\n\nThere is a problem with retrieving the number of disks for process "
                                            "_Total at point B."));
    EXPECT_NE(std::string::npos, log().find("\n\nProblem processing this disk link (not severe).\n\n"));
}

TEST_F(DeclarationTest, DiskIdentitiesTooLongForTheirFieldAreNotMonitored) {
    // Cut to the 127 characters of an instance name, such an identity would
    // match no df row and name no mount point.
    const std::string longName = "/dev/" + std::string(150, 'v');
    FakeDf df(scratch, std::string(kDfHeader) + longName + " 1 1 0 100% /a\n" + longName + " 1 1 0 100% /b\n" +
                           "/dev/hda1 800 600 150 80% /\n");
    EXPECT_EQ(1, read(declarationFile(declaration("LogicalDisk"))));
    // Only the family declaration and /dev/hda1 remain. Both long names begin with the same 127
    // characters, so cut copies would also have been impossible to tell apart.
    ASSERT_EQ(2u, links().size());
    EXPECT_STREQ("/dev/hda1 /", links()[1]->Descriptor1);
    EXPECT_NE(std::string::npos, log().find("Retrievedisks: the disk " + longName + " /a is not monitored: its identity "
                                            "has 158 characters, more than the 127 an instance name holds\n"))
        << log();
}

TEST_F(DeclarationTest, ProcessFamilyHasNoInstances) {
    EXPECT_EQ(1, read(declarationFile(declaration("Process", "java") + declaration("B"))));
    // The two links are the process family and B. Unlike LogicalDisk, the family adds no links for
    // instances during the start, so "java" appears only in the declaration's own link.
    ASSERT_EQ(2u, links().size());
    EXPECT_EQ(2, links()[0]->ResourceType);
    EXPECT_STREQ("Process", links()[0]->Descriptor0);
    EXPECT_STREQ("java", links()[0]->Descriptor1);
    EXPECT_STREQ("-1", links()[0]->Descriptor3);
}

}  // namespace

namespace {

// The declaration file that the sample run starts from.
TEST_F(DeclarationTest, SampleDeclarationFileIsAccepted) {
    // One disk is enough to show that the family in the sample file is expanded.
    FakeDf df(scratch, std::string(kDfHeader) + "/dev/hda1 800 600 150 80% /\n");
    ASSERT_TRUE(writeFile(res, readFile(std::string(VATIX_FIXTURES) + "/../../samples/res.txt")));
    // The log is printed on failure, as it names the keyword at which the reading stopped.
    EXPECT_EQ(1, read()) << log();
    EXPECT_NE(nullptr, find("PercentSwapSpaceUsed", "_Total"));
    EXPECT_NE(nullptr, find("LogicalDisk", "/dev/hda1 /"));
}

}  // namespace
