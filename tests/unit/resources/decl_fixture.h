// A Clasp whose declaration file and scratch-pad live in a scratch directory,
// for the tests of the declaration scanner, the engines and the rewriting.
#ifndef VATIX_TESTS_UNIT_RESOURCES_DECL_FIXTURE_H
#define VATIX_TESTS_UNIT_RESOURCES_DECL_FIXTURE_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "acquisition/discovery.h"
#include "base/DEBUGMSG.h"
#include "resources/chain.h"
#include "resources/declarations.h"
#include "resources/scratchpad.h"
#include "support/scratch.h"

// One declaration in the grammar, every field in its place.
inline std::string declaration(const std::string& object, const std::string& instance = "_Total",
                               const std::string& name = "N") {
    // The fields stand in the order in which the scanner looks for them. A keyword search moves
    // forward through the file, so a field left out or moved here would be taken from a later
    // declaration.
    return "BeginResourceInput\n\tFindObject (" + object + ")\n\tFindInstance (" + instance +
           ")\n\tFindCounter (Pct)\n\tWindowSize -1.\n\tNameIs (" + name +
           ")\n\tAnalyticalMethod 1\n\tUpperLimitAbs 0.\n\tUpperLimitCalc 0.\n\tLowerLimitAbs -1.\n"
           "\tLowerLimitCalc -1.\n\tCulpritMarker (m)\nEndResourceInput\n";
}

// The body goes in unchanged, so a test can pass several declarations, stray text or nothing at
// all.
inline std::string declarationFile(const std::string& body) {
    return "BeginResourceDeclaration\n" + body + "EndResourceDeclaration\n";
}

// Tests append their rows directly, so the header has to end with its own line break.
const char kDfHeader[] = "Filesystem     1K-blocks    Used Available Use% Mounted on\n";

// The order of the members matters: discovery takes the address of disks, and the paths are built
// from scratch, so both have to be initialised first.
struct DeclarationTest : ::testing::Test {
    DiskRun disks{};
    FamilyDiscovery discovery = familyDiscoveryOf(&disks);
    ScratchDir scratch;
    Clasp clasp{};
    std::string res = scratch.data + "res.txt";
    std::string pad = scratch.data + "scratch.txt";
    std::string logPath = scratch.log + "/VorelAgent.log";

    void SetUp() override {
        // The log is closed before its file is removed, since an open stream would go on writing
        // to the removed file.
        closeLogFile();
        remove(logPath.c_str());
        // TearDown frees both paths, so a test that replaces one has to free the old string and
        // store a heap copy.
        clasp.ResourceText = strdup(res.c_str());
        clasp.ScratchPad = strdup(pad.c_str());
        clasp.msecpersample = -1;
        clasp.MaxForecastHours = 168;
        pResourceClasp = &clasp;
    }
    void TearDown() override {
        // The limit outlives the fixture, so a test that lowers it must not affect the next one.
        setHighestRIDForTesting(0);
        ScanUpChainDeletingAllLinks(&clasp);
        free(clasp.ResourceText);
        free(clasp.ScratchPad);
        pResourceClasp = nullptr;
        closeLogFile();
    }
    // Empties the chain and the log (the scratch-pad stays) as a new start.
    void restart() {
        ScanUpChainDeletingAllLinks(&clasp);
        // With the maximum back at 0, known RIDs can come back from the scratch-pad alone.
        clasp.MaximumRIDValue = 0;
        closeLogFile();
        remove(logPath.c_str());
    }
    int read(const std::string& text) {
        EXPECT_TRUE(writeFile(res, text));
        return read();
    }
    int read() {
        char buffer[256];
        return validateResourceText(&clasp, buffer, &discovery);
    }
    std::string log() {
        // Messages still buffered would be missing from the file, so they are flushed before it is
        // read.
        DEBUGFLUSH();
        return readFile(logPath);
    }
    std::vector<Link*> links() const {
        std::vector<Link*> all;
        for (Link* l = clasp.pFirstLink; l; l = l->pNextLink) all.push_back(l);
        return all;
    }
    Link* find(const char* object, const char* instance) const {
        for (Link* l = clasp.pFirstLink; l; l = l->pNextLink)
            if (strcmp(l->Descriptor0, object) == 0 && strcmp(l->Descriptor1, instance) == 0) return l;
        return nullptr;
    }
};

#endif
