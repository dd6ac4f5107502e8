/*
 * Checks the doubly linked chain of resource links that hangs off a clasp: sorted insertion by
 * RID, duplicate refusal, copying, comparing, unlinking and deletion. The fixture publishes its
 * own clasp through the global pResourceClasp, and inserts go through one reusable prototype link
 * whose data is copied into the chain. Tests then read the chain from both ends, since a wrong
 * back pointer would not show in a forward walk. The last two tests need no fixture and cover the
 * accessors without a clasp and the bounded field copy.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "base/fields.h"
#include "resources/chain.h"
#include "support/links.h"
#include "support/scratch.h"

namespace {

struct ChainTest : ::testing::Test {
    ScratchDir scratch;
    Clasp clasp{};
    Link proto = makeLink(1, {"PercentSwapSpaceUsed", nullptr, nullptr, "-2", nullptr}, 0, &clasp);
    void SetUp() override {
        clasp.msecpersample = 7000;
        pResourceClasp = &clasp;
    }
    // The links go first, while pResourceClasp still points to the clasp that holds them.
    void TearDown() override {
        ScanUpChainDeletingAllLinks(&clasp);
        pResourceClasp = nullptr;
    }
    // Returns 1 on success and -1 when the RID is already taken. The prototype keeps the last RID
    // given.
    int insert(int rid) {
        proto.RID = rid;
        return CreateLinkInChainAndCopyData(&proto);
    }
    std::vector<int> forward() {
        std::vector<int> rids;
        for (Link* l = clasp.pFirstLink; l; l = l->pNextLink) rids.push_back(l->RID);
        return rids;
    }
    std::vector<int> backward() {
        std::vector<int> rids;
        for (Link* l = clasp.pLastLink; l; l = l->pPrevLink) rids.push_back(l->RID);
        return rids;
    }
};

TEST_F(ChainTest, InsertsInRidOrderWithNeighboursBothWays) {
    for (int rid : {5, 3, 9, 7}) EXPECT_EQ(1, insert(rid));
    EXPECT_EQ((std::vector<int>{3, 5, 7, 9}), forward());
    EXPECT_EQ((std::vector<int>{9, 7, 5, 3}), backward());
    EXPECT_EQ(3, clasp.pFirstLink->RID);
    EXPECT_EQ(9, clasp.pLastLink->RID);
}

TEST_F(ChainTest, RefusesADuplicateRidAndLeavesTheChain) {
    for (int rid : {3, 5, 7}) insert(rid);
    EXPECT_EQ(-1, insert(5));
    EXPECT_EQ(-1, insert(7));  // the tail's RID too
    EXPECT_EQ((std::vector<int>{3, 5, 7}), forward());
    EXPECT_EQ((std::vector<int>{7, 5, 3}), backward());
}

// The length is the window in milliseconds divided by the sample interval, cut to a whole number:
// 2.5 h is 9000000 ms, and 9000000 / 7000 = 1285.7 gives 1285. A negative window or interval gives
// 0.
TEST_F(ChainTest, CopySizesItsRingFromTheWindow) {
    struct Case { double window; int msec; uint32_t expected; } cases[] = {
        {-1.0, 7000, 0}, {2.5, 7000, 1285}, {2.5, -1, 0}, {0.0, 1000, 0},
    };
    for (const Case& c : cases) {
        clasp.msecpersample = c.msec;
        proto.WindowSize = c.window;
        Link* copy = nullptr;
        ASSERT_EQ(1, CreateAndCopyType2Resource(&copy, &proto));
        EXPECT_EQ(c.expected, copy->BufferLength) << c.window << " h at " << c.msec << " ms";
        // This copy was never put in the chain, so TearDown would not free it.
        DeleteType2Resource(copy);
    }
}

TEST_F(ChainTest, CopyKeepsSampleAndRidButNotNotificationState) {
    proto.RID = 42;
    setLinkSample(&proto, 12.5);
    proto.IntentToNotify = 1;
    proto.HysteresisCount = 4;
    proto.NotificationLevel = 80.0f;
    proto.SampleCount = 7;
    Link* copy = nullptr;
    ASSERT_EQ(1, CreateAndCopyType2Resource(&copy, &proto));
    EXPECT_EQ(42, copy->RID);
    EXPECT_DOUBLE_EQ(12.5, getLinkSample(copy));
    EXPECT_EQ(0, copy->IntentToNotify);
    EXPECT_EQ(0, copy->HysteresisCount);
    EXPECT_EQ(0.0f, copy->NotificationLevel);
    EXPECT_EQ(0u, copy->SampleCount);
    EXPECT_STREQ("PercentSwapSpaceUsed", copy->Descriptor0);
    DeleteType2Resource(copy);
}

TEST_F(ChainTest, CompareLinksUsesTypeAndFourDescriptorsOnly) {
    Link a = proto, b = proto;
    strcpy(b.NameIs, "other name");
    b.RID = 99;
    EXPECT_EQ(2, CompareLinks(&a, &b));
    b.ResourceType = 2;
    EXPECT_EQ(-2, CompareLinks(&a, &b));
    a.ResourceType = 2;
    strcpy(a.Descriptor3, "-1");
    strcpy(b.Descriptor3, "1234");
    EXPECT_EQ(-2, CompareLinks(&a, &b));
    // Type and descriptors now agree, yet links of type 3 still have to compare as different.
    a.ResourceType = b.ResourceType = 3;
    strcpy(b.Descriptor3, "-1");
    EXPECT_EQ(-2, CompareLinks(&a, &b));
}

TEST_F(ChainTest, FindsDuplicatesInTheChain) {
    EXPECT_EQ(-2, CheckForDuplicateLinkInChain(&proto));
    insert(4);
    // The prototype itself is not in the chain; its inserted copy is what matches.
    EXPECT_EQ(2, CheckForDuplicateLinkInChain(&proto));
    Link other = proto;
    strcpy(other.Descriptor1, "_Total");
    EXPECT_EQ(-2, CheckForDuplicateLinkInChain(&other));
}

// Unlinking only detaches a link, so each one is deleted separately afterwards. The three removals
// cover a middle link, the head, and a sole link that is both ends at once.
TEST_F(ChainTest, UnlinkKeepsEndsAndNeighbours) {
    for (int rid : {1, 2, 3}) insert(rid);
    Link* middle = clasp.pFirstLink->pNextLink;
    UnlinkFromChain(middle);
    DeleteType2Resource(middle);
    EXPECT_EQ((std::vector<int>{1, 3}), forward());
    EXPECT_EQ((std::vector<int>{3, 1}), backward());
    Link* head = clasp.pFirstLink;
    UnlinkFromChain(head);
    DeleteType2Resource(head);
    EXPECT_EQ((std::vector<int>{3}), forward());
    Link* last = clasp.pLastLink;
    UnlinkFromChain(last);
    DeleteType2Resource(last);
    EXPECT_EQ(nullptr, clasp.pFirstLink);
    EXPECT_EQ(nullptr, clasp.pLastLink);
}

TEST_F(ChainTest, DeletingAllLinksEmptiesBothEnds) {
    for (int rid : {1, 2, 3}) insert(rid);
    ScanUpChainDeletingAllLinks(&clasp);
    EXPECT_EQ(nullptr, clasp.pFirstLink);
    EXPECT_EQ(nullptr, clasp.pLastLink);
    // Deleting null counts as success.
    EXPECT_EQ(1, DeleteType2Resource(nullptr));
}

TEST(ChainAccessors, NullWithoutAClasp) {
    pResourceClasp = nullptr;
    EXPECT_EQ(nullptr, getFirstLink());
    EXPECT_EQ(nullptr, getHomeDirectory());
    // Starts non-empty so that the check below proves the buffer was cleared.
    char buf[8] = "x";
    EXPECT_EQ(0, copyHomeDirectory(buf, sizeof buf));
    EXPECT_STREQ("", buf);
}

// Of 300 characters 127 remain, leaving room for the terminator; a null source gives an empty
// field.
TEST(CopyField, CutsToTheFieldAndTerminates) {
    char field[LINK_TEXT_SIZE];
    std::string longText(300, 'a');
    copyField(field, longText.c_str(), sizeof field);
    EXPECT_EQ(127u, strlen(field));
    copyField(field, nullptr, sizeof field);
    EXPECT_STREQ("", field);
}

}  // namespace
