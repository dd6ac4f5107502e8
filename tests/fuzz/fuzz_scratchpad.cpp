// Fuzzes the scratch-pad reader. The input is a scratch-pad file. Beyond
// the sanitizers it checks that look-ups leave the stream where it was, and
// that a record appended for a new RID is then found and is the last one.
#include <stdint.h>
#include <string.h>

#include <string>

#include "fuzz_common.h"
#include "resources/chain.h"
#include "resources/scratchpad.h"
#include "support/links.h"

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

    Link probes[3] = {
        makeLink(1, {"PercentSwapSpaceUsed", "_Total", "Pct", "-2", nullptr}, 0, &clasp),
        makeLink(2, {"LogicalDisk", "_Total", "Pct", "-1", nullptr}, 0, &clasp),
        makeLink(2, {"Process", "_Total", "Pct", "4711", nullptr}, 0, &clasp),
    };
    for (int i = 0; i < 3; ++i) {
        int rid = 0;
        int found = CheckForDuplicateLinkInFileAndGetRID(in, &probes[i], &rid);
        FUZZ_CHECK(found == 2 || (found == -2 && rid == -2));
        FUZZ_CHECK(ftell(in) == middle);
    }
    fclose(in);

    // A new identity recorded at the end of whatever the file holds; its
    // ")" are written twice.
    Link fresh = diskLink("/dev/fu)zz /f(u)zz)");
    fresh.pClasp = &clasp;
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
