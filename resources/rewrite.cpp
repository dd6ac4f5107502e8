#include "resources/rewrite.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

// Discovered process and disk instances are found again at the next start;
// everything else is written back.
static bool isDiscoveredInstance(const Link* link) {
    bool family = strcmp(link->Descriptor0, "LogicalDisk") == 0 || strcmp(link->Descriptor0, "Process") == 0;
    return family && strcmp(link->Descriptor3, "-1") != 0;
}

static bool writeDeclaration(FILE* out, const Link* link) {
    return fprintf(out, "BeginResourceInput\n") >= 0 && fprintf(out, "\tFindObject (%.127s)\n", link->Descriptor0) >= 0 &&
           fprintf(out, "\tFindInstance (%.127s)\n", link->Descriptor1) >= 0 &&
           fprintf(out, "\tFindCounter (%.127s)\n", link->Descriptor2) >= 0 && fprintf(out, "\tWindowSize -1.\n") >= 0 &&
           fprintf(out, "\tNameIs (%.127s)\n", link->NameIs) >= 0 &&
           fprintf(out, "\tAnalyticalMethod %d\n", link->AnalyticalMethod) >= 0 &&
           fprintf(out, "\tUpperLimitAbs %f\n", link->UpperLimitAbs) >= 0 &&
           fprintf(out, "\tUpperLimitCalc %f\n", link->UpperLimitCalc) >= 0 &&
           fprintf(out, "\tLowerLimitAbs %f\n", link->LowerLimitAbs) >= 0 &&
           fprintf(out, "\tLowerLimitCalc %f\n", link->LowerLimitCalc) >= 0 &&
           fprintf(out, "\tCulpritMarker (%.127s)\n", link->CulpritMarker) >= 0 &&
           fprintf(out, "EndResourceInput\n\n") >= 0;
}

// The new file is written beside the old one and renamed over it only once
// it is complete, so a full disk or a failed write never leaves a cut
// declaration file for the next start to fail on. A symbolic link is
// followed (its target is replaced), and a file that may not be written is
// left alone, as a direct write would leave it.
int update_autoresource_file(Clasp* clasp) {
    if (clasp == nullptr || clasp->ResourceText == nullptr) return 1;
    char target[PATH_MAX];
    if (realpath(clasp->ResourceText, target) == nullptr) {
        if (errno != ENOENT) return 1;
        copyField(target, clasp->ResourceText, sizeof target);
    } else if (access(target, W_OK) != 0) {
        return 1;
    }
    char temporary[PATH_MAX + 8];
    snprintf(temporary, sizeof temporary, "%s.new", target);
    FILE* out = fopen(temporary, "w");
    if (out == nullptr) return 1;

    time_t now = time(nullptr);
    char when[64];
    if (ctime_r(&now, when) == nullptr) snprintf(when, sizeof when, "?\n");
    bool ok = fprintf(out, "/** Updated on %s **/", when) >= 0 &&
              fprintf(out, "\nBeginResourceDeclaration\n\n") >= 0;
    for (const Link* link = clasp->pFirstLink; ok && link != nullptr; link = link->pNextLink)
        if (!isDiscoveredInstance(link)) ok = writeDeclaration(out, link);
    ok = ok && fprintf(out, "EndResourceDeclaration\n") >= 0;
    ok = (fflush(out) == 0) && ok;
    ok = (fclose(out) == 0) && ok;
    if (!ok || rename(temporary, target) != 0) remove(temporary);
    return 1;
}
