// Family discovery over a fake df: which instances are offered, in which
// order, with which identity, and what the caller learns when the
// enumeration fails.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "acquisition/discovery.h"
#include "base/DEBUGMSG.h"
#include "base/fields.h"
#include "resources/chain.h"
#include "support/scratch.h"

namespace {

const char kDfHeader[] = "Filesystem     1K-blocks      Used Available Use% Mounted on\n";
const char kRowRoot[] = "/dev/hda1            800       600       150  80% /\n";
const char kRowBoot[] = "/dev/hda2           1000       100       900  10% /boot\n";

// What place() saw, and whether it also puts the instance into the chain
// (as both real callers do).
struct Offers {
    bool insert = false;
    std::vector<std::string> identities;  // Descriptor1 + " | " + Descriptor3
    std::vector<std::string> counters;    // Descriptor2, carried over from the family
};

void record(Link* work, void* context) {
    Offers* offers = static_cast<Offers*>(context);
    offers->identities.push_back(std::string(work->Descriptor1) + " | " + work->Descriptor3);
    offers->counters.push_back(work->Descriptor2);
    if (offers->insert) {
        work->RID = work->pClasp->pLastLink != nullptr ? work->pClasp->pLastLink->RID + 1 : 1;
        CreateLinkInChainAndCopyData(work);
    }
}

struct DiscoveryTest : ::testing::Test {
    DiskRun disks{};
    ScratchDir scratch;
    FakeDf df{scratch, ""};
    Clasp clasp{};
    Link family{};

    void SetUp() override {
        closeLogFile();
        family.ResourceType = 2;
        family.RID = 1;
        family.pClasp = &clasp;
        copyField(family.Descriptor0, "LogicalDisk", sizeof family.Descriptor0);
        copyField(family.Descriptor1, "*", sizeof family.Descriptor1);
        copyField(family.Descriptor2, "PercentFreeSpaceUsed", sizeof family.Descriptor2);
        copyField(family.Descriptor3, "-1", sizeof family.Descriptor3);
        copyField(family.NameIs, "Disk", sizeof family.NameIs);
        ASSERT_EQ(1, CreateLinkInChainAndCopyData(&family));
    }
    void TearDown() override {
        ScanUpChainDeletingAllLinks(&clasp);
        closeLogFile();
    }
    // Places a disk instance in the chain, as an earlier cycle would have.
    void monitored(const char* identity) {
        Link link = family;
        copyField(link.Descriptor1, identity, sizeof link.Descriptor1);
        copyField(link.Descriptor3, "-2", sizeof link.Descriptor3);
        link.RID = clasp.pLastLink->RID + 1;
        ASSERT_EQ(1, CreateLinkInChainAndCopyData(&link));
    }
};

TEST_F(DiscoveryTest, DisksOfTheCaptureAreOfferedInOrderUnlessMonitored) {
    const std::string tooLong = "/dev/" + std::string(200, 'x');
    struct Case {
        const char* name;
        std::string capture;
        const char* monitored;  // a disk already in the chain, or null
        bool insert;
        int result;
        int listResult;
        std::vector<std::string> offered;
    } cases[] = {
        {"two rows", std::string(kDfHeader) + kRowRoot + kRowBoot, nullptr, false, 1, 0,
         {"/dev/hda1 / | -2", "/dev/hda2 /boot | -2"}},
        {"a monitored disk is passed over", std::string(kDfHeader) + kRowRoot + kRowBoot, "/dev/hda1 /", false, 1, 0,
         {"/dev/hda2 /boot | -2"}},
        // The wrapped row counts two lines; the second entry repeats it and
        // is found in the chain once the first was placed.
        {"wrapped row offered once", std::string(kDfHeader) + "/dev/mapper/vg0-a_long_name\n" +
                                         "              5000    1000      4000  20% /srv\n",
         nullptr, true, 1, 0, {"/dev/mapper/vg0-a_long_name /srv | -2"}},
        {"no row that can be tracked", std::string(kDfHeader) + tooLong + " 800 600 150 80% /x\n", nullptr, false, 1,
         0, {}},
        {"no disk at all", kDfHeader, nullptr, false, 1, 0, {}},
        {"a line but no row", std::string(kDfHeader) + "\n", nullptr, false, -2, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanUpChainDeletingAllLinks(&clasp);
        ASSERT_EQ(1, CreateLinkInChainAndCopyData(&family));
        if (c.monitored != nullptr) monitored(c.monitored);
        df.set(c.capture);
        Offers offers;
        offers.insert = c.insert;
        int listResult = 0;
        EXPECT_EQ(c.result, DiscoverFamilyInstances(&disks, clasp.pFirstLink, nullptr, record, &offers, &listResult));
        EXPECT_EQ(c.listResult, listResult);
        EXPECT_EQ(c.offered, offers.identities);
        // every candidate carries the family's settings
        for (const std::string& counter : offers.counters) EXPECT_EQ("PercentFreeSpaceUsed", counter);
    }
}

TEST_F(DiscoveryTest, MissingCaptureDirectoryFailsTheCount) {
    ScratchDir noTempdata(true, false);  // now the working directory
    FakeDf noTempdataDf(noTempdata, std::string(kDfHeader) + kRowRoot);
    Offers offers;
    int listResult = 0;
    EXPECT_EQ(-1, DiscoverFamilyInstances(&disks, &family, nullptr, record, &offers, &listResult));
    EXPECT_TRUE(offers.identities.empty());
}

TEST_F(DiscoveryTest, OnlyProcessAndDiskFamiliesHaveInstances) {
    df.set(std::string(kDfHeader) + kRowRoot);
    copyField(family.Descriptor0, "PercentSwapSpaceUsed", sizeof family.Descriptor0);
    Offers offers;
    int listResult = 0;
    EXPECT_EQ(1, DiscoverFamilyInstances(&disks, &family, nullptr, record, &offers, &listResult));
    EXPECT_TRUE(offers.identities.empty());
}

// The start-up hands in its working Link, which is the family declaration
// itself: it takes the identities; without one the family stays as it was.
TEST_F(DiscoveryTest, GivenWorkingLinkTakesTheIdentitiesAndTheFamilyIsLeftAlone) {
    df.set(std::string(kDfHeader) + kRowRoot + kRowBoot);
    Offers offers;
    int listResult = 0;
    Link work = family;
    EXPECT_EQ(1, DiscoverFamilyInstances(&disks, &work, &work, record, &offers, &listResult));
    EXPECT_EQ((std::vector<std::string>{"/dev/hda1 / | -2", "/dev/hda2 /boot | -2"}), offers.identities);
    EXPECT_STREQ("/dev/hda2 /boot", work.Descriptor1);

    offers.identities.clear();
    EXPECT_EQ(1, DiscoverFamilyInstances(&disks, &family, nullptr, record, &offers, &listResult));
    EXPECT_EQ(2u, offers.identities.size());
    EXPECT_STREQ("*", family.Descriptor1);
    EXPECT_STREQ("-1", family.Descriptor3);
}

}  // namespace
