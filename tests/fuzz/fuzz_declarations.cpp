// Fuzzes the declaration scanner and engines: the input is a declaration
// file, optionally followed by "@@@@" and a scratch-pad. Beyond the
// sanitizers it checks that every Link field is terminated and that the
// chain stays in strictly ascending RID order. Without a given scratch-pad
// (the agent's own records only) it also checks that reading the rewritten
// file rebuilds the same declarations with the same RIDs; a damaged
// scratch-pad may hand one RID to two identities, and then which of them
// enters the chain depends on the order of the declarations.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fuzz_common.h"
#include "resources/chain.h"
#include "resources/declarations.h"
#include "resources/rewrite.h"

namespace {

std::vector<Link> writtenLinks(const Clasp& clasp) {
    std::vector<Link> out;
    for (const Link* l = clasp.pFirstLink; l; l = l->pNextLink) {
        bool family = strcmp(l->Descriptor0, "LogicalDisk") == 0 || strcmp(l->Descriptor0, "Process") == 0;
        if (family && strcmp(l->Descriptor3, "-1") != 0) continue;
        out.push_back(*l);
    }
    return out;
}

void checkChain(const Clasp& clasp) {
    const Link* prev = nullptr;
    for (const Link* l = clasp.pFirstLink; l; prev = l, l = l->pNextLink) {
        FUZZ_CHECK(fieldsTerminated(l));
        FUZZ_CHECK(l->pPrevLink == prev);
        FUZZ_CHECK(l->pClasp == &clasp);
        if (prev != nullptr) FUZZ_CHECK(prev->RID < l->RID);
    }
    FUZZ_CHECK(clasp.pLastLink == prev);
}

}  // namespace

static const FamilyDiscovery kFuzzDiscovery = {fuzzFamilyDiscovery, nullptr};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = fuzzWorkDirectory();
    static const std::string res = dir + "/res.txt", pad = dir + "/scratch.txt";
    const uint8_t* split = (const uint8_t*)memmem(data, size, "@@@@", 4);
    size_t declSize = split ? (size_t)(split - data) : size;
    writeBytes(res, data, declSize);
    if (split)
        writeBytes(pad, split + 4, size - declSize - 4);
    else
        remove(pad.c_str());

    Clasp clasp;
    memset(&clasp, 0, sizeof clasp);
    clasp.ResourceText = strdup(res.c_str());
    clasp.ScratchPad = strdup(pad.c_str());
    clasp.msecpersample = -1;
    clasp.MaxForecastHours = 168;
    pResourceClasp = &clasp;

    char buffer[256];
    int first = validateResourceText(&clasp, buffer, &kFuzzDiscovery);
    FUZZ_CHECK(first == 1 || first == -1);
    checkChain(clasp);

    if (split == nullptr && first == 1 && clasp.pFirstLink != nullptr) {
        std::vector<Link> before = writtenLinks(clasp);
        RewriteRun rewrite{};
        update_autoresource_file(&rewrite, &clasp);
        ScanUpChainDeletingAllLinks(&clasp);
        clasp.MaximumRIDValue = 0;
        FUZZ_CHECK(validateResourceText(&clasp, buffer, &kFuzzDiscovery) == 1);
        checkChain(clasp);
        std::vector<Link> after = writtenLinks(clasp);
        FUZZ_CHECK(before.size() == after.size());
        for (size_t i = 0; i < before.size(); ++i) {
            FUZZ_CHECK(CompareLinks(&before[i], &after[i]) == 2);
            FUZZ_CHECK(before[i].RID == after[i].RID);
            FUZZ_CHECK(strcmp(before[i].NameIs, after[i].NameIs) == 0);
            FUZZ_CHECK(strcmp(before[i].CulpritMarker, after[i].CulpritMarker) == 0);
            FUZZ_CHECK(before[i].AnalyticalMethod == after[i].AnalyticalMethod);
            FUZZ_CHECK(after[i].WindowSize == -1.0);
        }
    }

    ScanUpChainDeletingAllLinks(&clasp);
    pResourceClasp = nullptr;
    free(clasp.ResourceText);
    free(clasp.ScratchPad);
    return 0;
}
