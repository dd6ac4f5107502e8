/*
 * Checks the scratch-pad, a text file whose records tie the identity of a Link, its type and four
 * descriptors, to a RID. Content comes either from record, which spells the format out by hand, or
 * from RecordLinkForRIDCollision, and is then searched, listed or asked for its last RID.
 * GenerateNewRID builds on this: it goes on from clasp.MaximumRIDValue, which has to be set from
 * the file beforehand, and passes over RIDs held by records or by Links of the chain. Damaged
 * records matter throughout, since they must not hide the ones after them.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/DEBUGMSG.h"
#include "resources/chain.h"
#include "resources/scratchpad.h"
#include "support/links.h"
#include "support/scratch.h"

namespace {

// Begins with a line break, so a record starts on a line of its own even after one that was cut
// short.
const char kHeader[] = "\nEvent: ResourceDefinition - Informational \n";

// Spells the format out independently of the code under test: type 1, RID 7 and A, B, C, "-2" give
// the line "1   7   (A)   (B)   (C)   -2   " after the header. A ")" inside a descriptor is not
// doubled here, which the cases on records from earlier runs rely on.
std::string record(int type, int rid, const char* d0, const char* d1, const char* d2, const char* key) {
    return std::string(kHeader) + std::to_string(type) + "   " + std::to_string(rid) + "   (" + d0 + ")   (" + d1 +
           ")   (" + d2 + ")   " + key + "   \n";
}

struct ScratchPadTest : ::testing::Test {
    ScratchDir scratch;
    Clasp clasp{};
    // Uses scratch, so it has to be declared after it: members are initialised in the order of
    // their declaration.
    std::string path = scratch.data + "scratch.txt";
    // A log left open by an earlier test would otherwise take this test's messages, while the test
    // looks for them under its own scratch directory.
    void SetUp() override { closeLogFile(); }
    void TearDown() override {
        // The highest RID is not part of the fixture and would outlast the test that lowers it, so
        // it is reset after each one.
        setHighestRIDForTesting(0);
        ScanUpChainDeletingAllLinks(&clasp);
        closeLogFile();
    }
    // The Link starts with RID 0, and tests that need another set it themselves. It is tied to
    // clasp, since GenerateNewRID is given only the Link and yet has to update
    // clasp.MaximumRIDValue.
    Link link(int type, const char* d0, const char* d1, const char* d2, const char* d3) {
        return makeLink(type, {d0, d1, d2, d3, nullptr}, 0, &clasp);
    }
};

TEST_F(ScratchPadTest, WritesRecordsByteForByte) {
    FILE* out = fopen(path.c_str(), "a");
    ASSERT_NE(nullptr, out);
    Link swap = link(1, "PercentSwapSpaceUsed", "_Total", "Pct", "-2");
    swap.RID = 7;
    // Type 3 gets a header and no body, and the call still returns 1. The expected text therefore
    // ends in a bare header, a form that the reading tests below have to cope with.
    Link odd = link(3, "X", "Y", "Z", "-2");
    EXPECT_EQ(1, RecordLinkForRIDCollision(out, &swap));
    EXPECT_EQ(1, RecordLinkForRIDCollision(out, &odd));
    fclose(out);
    EXPECT_EQ(std::string(kHeader) + "1   7   (PercentSwapSpaceUsed)   (_Total)   (Pct)   -2   \n" + kHeader,
              readFile(path));
}

TEST_F(ScratchPadTest, WriteToAStreamThatFailsGivesMinusOne) {
    // This device can be opened, but each write to it fails as on a full disk.
    FILE* full = fopen("/dev/full", "w");
    ASSERT_NE(nullptr, full);
    // Without buffering the failure shows in the call itself; otherwise the text could sit in the
    // buffer and the error would only appear at fclose.
    setvbuf(full, nullptr, _IONBF, 0);
    Link swap = link(1, "PercentSwapSpaceUsed", "_Total", "Pct", "-2");
    EXPECT_EQ(-1, RecordLinkForRIDCollision(full, &swap));
    fclose(full);
    EXPECT_EQ(-1, RecordLinkForRIDCollision(nullptr, &swap));
}

// Despite its name the function goes by position and not by size: RID 40 followed by RID 12 gives
// 12. A record cut after its RID still counts, while one cut before it or with "x9" in its place
// leaves the RID of the record before.
TEST_F(ScratchPadTest, MaximumRidIsTheLastRecordsRid) {
    struct Case {
        const char* name;
        // A std::string built with an explicit length can hold a NUL byte, which a plain C string
        // would end at.
        std::string content;
        int expected;
    } cases[] = {
        {"empty", "", 0},
        {"no records", "some text ResourceDefinition", 0},
        {"in order", record(1, 3, "A", "B", "C", "-2") + record(2, 4, "LogicalDisk", "_Total", "P", "-1"), 4},
        {"last record wins", record(1, 40, "A", "B", "C", "-2") + record(1, 12, "D", "E", "F", "-2"), 12},
        {"cut after its RID", record(1, 5, "A", "B", "C", "-2") + kHeader + "1   6   (Percent", 6},
        {"cut before its RID", record(1, 5, "A", "B", "C", "-2") + kHeader + "1", 5},
        {"cut record running over a later one", std::string(kHeader) + "1   5   (A)   (B)   (C" + kHeader + "1   6   (D",
         6},
        {"RID no number", record(1, 5, "A", "B", "C", "-2") + kHeader + "1   x9   (A)   (B)   (C)   -2   \n", 5},
        {"header-only record before one", std::string(kHeader) + record(1, 9, "A", "B", "C", "-2"), 9},
        {"binary garbage", std::string("\xff\x00ResourceDefinition\x01 - ( 1 2 )", 30), 0},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeFile(path, c.content));
        FILE* in = fopen(path.c_str(), "r");
        ASSERT_NE(nullptr, in);
        // A file without a usable record gives 0, so the first RID handed out after it is 1.
        EXPECT_EQ(c.expected, RetrieveMaximumRIDFromScratchPadFile(in)) << c.name;
        fclose(in);
    }
}

// A match needs the same type and all four descriptors, read from a record that is complete. The
// fourth one tells processes of one name apart: "java" with "-1" and "java" with 4711 are two
// identities with RIDs 3 and 4.
TEST_F(ScratchPadTest, LookUpFindsOnlyWellFormedRecordsOfTheSameIdentity) {
    const std::string swap1 = record(1, 7, "PercentSwapSpaceUsed", "_Total", "Pct", "-2");
    // Several cases would match by mistake if a field were cut down: 200 times "a" shortened to
    // 127 would equal the probe, "A", NUL, "Z" read as a C string would equal "A", and "-2x" read
    // leniently as a number would equal "-2".
    struct Case {
        const char* name;
        std::string content;
        Link probe;
        // 2 means the identity was found and -2 that it was not.
        int expected;
        // On a miss the RID is set to -2 as well and does not keep its earlier value.
        int rid;
    } cases[] = {
        {"single resource", swap1, link(1, "PercentSwapSpaceUsed", "_Total", "Pct", "-2"), 2, 7},
        {"other counter", swap1, link(1, "PercentSwapSpaceUsed", "_Total", "Other", "-2"), -2, -2},
        {"other type", swap1, link(2, "PercentSwapSpaceUsed", "_Total", "Pct", "-2"), -2, -2},
        {"process by pid", record(2, 3, "Process", "java", "C", "-1") + record(2, 4, "Process", "java", "C", "4711"),
         link(2, "Process", "java", "C", "4711"), 2, 4},
        {"first of two wins", swap1 + record(1, 9, "PercentSwapSpaceUsed", "_Total", "Pct", "-2"),
         link(1, "PercentSwapSpaceUsed", "_Total", "Pct", "-2"), 2, 7},
        {"blanks and line break inside", record(2, 5, "LogicalDisk", "/dev/a /b", "x\ny", "-2"),
         link(2, "LogicalDisk", "/dev/a /b", "x\ny", "-2"), 2, 5},
        // A descriptor whose ")" is missing must neither match nor swallow
        // the next record.
        {"unterminated descriptor then record",
         std::string(kHeader) + "1   7   (PercentSwapSpaceUsed   (_Total)   (Pct)   -2   \n" +
             record(1, 8, "PercentSwapSpaceUsed", "_Total", "Pct", "-2"),
         link(1, "PercentSwapSpaceUsed", "_Total", "Pct", "-2"), 2, 8},
        {"unterminated descriptor reaching a valid tail",
         std::string(kHeader) + "1   7   (A   \n" + record(1, 8, "B", "C", "D", "-2"), link(1, "B", "C", "D", "-2"), 2,
         8},
        {"unterminated at end of file", std::string(kHeader) + "1   7   (PercentSwapSpaceUsed)   (_Total)   (Pct",
         link(1, "PercentSwapSpaceUsed", "_Total", "Pct", "-2"), -2, -2},
        {"key no number", std::string(kHeader) + "1   7   (A)   (B)   (C)   -2x   \n", link(1, "A", "B", "C", "-2"), -2,
         -2},
        {"key missing", std::string(kHeader) + "1   7   (A)   (B)   (C)", link(1, "A", "B", "C", "-2"), -2, -2},
        {"text between descriptors", std::string(kHeader) + "1   7   (A) x (B)   (C)   -2   \n",
         link(1, "A", "B", "C", "-2"), -2, -2},
        {"NUL inside a descriptor", std::string(kHeader) + std::string("1   7   (A\0Z)   (B)   (C)   -2   \n", 34),
         link(1, "A", "B", "C", "-2"), -2, -2},
        {"descriptor longer than a field", record(1, 7, std::string(200, 'a').c_str(), "B", "C", "-2"),
         link(1, std::string(127, 'a').c_str(), "B", "C", "-2"), -2, -2},
        {"record word inside a descriptor", record(1, 7, "x ResourceDefinition y", "B", "C", "-2"),
         link(1, "x ResourceDefinition y", "B", "C", "-2"), 2, 7},
        {"header-only record before it", std::string(kHeader) + swap1,
         link(1, "PercentSwapSpaceUsed", "_Total", "Pct", "-2"), 2, 7},
        // A RID belongs to the first record that holds it; a later record of
        // another identity with that RID gives its identity no RID.
        {"RID held by an earlier record of another identity", record(1, 7, "X", "Y", "Z", "-2") + swap1,
         link(1, "PercentSwapSpaceUsed", "_Total", "Pct", "-2"), -2, -2},
        {"RID held by an earlier garbled record",
         std::string(kHeader) + "1   7   (X)   (Y" + kHeader + "1   8   (A)   (B)   (C)   -2   \n" + swap1,
         link(1, "PercentSwapSpaceUsed", "_Total", "Pct", "-2"), -2, -2},
        {"a later record of the identity with a RID of its own",
         record(1, 7, "X", "Y", "Z", "-2") + swap1 + record(1, 9, "PercentSwapSpaceUsed", "_Total", "Pct", "-2"),
         link(1, "PercentSwapSpaceUsed", "_Total", "Pct", "-2"), 2, 9},
        {"the first holder keeps its RID", record(1, 7, "X", "Y", "Z", "-2") + swap1, link(1, "X", "Y", "Z", "-2"), 2,
         7},
        // A backslash is no escape: a descriptor may end in one.
        {"descriptor ending in a backslash", record(2, 7, "LogicalDisk", "/dev/a /mnt/x\\", "P", "-2"),
         link(2, "LogicalDisk", "/dev/a /mnt/x\\", "P", "-2"), 2, 7},
        // Earlier runs wrote a ")" of a descriptor as it was: such a record
        // stays unreadable and hides no record after it.
        {"a single \")\" inside a descriptor, as written before",
         record(2, 7, "LogicalDisk", "/dev/a /mnt/p(old)", "P", "-2") + record(2, 8, "LogicalDisk", "/dev/b /b", "P", "-2"),
         link(2, "LogicalDisk", "/dev/b /b", "P", "-2"), 2, 8},
        {"the identity of such a record is not found",
         record(2, 7, "LogicalDisk", "/dev/a /mnt/p(old)", "P", "-2") + record(2, 8, "LogicalDisk", "/dev/b /b", "P", "-2"),
         link(2, "LogicalDisk", "/dev/a /mnt/p(old)", "P", "-2"), -2, -2},
    };
    for (Case& c : cases) {
        ASSERT_TRUE(writeFile(path, c.content));
        FILE* in = fopen(path.c_str(), "r");
        ASSERT_NE(nullptr, in);
        // 0 is the expected RID of no case, so a look-up that fails to set it is noticed on a hit
        // and on a miss alike.
        int rid = 0;
        EXPECT_EQ(c.expected, CheckForDuplicateLinkInFileAndGetRID(in, &c.probe, &rid)) << c.name;
        EXPECT_EQ(c.rid, rid) << c.name;
        fclose(in);
    }
}

TEST_F(ScratchPadTest, LookUpsLeaveTheStreamWhereItWasAndSeeFlushedAppends) {
    ASSERT_TRUE(writeFile(path, record(1, 1, "A", "B", "C", "-2")));
    // Appending and reading go through two separate streams on the same file, each with its own
    // buffer and position.
    FILE* append = fopen(path.c_str(), "a");
    FILE* in = fopen(path.c_str(), "r");
    ASSERT_NE(nullptr, append);
    ASSERT_NE(nullptr, in);
    // A place in the middle of the first record, so a function that reads from the start of the
    // file has to bring the stream back here.
    ASSERT_EQ(0, fseek(in, 10, SEEK_SET));
    clasp.MaximumRIDValue = RetrieveMaximumRIDFromScratchPadFile(in);
    EXPECT_EQ(1, clasp.MaximumRIDValue);
    EXPECT_EQ(10, ftell(in));

    Link fresh = link(1, "D", "E", "F", "-2");
    int rid = 0;
    EXPECT_EQ(-2, CheckForDuplicateLinkInFileAndGetRID(in, &fresh, &rid));
    EXPECT_EQ(10, ftell(in));
    // clasp names no scratch-pad here and the chain is empty, so 2 follows from MaximumRIDValue 1
    // alone.
    EXPECT_EQ(1, GenerateNewRID(&fresh));
    EXPECT_EQ(2, fresh.RID);
    EXPECT_EQ(2, clasp.MaximumRIDValue);
    EXPECT_EQ(1, RecordLinkForRIDCollision(append, &fresh));
    // The record may still sit in the buffer of append; without the flush, the look-up through in
    // could miss it.
    fflush(append);
    // The same stream already searched the file before the append, so this look-up must not answer
    // from what it had read then.
    EXPECT_EQ(2, CheckForDuplicateLinkInFileAndGetRID(in, &fresh, &rid));
    EXPECT_EQ(2, rid);
    EXPECT_EQ(10, ftell(in));
    fclose(append);
    fclose(in);
}

// A new RID follows the last one handed out, unless a record or a Link of
// the chain holds it already; past the largest RID the search starts again
// from 1.
TEST_F(ScratchPadTest, NewRidIsTheFirstUnusedOneAfterTheLast) {
    // The largest value of a 32-bit int. Adding 1 to it would overflow, so the search has to turn
    // back to 1 before that.
    const int kMax = 2147483647;
    struct Case {
        const char* name;
        std::string content;
        std::vector<int> chain;  // RIDs of Links already in the chain
        // With 12 in the last record and 13 and 14 in earlier ones, the result is 15. With the
        // largest RID in the last record, 1 and 2 in others and 3 in the chain, the search starts
        // again and stops at 4.
        int expected;
    } cases[] = {
        {"empty scratch-pad", "", {}, 1},
        {"after the last record, not the highest", record(1, 40, "A", "B", "C", "-2") + record(1, 12, "D", "E", "F", "-2"),
         {}, 13},
        {"next one taken by an earlier record",
         record(1, 13, "A", "B", "C", "-2") + record(1, 14, "G", "H", "I", "-2") + record(1, 12, "D", "E", "F", "-2"),
         {}, 15},
        {"next one taken by a record cut after its RID", record(1, 4, "A", "B", "C", "-2") + kHeader + "1   6   (x", {},
         7},
        {"next one taken by an unrecorded Link", record(1, 1, "A", "B", "C", "-2"), {2, 3}, 4},
        {"the largest RID is still free", record(1, kMax - 1, "A", "B", "C", "-2"), {}, kMax},
        {"last record holds the largest RID", record(1, kMax, "A", "B", "C", "-2"), {}, 1},
        {"from 1 again, past the RIDs in use",
         record(1, 1, "A", "B", "C", "-2") + record(1, 2, "D", "E", "F", "-2") + record(1, kMax, "G", "H", "I", "-2"),
         {3}, 4},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeFile(path, c.content));
        // Drops the chain pointers and the last RID of the previous case. The Links themselves
        // have already been deleted at the end of the loop body.
        clasp = Clasp{};
        // Points into the fixture's own string, so path must not be changed while clasp refers to
        // it.
        clasp.ScratchPad = &path[0];
        FILE* in = fopen(path.c_str(), "r");
        ASSERT_NE(nullptr, in);
        clasp.MaximumRIDValue = RetrieveMaximumRIDFromScratchPadFile(in);
        fclose(in);
        for (int rid : c.chain) {
            // The RID doubles as the second descriptor, which gives each Link of the chain an
            // identity of its own.
            Link l = link(1, "Chain", std::to_string(rid).c_str(), "C", "-2");
            l.RID = rid;
            ASSERT_EQ(1, CreateLinkInChainAndCopyData(&l)) << c.name;
        }
        Link fresh = link(1, "New", "_Total", "C", "-2");
        EXPECT_EQ(1, GenerateNewRID(&fresh)) << c.name;
        EXPECT_EQ(c.expected, fresh.RID) << c.name;
        // Follows the RID just handed out even when that is lower than before, as after the return
        // to 1, so the next search goes on from there.
        EXPECT_EQ(c.expected, clasp.MaximumRIDValue) << c.name;
        ScanUpChainDeletingAllLinks(&clasp);
    }
}

TEST_F(ScratchPadTest, NoRidLeftGivesMinusOneAndSaysWhy) {
    // Every RID up to the highest one is in use: 1 and 3 in records, 2 in
    // the chain.
    setHighestRIDForTesting(3);
    ASSERT_TRUE(writeFile(path, record(1, 1, "A", "B", "C", "-2") + record(1, 3, "D", "E", "F", "-2")));
    clasp.ScratchPad = &path[0];
    // Starting at the limit makes the search turn back to 1 at once and try every RID up to 3
    // before giving up.
    clasp.MaximumRIDValue = 3;
    Link held = link(1, "Chain", "2", "C", "-2");
    held.RID = 2;
    ASSERT_EQ(1, CreateLinkInChainAndCopyData(&held));
    Link fresh = link(1, "New", "_Total", "Pct", "-2");
    fresh.RID = 0;
    // A failed search leaves both sides alone: the Link keeps RID 0 and clasp keeps 3 as its last
    // RID.
    EXPECT_EQ(-1, GenerateNewRID(&fresh));
    EXPECT_EQ(0, fresh.RID);
    EXPECT_EQ(3, clasp.MaximumRIDValue);
    // The message names the Link by its four descriptors, since it has no RID to be known by.
    EXPECT_NE(std::string::npos, readFile(scratch.log + "/VorelAgent.log")
                                     .find("No unused RID is left for New _Total Pct -2: it is not monitored\n"));
}

// A ")" in a descriptor is written twice, which no earlier record holds
// (their closing ")" is always followed by blanks); every other character,
// a backslash included, is written as it is. Each record reads back with
// its identity unchanged and leaves the record after it whole.
TEST_F(ScratchPadTest, DescriptorsHoldingAParenthesisReadBackUnchanged) {
    // As long as the probe in the over-long case above. Doubled, it takes 254 characters in the
    // file, so a limit on the length must count the characters after the pairs are joined again.
    const std::string closers(127, ')');
    struct Case {
        // The second text is what the file holds, with the enclosing parentheses and the blanks
        // after them. For ")" alone that is "(", two for the descriptor and one to close, so
        // "()))".
        std::string descriptor, written;
    } cases[] = {
        {"/dev/sdb1 /media/usb(old)", "(/dev/sdb1 /media/usb(old)))   "},
        {"fuse)dev /mnt/x", "(fuse))dev /mnt/x)   "},
        {")", "()))   "},
        {"x))", "(x)))))   "},
        {"a)   (b", "(a))   (b)   "},
        {"a)\n2   9   (b", "(a))\n2   9   (b)   "},
        {"back\\slash\\", "(back\\slash\\)   "},
        {closers, "(" + closers + closers + ")   "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.descriptor);
        ASSERT_TRUE(writeFile(path, ""));
        FILE* out = fopen(path.c_str(), "a");
        ASSERT_NE(nullptr, out);
        Link disk = link(2, "LogicalDisk", c.descriptor.c_str(), "PercentFreeSpaceUsed", "-2");
        disk.RID = 5;
        // Stands right behind the record under test and shows whether a misread ")" swallows what
        // follows.
        Link after = link(1, "PercentSwapSpaceUsed", "_Total", "Pct", "-2");
        after.RID = 6;
        EXPECT_EQ(1, RecordLinkForRIDCollision(out, &disk));
        EXPECT_EQ(1, RecordLinkForRIDCollision(out, &after));
        fclose(out);
        // Compares the whole file, so only the one descriptor may differ from the plain format.
        EXPECT_EQ(std::string(kHeader) + "2   5   (LogicalDisk)   " + c.written + "(PercentFreeSpaceUsed)   -2   \n" +
                      record(1, 6, "PercentSwapSpaceUsed", "_Total", "Pct", "-2"),
                  readFile(path));

        FILE* in = fopen(path.c_str(), "r");
        ASSERT_NE(nullptr, in);
        int rid = 0;
        EXPECT_EQ(2, CheckForDuplicateLinkInFileAndGetRID(in, &disk, &rid));
        EXPECT_EQ(5, rid);
        // Found only if the reader ended the disk record in the right place; one descriptor even
        // imitates the start of another record after a line break.
        EXPECT_EQ(2, CheckForDuplicateLinkInFileAndGetRID(in, &after, &rid));
        EXPECT_EQ(6, rid);
        EXPECT_EQ(6, RetrieveMaximumRIDFromScratchPadFile(in));
        std::vector<std::string> listed;
        // The lambda captures nothing and reaches listed through the context pointer. It returns 1
        // for each record, and the expected list shows that the listing then goes on to the next.
        ListScratchPadRecords(
            in,
            [](const Link* r, void* context) {
                static_cast<std::vector<std::string>*>(context)->push_back(std::to_string(r->RID) + "|" +
                                                                           r->Descriptor0 + "|" + r->Descriptor1 +
                                                                           "|" + r->Descriptor2 + "|" + r->Descriptor3);
                return 1;
            },
            &listed);
        // The extra parentheses keep the preprocessor from taking the commas inside the braces for
        // separate macro arguments.
        EXPECT_EQ((std::vector<std::string>{"5|LogicalDisk|" + c.descriptor + "|PercentFreeSpaceUsed|-2",
                                            "6|PercentSwapSpaceUsed|_Total|Pct|-2"}),
                  listed);
        fclose(in);
    }
}

// A null stream reads as a file without records, giving 0 as the last RID and -2 for a look-up.
// Writing is different: RecordLinkForRIDCollision reports a null stream as a failure with -1.
TEST_F(ScratchPadTest, NoStreamCountsAsAnEmptyFile) {
    Link probe = link(1, "A", "B", "C", "-2");
    int rid = 0;
    EXPECT_EQ(0, RetrieveMaximumRIDFromScratchPadFile(nullptr));
    EXPECT_EQ(-2, CheckForDuplicateLinkInFileAndGetRID(nullptr, &probe, &rid));
    EXPECT_EQ(-2, rid);
}

}  // namespace
