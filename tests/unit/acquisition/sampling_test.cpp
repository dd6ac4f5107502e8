// Whole sampling cycles over a fixture /proc tree and a fake df: reading,
// discovery, retirement, the archive line and the sample rings.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "acquisition/LX_DAQ_Subs.h"
#include "acquisition/dfcapture.h"
#include "base/fields.h"
#include "base/procfs.h"
#include "acquisition/sampling.h"
#include "base/DEBUGMSG.h"
#include "base/cleanfilename.h"
#include "resources/chain.h"
#include "resources/scratchpad.h"
#include "support/links.h"
#include "support/scratch.h"
#include "trendviewer/trendFiles.h"

namespace {

int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

const char kDfHeader[] = "Filesystem     1K-blocks      Used Available Use% Mounted on\n";
const char kRowRoot[] = "/dev/hda1            800       600       150  80% /\n";
const char kRowBoot[] = "/dev/hda2           1000       100       900  10% /boot\n";
const char kMountRoot[] = "/dev/hda1 / ext4 rw 0 0\n";
const char kMountBoot[] = "/dev/hda2 /boot ext2 rw 0 0\n";

struct SamplingTest : ::testing::Test {
    ScratchDir scratch;
    FakeDf df{scratch, ""};
    std::string proc, home, archive, pad;
    Clasp clasp{};
    SamplingRun sampling{};

    void SetUp() override {
        closeLogFile();
        proc = scratch.root + "/proc";
        mkdir(proc.c_str(), 0755);
        mkdir((proc + "/sys").c_str(), 0755);
        mkdir((proc + "/sys/fs").c_str(), 0755);
        writeFile(proc + "/meminfo", "MemTotal: 9600 kB\nSwapTotal: 800 kB\nSwapFree: 600 kB\n");
        writeFile(proc + "/sys/fs/file-nr", "1024\t24\t8192\n");
        mounts(std::string(kMountRoot) + kMountBoot);
        disks(std::string(kDfHeader) + kRowRoot + kRowBoot);
        setProcRootForTesting(proc.c_str());

        home = scratch.data;
        archive = home + "arch.dat";
        pad = home + "scratch.txt";
        clasp.DataHomeDirectory = &home[0];
        clasp.HardDriveArchive = &archive[0];
        clasp.ScratchPad = &pad[0];
        clasp.msecpersample = 1000;
        publishClasp(&clasp);
    }
    void TearDown() override {
        setHighestRIDForTesting(0);
        publishClasp(nullptr);
        ScanUpChainDeletingAllLinks(&clasp);
        setProcRootForTesting(nullptr);
        closeLogFile();
    }
    void mounts(const std::string& table) { ASSERT_TRUE(writeFile(proc + "/mounts", table)); }
    void disks(const std::string& capture) { df.set(capture); }
    void add(int type, const char* object, const char* counter, const char* kind, int rid, double windowHours = 1.0,
             const char* instance = "") {
        Link link = makeLink(type, {object, instance, counter, kind, type == 2 ? "Disk" : object}, rid, &clasp);
        link.WindowSize = windowHours;
        ASSERT_EQ(1, CreateLinkInChainAndCopyData(&link));
        if (rid > clasp.MaximumRIDValue) clasp.MaximumRIDValue = rid;
    }
    // Swap, file handles and a disk template, as a declaration file would give.
    void standardChain() {
        add(1, "PercentSwapSpaceUsed", "", "-2", 1);
        add(1, "PercentFileDescriptorsUsed", "", "-2", 2);
        add(2, "LogicalDisk", "PercentFreeSpaceUsed", "-1", 3, 1.0, "*");
    }
    std::vector<int> rids() {
        std::vector<int> out;
        for (Link* l = clasp.pFirstLink; l; l = l->pNextLink) out.push_back(l->RID);
        return out;
    }
    Link* byRid(int rid) {
        for (Link* l = clasp.pFirstLink; l; l = l->pNextLink)
            if (l->RID == rid) return l;
        return nullptr;
    }
    std::vector<std::string> archiveLines() {
        std::vector<std::string> lines;
        std::istringstream in(readFile(archive));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::string t() { return std::to_string(TimeStamp) + " "; }
    std::string log() { return readFile(scratch.log + "/VorelAgent.log"); }
};

TEST_F(SamplingTest, ChainWithoutSampledLinksArchivesTheTimeAlone) {
    ASSERT_EQ(1, RawDataRetrievalAndArchive(&sampling, &clasp));  // no Link at all
    add(2, "Process", "PercentProcessorTime", "-1", 1, 1.0, "java");
    ASSERT_EQ(1, RawDataRetrievalAndArchive(&sampling, &clasp));  // a template only
    std::string line = t() + "\n";
    EXPECT_EQ(line + line, readFile(archive));
    time_t stamp = TimeStamp;
    EXPECT_NE(std::string::npos, log().find("\n************ TimeStamp = " + std::to_string(TimeStamp) + " = " +
                                            std::string(ctime(&stamp)) + "\n"));
    EXPECT_EQ((std::vector<int>{1}), rids());  // the Process template discovers nothing
}

TEST_F(SamplingTest, DiscoversDisksAndArchivesOneLinePerCycle) {
    standardChain();
    ASSERT_EQ(1, RawDataRetrievalAndArchive(&sampling, &clasp));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), rids());
    ASSERT_NE(nullptr, byRid(4));
    EXPECT_STREQ("/dev/hda1 /", byRid(4)->Descriptor1);
    EXPECT_STREQ("-2", byRid(4)->Descriptor3);
    EXPECT_STREQ("/dev/hda2 /boot", byRid(5)->Descriptor1);
    EXPECT_EQ(5, clasp.MaximumRIDValue);
    std::string padText = readFile(pad);
    EXPECT_NE(std::string::npos, padText.find("/dev/hda1 /"));
    EXPECT_NE(std::string::npos, padText.find("/dev/hda2 /boot"));

    std::string first = t() + "1 0 25.00 2 0 12.21 4 0 80.00 5 0 10.00 ";
    EXPECT_EQ((std::vector<std::string>{first}), archiveLines());
    for (int rid : {1, 2, 4, 5}) EXPECT_EQ(1u, byRid(rid)->SampleCount) << rid;
    EXPECT_EQ(0u, byRid(3)->SampleCount);  // the template is neither archived nor buffered

    // The first disk's row goes missing from df while it stays mounted: its
    // previous value is archived again; the second disk is current.
    disks(std::string(kDfHeader) + "/dev/hda2           1000       200       800  20% /boot\n");
    ASSERT_EQ(1, RawDataRetrievalAndArchive(&sampling, &clasp));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), rids());
    std::string second = t() + "1 0 25.00 2 0 12.21 4 0 80.00 5 0 20.00 ";
    EXPECT_EQ((std::vector<std::string>{first, second}), archiveLines());
    EXPECT_EQ(2u, byRid(4)->SampleCount);
    EXPECT_DOUBLE_EQ(80.0, byRid(4)->pSampleValues[1]);
    EXPECT_DOUBLE_EQ((double)TimeStamp, byRid(4)->pSampleTimes[1]);
}

TEST_F(SamplingTest, UnmountedDiskIsRetiredAndReturnsWithItsRid) {
    standardChain();
    ASSERT_EQ(1, RawDataRetrievalAndArchive(&sampling, &clasp));
    ASSERT_EQ((std::vector<int>{1, 2, 3, 4, 5}), rids());
    for (const char* f : {"Disk_dev_hda2__bootBM.ini", "Disk_dev_hda2__bootBMPRD.gnp", "Disk_dev_hda2__bootBMSMP.gnp",
                          "Disk_dev_hda1__BM.ini"})
        ASSERT_TRUE(writeFile(home + f, "x"));

    mounts(kMountRoot);
    disks(std::string(kDfHeader) + kRowRoot);
    ASSERT_EQ(1, RawDataRetrievalAndArchive(&sampling, &clasp, deleteResourceTrendFilesSynchronized));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), rids());
    EXPECT_EQ(4, clasp.pLastLink->RID);
    EXPECT_FALSE(fileExists(home + "Disk_dev_hda2__bootBM.ini"));
    EXPECT_FALSE(fileExists(home + "Disk_dev_hda2__bootBMPRD.gnp"));
    EXPECT_FALSE(fileExists(home + "Disk_dev_hda2__bootBMSMP.gnp"));
    EXPECT_TRUE(fileExists(home + "Disk_dev_hda1__BM.ini"));
    EXPECT_EQ(t() + "1 0 25.00 2 0 12.21 4 0 80.00 ", archiveLines().back());

    mounts(std::string(kMountRoot) + kMountBoot);
    disks(std::string(kDfHeader) + kRowRoot + "/dev/hda2           1000       300       700  30% /boot\n");
    ASSERT_EQ(1, RawDataRetrievalAndArchive(&sampling, &clasp));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), rids());
    EXPECT_EQ(5, clasp.MaximumRIDValue);  // no new RID handed out
    EXPECT_EQ(1u, byRid(5)->SampleCount);  // earlier samples do not return to the ring
    EXPECT_EQ(t() + "1 0 25.00 2 0 12.21 4 0 80.00 5 0 30.00 ", archiveLines().back());
    EXPECT_EQ(3u, archiveLines().size());
}

// What the cycle's caller saw of each disk that was retired.
struct Retired {
    static std::vector<std::string> seen;  // RID, still in the chain, archive lines so far
    static std::string archive;
    static void note(Link* link) {
        bool inChain = false;
        for (Link* l = link->pClasp->pFirstLink; l; l = l->pNextLink) inChain = inChain || l == link;
        size_t lines = 0;
        for (char c : readFile(archive)) lines += c == '\n';
        seen.push_back(std::to_string(link->RID) + (inChain ? " in the chain, " : " gone, ") + std::to_string(lines) +
                       " lines");
    }
};
std::vector<std::string> Retired::seen;
std::string Retired::archive;

// Each vanished disk is handed to the caller while it is still in the chain
// and before the cycle's archive line, in chain order, and only then leaves.
TEST_F(SamplingTest, RetiredDisksAreHandedToTheCallerBeforeTheyLeave) {
    Retired::seen.clear();
    Retired::archive = archive;
    standardChain();
    ASSERT_EQ(1, RawDataRetrievalAndArchive(&sampling, &clasp, Retired::note));  // disks 4 and 5 found
    EXPECT_TRUE(Retired::seen.empty());

    mounts(kMountRoot);
    disks(std::string(kDfHeader) + kRowRoot);
    ASSERT_EQ(1, RawDataRetrievalAndArchive(&sampling, &clasp, Retired::note));
    EXPECT_EQ((std::vector<std::string>{"5 in the chain, 1 lines"}), Retired::seen);
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), rids());

    mounts(std::string(kMountRoot) + kMountBoot);
    disks(std::string(kDfHeader) + kRowRoot + kRowBoot);
    ASSERT_EQ(1, RawDataRetrievalAndArchive(&sampling, &clasp, Retired::note));  // 5 is back
    mounts("");
    disks(kDfHeader);
    ASSERT_EQ(1, RawDataRetrievalAndArchive(&sampling, &clasp, Retired::note));
    EXPECT_EQ((std::vector<std::string>{"5 in the chain, 1 lines", "4 in the chain, 3 lines", "5 in the chain, 3 lines"}),
              Retired::seen);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), rids());
    EXPECT_EQ(t() + "1 0 25.00 2 0 12.21 ", archiveLines().back());
}

// Rows that the readers once saw differently (a "-" percentage, a mount
// point with a blank, wrapped names, "-" inode figures, an identity too
// long for an instance name): every disk is discovered once and stays, with
// its RID, its scratch-pad record and its trend files, cycle after cycle;
// the one that cannot be tracked is logged once and never admitted.
TEST_F(SamplingTest, AwkwardRowsAreTrackedWithoutChurn) {
    const std::string dir = std::string(VATIX_FIXTURES) + "/acquisition/df/";
    df.set(readFile(dir + "awkward.txt"), readFile(dir + "awkward-inodes.txt"));
    mounts(readFile(dir + "awkward-mounts.txt"));
    forgetUntrackableDisks(&sampling.disks);
    standardChain();
    add(2, "LogicalDisk", "PercentFreeInodesUsed", "-1", 6, 1.0, "*");
    const std::string wrapped = "/dev/mapper/vg0-a_logical_volume_with_a_name_long_enough_to_wrap /srv";
    const std::vector<std::string> identities = {"none /zero", "/dev/sdb1 /mnt/my", wrapped, "/dev/sda2 /btr",
                                                 "/dev/sdc1 /usb"};

    ASSERT_EQ(1, RawDataRetrievalAndArchive(&sampling, &clasp));
    std::vector<int> first = rids();
    std::vector<std::string> disksFound;
    for (Link* l = clasp.pFirstLink; l; l = l->pNextLink)
        if (l->ResourceType == 2 && strcmp(l->Descriptor3, "-2") == 0) {
            disksFound.push_back(std::string(l->Descriptor2) + " " + l->Descriptor1);
            char safe[LINK_TEXT_SIZE];
            cleanfilenameBounded(l->Descriptor1, safe, sizeof safe);
            ASSERT_TRUE(writeFile(home + l->NameIs + safe + "BM.ini", "x"));
        }
    std::vector<std::string> expected;
    for (const char* counter : {"PercentFreeSpaceUsed", "PercentFreeInodesUsed"})
        for (const std::string& id : identities) expected.push_back(std::string(counter) + " " + id);
    std::sort(expected.begin(), expected.end());
    std::sort(disksFound.begin(), disksFound.end());
    EXPECT_EQ(expected, disksFound);
    const std::string pad1 = readFile(pad);
    const size_t trendFiles = expected.size() / 2;  // the two counters of a disk share a name stem

    for (int cycle = 2; cycle <= 4; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_EQ(1, RawDataRetrievalAndArchive(&sampling, &clasp));
        EXPECT_EQ(first, rids());
        EXPECT_EQ(pad1, readFile(pad));
        size_t left = 0;
        for (const std::string& id : identities) {
            char safe[LINK_TEXT_SIZE];
            cleanfilenameBounded(id.c_str(), safe, sizeof safe);
            left += fileExists(home + "Disk" + safe + "BM.ini");
        }
        EXPECT_EQ(trendFiles, left);
    }
    std::string text = log();
    const std::string skipped = "Retrievedisks: the disk /dev/disk/by-id/";
    size_t at = text.find(skipped);
    ASSERT_NE(std::string::npos, at) << text;
    EXPECT_EQ(std::string::npos, text.find(skipped, at + 1));
    EXPECT_EQ(std::string::npos, pad1.find("/dev/disk/by-id/"));
}

// Disks named with ")" (a device, a mount point, a USB label), with a
// backslash at the end, and with a newline, a tab or a wide control
// character in the mount point, which df prints as "?" or U+FFFD and the
// mount table as an octal escape or raw: each is sampled from its first
// cycle on, stays, and keeps its RID when the agent starts again on the same
// scratch-pad, without a further record.
TEST_F(SamplingTest, DisksWithOddNamesAreSampledAndKeepTheirRidsAcrossRestarts) {
    const std::string dir = std::string(VATIX_FIXTURES) + "/acquisition/df/";
    df.set(readFile(dir + "names.txt"), readFile(dir + "names-inodes.txt"));
    mounts(readFile(dir + "names-mounts.txt"));
    struct Disk {
        std::string identity, space, inodes;
    } disks[] = {
        {"/dev/sdd1 /media/usb(old)", "40.00", "10.00"}, {"fuse)dev /mnt/fuse)x", "25.00", "20.00"},
        {"none /mnt/nl?x", "50.00", "30.00"},            {"none /mnt/t?ab", "25.00", "40.00"},
        {"/dev/sde1 /mnt/end\\", "50.00", "50.00"},      {"/dev/sdf1 /mnt/ls\xef\xbf\xbdx", "50.00", "60.00"},
        {"/dev/sdg1 /mnt/a)b", "25.00", "70.00"},
    };
    auto start = [&] {
        ScanUpChainDeletingAllLinks(&clasp);
        FILE* in = fopen(pad.c_str(), "r");
        clasp.MaximumRIDValue = RetrieveMaximumRIDFromScratchPadFile(in);
        if (in != nullptr) fclose(in);
        standardChain();
        add(2, "LogicalDisk", "PercentFreeInodesUsed", "-1", 6, 1.0, "*");
    };
    // The RID of every disk Link, by counter and identity.
    auto ridsByDisk = [&] {
        std::map<std::string, int> out;
        for (Link* l = clasp.pFirstLink; l; l = l->pNextLink)
            if (l->ResourceType == 2 && strcmp(l->Descriptor3, "-2") == 0)
                out[std::string(l->Descriptor2) + " " + l->Descriptor1] = l->RID;
        return out;
    };

    start();
    ASSERT_EQ(1, RawDataRetrievalAndArchive(&sampling, &clasp));
    const std::map<std::string, int> first = ridsByDisk();
    ASSERT_EQ(2 * (sizeof disks / sizeof disks[0]), first.size()) << readFile(pad);
    const std::string pad1 = readFile(pad);
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        if (run == 3) start();
        if (run > 1) ASSERT_EQ(1, RawDataRetrievalAndArchive(&sampling, &clasp));
        EXPECT_EQ(first, ridsByDisk());
        EXPECT_EQ(pad1, readFile(pad));
        const std::string line = archiveLines().back();
        for (const Disk& d : disks) {
            for (int inodes = 0; inodes < 2; ++inodes) {
                auto rid = first.find((inodes ? "PercentFreeInodesUsed " : "PercentFreeSpaceUsed ") + d.identity);
                ASSERT_NE(first.end(), rid) << d.identity;
                EXPECT_NE(std::string::npos,
                          line.find(" " + std::to_string(rid->second) + " 0 " + (inodes ? d.inodes : d.space) + " "))
                    << d.identity << ": " << line;
            }
        }
    }
}

// A resource that has never been read has no sample: it is neither archived
// nor buffered (its initial 0 is no reading) until its first reading; from
// then on a failed read archives and buffers the previous sample again.
// Swap (RID 1) over four cycles, "-" a cycle whose /proc/meminfo has no swap,
// and file handles (RID 2) beside it, read every cycle.
TEST_F(SamplingTest, AResourceIsArchivedAndBufferedFromItsFirstReadingOn) {
    struct Case {
        const char* what;
        std::vector<int> swapFreeKb;  // of 800 kB; -1: SwapTotal 0, no reading
        std::vector<std::string> triples;  // RID 1's triple in each line, "" for none
        uint32_t buffered;
    } cases[] = {
        {"read every cycle", {600, 400, 200, 0}, {"1 0 25.00 ", "1 0 50.00 ", "1 0 75.00 ", "1 0 100.00 "}, 4},
        {"a counter never read", {-1, -1, -1, -1}, {"", "", "", ""}, 0},
        {"read from the third cycle on", {-1, -1, 400, -1}, {"", "", "1 0 50.00 ", "1 0 50.00 "}, 2},
        {"failing after good readings", {600, 400, -1, -1}, {"1 0 25.00 ", "1 0 50.00 ", "1 0 50.00 ", "1 0 50.00 "},
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScanUpChainDeletingAllLinks(&clasp);
        remove(archive.c_str());
        add(1, "PercentSwapSpaceUsed", "", "-2", 1);
        add(1, "PercentFileDescriptorsUsed", "", "-2", 2);
        for (size_t cycle = 0; cycle < c.swapFreeKb.size(); ++cycle) {
            int freeKb = c.swapFreeKb[cycle];
            writeFile(proc + "/meminfo", freeKb < 0 ? std::string("MemTotal: 9600 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n")
                                                    : "MemTotal: 9600 kB\nSwapTotal: 800 kB\nSwapFree: " +
                                                          std::to_string(freeKb) + " kB\n");
            ASSERT_EQ(1, RawDataRetrievalAndArchive(&sampling, &clasp));
            EXPECT_EQ(t() + c.triples[cycle] + "2 0 12.21 ", archiveLines().back()) << "cycle " << cycle;
        }
        EXPECT_EQ(c.buffered, byRid(1)->SampleCount);
        EXPECT_EQ(c.swapFreeKb.size(), byRid(2)->SampleCount);
    }
}

TEST_F(SamplingTest, FullRingOverwritesTheOldestSample) {
    // A window of 3 s at one sample a second holds three samples.
    add(1, "PercentSwapSpaceUsed", "", "-2", 1, 3.0 / 3600.0);
    ASSERT_EQ(3u, clasp.pFirstLink->BufferLength);
    for (int freeKb : {700, 600, 500, 400, 300}) {
        writeFile(proc + "/meminfo", "SwapTotal: 800 kB\nSwapFree: " + std::to_string(freeKb) + " kB\n");
        ASSERT_EQ(1, RawDataRetrievalAndArchive(&sampling, &clasp));
    }
    Link* link = clasp.pFirstLink;
    EXPECT_EQ(3u, link->SampleCount);
    EXPECT_EQ(2u, link->RingIndex);
    EXPECT_DOUBLE_EQ(50.0, link->pSampleValues[0]);    // sample 4
    EXPECT_DOUBLE_EQ(62.5, link->pSampleValues[1]);    // sample 5
    EXPECT_DOUBLE_EQ(37.5, link->pSampleValues[2]);    // sample 3
    EXPECT_EQ(5u, archiveLines().size());
}

TEST_F(SamplingTest, UnopenableArchiveWritesNothingButStillBuffers) {
    add(1, "PercentSwapSpaceUsed", "", "-2", 1);
    std::string missing = scratch.root + "/no-such-dir/arch.dat";
    clasp.HardDriveArchive = &missing[0];
    EXPECT_EQ(1, RawDataRetrievalAndArchive(&sampling, &clasp));
    EXPECT_FALSE(fileExists(missing));
    EXPECT_EQ(1u, clasp.pFirstLink->SampleCount);
    EXPECT_NE(std::string::npos, log().find("cannot open archive " + missing + " for appending"));
}

TEST_F(SamplingTest, UnopenableScratchPadStillAdmitsNewDisks) {
    standardChain();
    std::string missing = scratch.root + "/no-such-dir/scratch.txt";
    clasp.ScratchPad = &missing[0];
    EXPECT_EQ(1, RawDataRetrievalAndArchive(&sampling, &clasp));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), rids());
    EXPECT_NE(std::string::npos, log().find("cannot write the record of RID 4 to scratch-pad file " + missing));
    EXPECT_EQ(t() + "1 0 25.00 2 0 12.21 4 0 80.00 5 0 10.00 ", archiveLines().back());
}

// A df killed at its deadline part-way through its output: its half
// capture adds no disk, and the cycle's other captures are not even
// started (one df run, not one per capture), so every disk keeps its
// previous value at once; the log says so once, and the cycle still writes
// its line.
TEST_F(SamplingTest, KilledCaptureChangesNothingInTheCycle) {
    standardChain();
    ASSERT_EQ(1, RawDataRetrievalAndArchive(&sampling, &clasp));
    const std::string first = t() + "1 0 25.00 2 0 12.21 4 0 80.00 5 0 10.00 ";
    mounts(std::string(kMountRoot) + kMountBoot + "/dev/hda3 /home ext4 rw 0 0\n");
    SetDfCaptureDeadline(&sampling.disks.df, 300);
    df.script(std::string("echo run >> ../tempdata/runs; printf '%s' '") + kDfHeader +
              "/dev/hda3 100 50 50 50% /home\n" +
              "/dev/hda1 800 700 100 88% /\n/dev/hda2 1000 500 500 50% /boot\n'; sleep 600");
    EXPECT_EQ(1, RawDataRetrievalAndArchive(&sampling, &clasp));
    SetDfCaptureDeadline(&sampling.disks.df, DF_CAPTURE_LONGEST_MS);
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), rids());
    EXPECT_EQ((std::vector<std::string>{first, t() + "1 0 25.00 2 0 12.21 4 0 80.00 5 0 10.00 "}), archiveLines());
    EXPECT_EQ("run\n", readFile(scratch.tempdata + "/runs")) << "df runs in the cycle";
    EXPECT_NE(std::string::npos, log().find("df capture \"df\" for disk discovery: no end within 300 ms; df killed"))
        << log();
    EXPECT_EQ(1, countOf(log(), "no end within")) << log();
    EXPECT_EQ(1, countOf(log(), "df captures: 2 more of this cycle skipped, its 300 ms for captures being used up; "
                                "their disks keep their previous values\n"))
        << log();
}

// A damaged scratch-pad whose last record holds the largest RID: each new
// disk still gets a RID of its own and a record, and later cycles and a
// later start keep them.
TEST_F(SamplingTest, ScratchPadEndingAtTheLargestRidStillGivesEveryDiskItsOwnRid) {
    const std::string header = "\nEvent: ResourceDefinition - Informational \n";
    ASSERT_TRUE(writeFile(pad, header + "1   1   (Old)   ()   ()   -2   \n" +
                                   header + "1   2147483647   (Damaged)   (_Total)   (Pct)   -2   \n"));
    standardChain();
    clasp.MaximumRIDValue = 2147483647;
    ASSERT_EQ(1, RawDataRetrievalAndArchive(&sampling, &clasp));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), rids());
    ASSERT_NE(nullptr, byRid(4));
    EXPECT_STREQ("/dev/hda1 /", byRid(4)->Descriptor1);
    ASSERT_NE(nullptr, byRid(5));
    EXPECT_STREQ("/dev/hda2 /boot", byRid(5)->Descriptor1);
    const std::string records = readFile(pad);
    EXPECT_NE(std::string::npos, records.find("2   4   (LogicalDisk)   (/dev/hda1 /)"));
    EXPECT_NE(std::string::npos, records.find("2   5   (LogicalDisk)   (/dev/hda2 /boot)"));
    EXPECT_EQ(t() + "1 0 25.00 2 0 12.21 4 0 80.00 5 0 10.00 ", archiveLines().back());

    ASSERT_EQ(1, RawDataRetrievalAndArchive(&sampling, &clasp));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), rids());

    // A later start: the same chain of declarations, the RIDs from the file.
    ScanUpChainDeletingAllLinks(&clasp);
    standardChain();
    FILE* in = fopen(pad.c_str(), "r");
    ASSERT_NE(nullptr, in);
    clasp.MaximumRIDValue = RetrieveMaximumRIDFromScratchPadFile(in);
    fclose(in);
    ASSERT_EQ(1, RawDataRetrievalAndArchive(&sampling, &clasp));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), rids());
    EXPECT_EQ(records, readFile(pad));
}

TEST_F(SamplingTest, DiskWithoutAnUnusedRidIsNotAdmitted) {
    setHighestRIDForTesting(4);
    standardChain();
    ASSERT_EQ(1, RawDataRetrievalAndArchive(&sampling, &clasp));
    ASSERT_EQ(1, RawDataRetrievalAndArchive(&sampling, &clasp));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), rids());
    EXPECT_STREQ("/dev/hda1 /", byRid(4)->Descriptor1);
    EXPECT_EQ(std::string::npos, readFile(pad).find("/dev/hda2 /boot"));
    EXPECT_NE(std::string::npos,
              log().find("No unused RID is left for LogicalDisk /dev/hda2 /boot PercentFreeSpaceUsed -2: it is not "
                         "monitored\n"));
    EXPECT_EQ(t() + "1 0 25.00 2 0 12.21 4 0 80.00 ", archiveLines().back());
}

TEST_F(SamplingTest, CaptureWithoutRowsIsLoggedAndDiscoversNothing) {
    standardChain();
    disks(std::string(kDfHeader) + "\n");
    EXPECT_EQ(1, RawDataRetrievalAndArchive(&sampling, &clasp));
    EXPECT_EQ((std::vector<int>{1, 2, 3}), rids());
    EXPECT_EQ(1, countOf(log(), "Retrievedisks returned error code -1\n"));
}

TEST_F(SamplingTest, MissingCaptureDirectoryDiscoversNothing) {
    ScratchDir noTempdata(true, false);  // now the working directory
    FakeDf noTempdataDf(noTempdata, std::string(kDfHeader) + kRowRoot);
    standardChain();
    EXPECT_EQ(1, RawDataRetrievalAndArchive(&sampling, &clasp));
    EXPECT_EQ((std::vector<int>{1, 2, 3}), rids());
    EXPECT_EQ(t() + "1 0 25.00 2 0 12.21 ", archiveLines().back());
}

TEST_F(SamplingTest, FullDiskKeepsEarlierLinesWhole) {
    standardChain();
    ASSERT_EQ(1, RawDataRetrievalAndArchive(&sampling, &clasp));
    // Earlier history of a megabyte, so that the limit below binds only the
    // archive, not the debug log or the df capture.
    std::string history;
    while (history.size() < 1048576) history += "1600000000 1 0 25.00 2 0 12.21 4 0 80.00 5 0 10.00 \n";
    ASSERT_TRUE(writeFile(archive, history + readFile(archive)));
    std::string before = readFile(archive);

    // The archive may grow by a few bytes only: the next line fails halfway.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit old;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    struct rlimit small = old;
    small.rlim_cur = before.size() + 10;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    // Three cycles on the full disk: the failure is logged once, not per cycle.
    int results[3];
    for (int& result : results) result = RawDataRetrievalAndArchive(&sampling, &clasp);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &old));
    signal(SIGXFSZ, SIG_DFL);
    for (int result : results) EXPECT_EQ(1, result);
    EXPECT_EQ(before, readFile(archive));
    EXPECT_EQ(1, countOf(log(), "this cycle's line dropped"));
    EXPECT_EQ(0, countOf(log(), "takes lines again"));

    ASSERT_EQ(1, RawDataRetrievalAndArchive(&sampling, &clasp));
    EXPECT_EQ(before + t() + "1 0 25.00 2 0 12.21 4 0 80.00 5 0 10.00 \n", readFile(archive));
    EXPECT_EQ(t() + "1 0 25.00 2 0 12.21 4 0 80.00 5 0 10.00 ", archiveLines().back());
    EXPECT_EQ(1, countOf(log(), "takes lines again"));
    ASSERT_EQ(1, RawDataRetrievalAndArchive(&sampling, &clasp));
    EXPECT_EQ(1, countOf(log(), "takes lines again"));
}

// A scratch-pad on a full disk: the record of a new disk is not left half
// written, the failure is logged once, and the record is written as soon as
// there is room, once.
TEST_F(SamplingTest, FullScratchPadKeepsRecordsWholeAndWritesThemLater) {
    standardChain();
    // A large scratch-pad (blank lines between its records are allowed), so
    // that the limit below binds it and not the archive or the debug log.
    std::string before = std::string(1048576, '\n');
    ASSERT_TRUE(writeFile(pad, before));

    signal(SIGXFSZ, SIG_IGN);
    struct rlimit old;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    struct rlimit small = old;
    small.rlim_cur = before.size() + 20;  // a record fails part way
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    int results[3];
    for (int& result : results) result = RawDataRetrievalAndArchive(&sampling, &clasp);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &old));
    signal(SIGXFSZ, SIG_DFL);
    for (int result : results) EXPECT_EQ(1, result);
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), rids());
    EXPECT_EQ(before, readFile(pad));
    EXPECT_EQ(1, countOf(log(), "cannot write the record of RID"));

    ASSERT_EQ(1, RawDataRetrievalAndArchive(&sampling, &clasp));
    ASSERT_EQ(1, RawDataRetrievalAndArchive(&sampling, &clasp));
    std::string records = readFile(pad).substr(before.size());
    EXPECT_EQ(std::string("\nEvent: ResourceDefinition - Informational \n") +
                  "2   4   (LogicalDisk)   (/dev/hda1 /)   (PercentFreeSpaceUsed)   -2   \n" +
                  "\nEvent: ResourceDefinition - Informational \n" +
                  "2   5   (LogicalDisk)   (/dev/hda2 /boot)   (PercentFreeSpaceUsed)   -2   \n",
              records);
    EXPECT_EQ(1, countOf(log(), "takes records again"));
}

// A run killed while it wrote its line leaves a part line at the archive's
// end; the next run's first line must not be glued to it.
TEST_F(SamplingTest, PartLineLeftByAKillIsCutOffBeforeTheNextLine) {
    standardChain();
    const std::string whole = "1600000000 1 0 25.00 2 0 12.21 4 0 80.00 5 0 10.00 \n";
    struct Case {
        const char* what;
        std::string archive;  // before the cycle
        std::string kept;     // what stays of it
    } cases[] = {
        {"whole lines stay", whole + whole, whole + whole},
        {"a part line after whole lines is cut", whole + "1600000001 1 0 25.", whole},
        {"a part line that ends in a blank is cut", whole + "1600000001 1 0 25.00 ", whole},
        {"a part line alone is cut", "1600000001 1 0 2", ""},
        {"a part line longer than a block is cut", whole + std::string(10000, '7'), whole},
        {"an empty archive", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeFile(archive, c.archive));
        ASSERT_EQ(1, RawDataRetrievalAndArchive(&sampling, &clasp));
        std::string line = t() + "1 0 25.00 2 0 12.21 4 0 80.00 5 0 10.00 \n";
        EXPECT_EQ(c.kept + line, readFile(archive));
    }
}

// In the lean profile the readers of a cycle share one plain and one inode
// capture, the inode one in a file of its own; a capture that hangs or
// fails counts for every reader of that cycle (no disk sample, no disk
// discovered), and the next cycle captures afresh. Outside a cycle every
// reader still takes its own capture.
TEST_F(SamplingTest, LeanCyclesShareOneCaptureOfEachKindAndItsFailures) {
    clasp.Settings.Profile = PROFILE_LEAN;
    standardChain();
    add(2, "LogicalDisk", "PercentFreeInodesUsed", "-2", 6, 1.0, "/dev/hda1 /");
    const std::string rows = std::string(kRowRoot) + kRowBoot;
    const std::string inodeRows = "/dev/hda1 1000 400 600 40% /\n";
    // df with a row set per kind, noting each run in ../tempdata/runs; then
    // what it does after printing them.
    auto dfPrints = [&](const std::string& plain, const std::string& inodes, const std::string& after) {
        df.script("echo \"run $1\" >> ../tempdata/runs; if [ \"$1\" = -i ]; then printf '%s' '" + std::string(kDfHeader) +
                  inodes + "'; else printf '%s' '" + kDfHeader + plain + "'; fi; " + after);
    };
    auto runs = [&] {
        std::string text = readFile(scratch.tempdata + "/runs");
        remove((scratch.tempdata + "/runs").c_str());
        return text;
    };
    const std::string values = "1 0 25.00 2 0 12.21 6 0 40.00 7 0 80.00 8 0 10.00 ";
    struct Cycle {
        const char* what;
        std::string plain, inodes, after;
        int deadlineMs;
        const char* runs;
        const char* values;  // the disks' figures after the cycle (null: those of the cycle before)
    } cycles[] = {
        {"one capture of each kind", rows, inodeRows, "", DF_CAPTURE_LONGEST_MS, "run \nrun -i\n", nullptr},
        {"a capture that hangs", "/dev/hda1 800 700 100 88% /\n", "/dev/hda1 1000 900 100 90% /\n", "sleep 600", 300,
         "run \n", nullptr},
        {"a df that fails", "", "", "exit 1", DF_CAPTURE_LONGEST_MS, "run \nrun -i\n", nullptr},
        {"fresh captures again", "/dev/hda1 800 700 100 88% /\n/dev/hda2 1000 500 500 50% /boot\n",
         "/dev/hda1 1000 900 100 90% /\n", "", DF_CAPTURE_LONGEST_MS, "run \nrun -i\n",
         "1 0 25.00 2 0 12.21 6 0 90.00 7 0 87.50 8 0 50.00 "},
    };
    std::vector<std::string> expected;
    for (const Cycle& c : cycles) {
        SCOPED_TRACE(c.what);
        dfPrints(c.plain, c.inodes, c.after);
        SetDfCaptureDeadline(&sampling.disks.df, c.deadlineMs);
        SetDfCaptureHangDeadline(&sampling.disks.df, c.deadlineMs);
        ASSERT_EQ(1, RawDataRetrievalAndArchive(&sampling, &clasp));
        EXPECT_EQ(c.runs, runs());
        EXPECT_EQ((std::vector<int>{1, 2, 3, 6, 7, 8}), rids());
        expected.push_back(t() + (c.values ? c.values : values));
        EXPECT_EQ(expected, archiveLines());
    }
    EXPECT_EQ(1, countOf(log(), "df captures: 1 more of this cycle skipped")) << log();
    EXPECT_EQ(1, countOf(log(), "df capture \"df\" for disk discovery: no end within 300 ms")) << log();
    EXPECT_EQ(std::string(kDfHeader) + "/dev/hda1 800 700 100 88% /\n/dev/hda2 1000 500 500 50% /boot\n",
              readFile(scratch.tempdata + "/VorelDisks.txt"));
    EXPECT_EQ(std::string(kDfHeader) + "/dev/hda1 1000 900 100 90% /\n", readFile(scratch.tempdata + "/VorelDisksInodes.txt"));

    EXPECT_EQ(2, GetNumberOfdisks(&sampling.disks));
    EXPECT_EQ(2, GetNumberOfdisks(&sampling.disks));
    EXPECT_EQ("run \nrun \n", runs());
}

}  // namespace
