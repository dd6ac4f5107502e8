// Fuzzes the scratch-pad reader. The input is a scratch-pad file. Beyond
// the sanitizers it checks that look-ups leave the stream where it was, and
// that a record appended for a new RID is then found and is the last one.
#include <stdint.h>
#include <string.h>

#include <string>

#include "fuzz_common.h"
#include "resources/chain.h"
#include "resources/scratchpad.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = fuzzWorkDirectory();
    static const std::string pad = dir + "/scratch.txt";
    writeBytes(pad, data, size);

    Clasp clasp;
    memset(&clasp, 0, sizeof clasp);
    std::string padPath = pad;
    clasp.ScratchPad = &padPath[0];  // a new RID is one no record holds
    FILE* in = fopen(pad.c_str(), "r");
    if (in == nullptr) abort();
    long middle = (long)(size / 2);
    fseek(in, middle, SEEK_SET);
    clasp.MaximumRIDValue = RetrieveMaximumRIDFromScratchPadFile(in);
    FUZZ_CHECK(ftell(in) == middle);

    Link probes[3];
    memset(probes, 0, sizeof probes);
    const char* objects[] = {"PercentSwapSpaceUsed", "LogicalDisk", "Process"};
    const char* keys[] = {"-2", "-1", "4711"};
    for (int i = 0; i < 3; ++i) {
        probes[i].ResourceType = i == 0 ? 1 : 2;
        probes[i].pClasp = &clasp;
        strcpy(probes[i].Descriptor0, objects[i]);
        strcpy(probes[i].Descriptor1, "_Total");
        strcpy(probes[i].Descriptor2, "Pct");
        strcpy(probes[i].Descriptor3, keys[i]);
        int rid = 0;
        int found = CheckForDuplicateLinkInFileAndGetRID(in, &probes[i], &rid);
        FUZZ_CHECK(found == 2 || (found == -2 && rid == -2));
        FUZZ_CHECK(ftell(in) == middle);
    }
    fclose(in);

    // A new identity recorded at the end of whatever the file holds.
    Link fresh;
    memset(&fresh, 0, sizeof fresh);
    fresh.ResourceType = 2;
    fresh.pClasp = &clasp;
    strcpy(fresh.Descriptor0, "LogicalDisk");
    strcpy(fresh.Descriptor1, "/dev/fuzz /fuzz");
    strcpy(fresh.Descriptor2, "PercentFreeSpaceUsed");
    strcpy(fresh.Descriptor3, "-2");
    FUZZ_CHECK(GenerateNewRID(&fresh) == 1);
    FILE* out = fopen(pad.c_str(), "a");
    if (out == nullptr) abort();
    FUZZ_CHECK(RecordLinkForRIDCollision(out, &fresh) == 1);
    fclose(out);

    in = fopen(pad.c_str(), "r");
    if (in == nullptr) abort();
    int rid = 0;
    FUZZ_CHECK(CheckForDuplicateLinkInFileAndGetRID(in, &fresh, &rid) == 2);
    FUZZ_CHECK(RetrieveMaximumRIDFromScratchPadFile(in) == fresh.RID);
    fclose(in);
    return 0;
}
