// The sampling step of every cycle: stamp the cycle, read every resource,
// discover new process and disk instances, retire disks that are no longer
// mounted, append the cycle's archive line and push the samples into the
// rings.
#include "acquisition/sampling.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include "acquisition/LX_DAQ_Subs.h"
#include "acquisition/dfcapture.h"
#include "acquisition/discovery.h"
#include "base/DEBUGMSG.h"
#include "base/fields.h"
#include "resources/chain.h"
#include "resources/kinds.h"
#include "resources/scratchpad.h"
#include "resources/windows.h"

int32_t TimeStamp = 0;

static int isTemplate(const Link* link) {
    return link->ResourceType == 2 && strncmp(link->Descriptor3, "-1", LINK_TEXT_SIZE) == 0;
}

// The template whose instances are being discovered, its Clasp, and the
// run's sampling state.
struct Discovery {
    const Clasp* clasp;
    const Link* templateLink;
    SamplingRun* run;
};

// Puts a discovered instance into the chain, with the RID recorded for it
// or a new one.
static void admitInstance(Link* work, void* context) {
    const Discovery* discovery = static_cast<const Discovery*>(context);
    // Every candidate starts from the template's figures, not from those
    // read for the candidate before it.
    memcpy(work->DataArray, discovery->templateLink->DataArray, sizeof work->DataArray);
    work->UpperLimitCalc = discovery->templateLink->UpperLimitCalc;

    ScratchPadAccess perUse = {discovery->clasp, nullptr, nullptr, &discovery->run->scratchPadUnwritable};
    int assigned = AssignRID(work, &perUse);
    if (assigned == -1) return;            // no unused RID: not admitted
    if (assigned == 1) ReadRawData(&discovery->run->disks, work);  // a new instance is read at once
    if (CreateLinkInChainAndCopyData(work) == 1) LogLinkIdentity(work);
}

static void discover(SamplingRun* run, const Clasp* clasp, const Link* templateLink) {
    Discovery discovery = {clasp, templateLink, run};
    int listResult = 0;
    int found = DiscoverFamilyInstances(&run->disks, templateLink, nullptr, admitInstance, &discovery, &listResult);
    const KindFamily* family = familyOfLink(templateLink);
    if (found == -2 && family != nullptr && family->listFailedInCycle != nullptr)
        DEBUGMSG(family->listFailedInCycle, listResult);
}

static void readAndDiscover(SamplingRun* run, Clasp* clasp) {
    // The next Link is taken after the current one is handled, so an
    // instance inserted right behind it is read in this same pass.
    for (Link* link = clasp->pFirstLink; link != nullptr; link = link->pNextLink) {
        if (!isTemplate(link)) {
            if (link->ResourceType == 1 || link->ResourceType == 2) ReadRawData(&run->disks, link);
        } else {
            discover(run, clasp, link);  // a template of another object has no instances
        }
    }
}

static void retireVanishedDisks(Clasp* clasp, void (*retiring)(Link* link)) {
    Link* link = clasp->pFirstLink;
    while (link != nullptr) {
        Link* next = link->pNextLink;
        if (isRetiringInstance(link) && familyOfLink(link)->present(link) == 0) {
            if (retiring != nullptr) retiring(link);
            UnlinkFromChain(link);
            DeleteType2Resource(link);
        }
        link = next;
    }
}

// A run that was killed while it appended its line can leave a part line at
// the archive's end. It is cut off before the next line is appended, so that
// the archive keeps only whole lines and the next line is not glued to it.
// Returns 1 when the archive ends at a line end now (or is empty), 0 when a
// part line stays (it could not be cut off), -1 when the end could not be
// examined.
static int cutPartLine(SamplingRun* run, int fd, const char* path) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    off_t size = st.st_size;
    if (size == 0) return 1;
    char last;
    if (pread(fd, &last, 1, size - 1) != 1) return -1;
    if (last == '\n') return 1;

    // The last newline, searched backwards block by block.
    char block[4096];
    off_t keep = 0;
    for (off_t end = size; end > 0;) {
        off_t from = end > (off_t)sizeof block ? end - (off_t)sizeof block : 0;
        ssize_t got = pread(fd, block, (size_t)(end - from), from);
        if (got != end - from) return -1;
        const char* newline = static_cast<const char*>(memrchr(block, '\n', (size_t)got));
        if (newline != nullptr) {
            keep = from + (newline - block) + 1;
            break;
        }
        end = from;
    }
    if (ftruncate(fd, keep) != 0) {
        if (conditionBegins(&run->archivePartLineStays))
            DEBUGMSG("RawDataRetrievalAndArchive: the part line at the end of archive %s cannot be cut off (errno %d);"
                     " new lines start on a line of their own\n",
                     path, errno);
        return 0;
    }
    conditionEnds(&run->archivePartLineStays);
    DEBUGMSG("RawDataRetrievalAndArchive: archive %s ended in a part line of %lld bytes (an interrupted run); cut off\n",
             path, (long long)(size - keep));
    return 1;
}

// Appends the cycle's line. A line that cannot be written whole (a full
// disk) is cut off again, so the archive keeps only whole lines. The
// archive's failures last as long as their cause (a full disk, a missing
// directory): each is logged when it begins and when it ends.
static void archiveAndBuffer(SamplingRun* run, Clasp* clasp) {
    const char* path = clasp->HardDriveArchive;
    // Opened for reading as well, so that a part line at the end can be found.
    FILE* archive = path ? fopen(path, "a+") : nullptr;
    if (archive == nullptr && path != nullptr && errno == EACCES) archive = fopen(path, "a");
    off_t start = -1;
    if (archive == nullptr) {
        if (conditionBegins(&run->archiveUnopenable))
            DEBUGMSG("RawDataRetrievalAndArchive: cannot open archive %s for appending (errno %d); no line is written"
                     " until it opens again\n",
                     path ? path : "(none)", errno);
    } else {
        if (conditionEnds(&run->archiveUnopenable))
            DEBUGMSG("RawDataRetrievalAndArchive: archive %s opens again\n", path);
        // A part line that could not be cut off stays on a line of its own.
        if (cutPartLine(run, fileno(archive), path) == 0) fputc('\n', archive);
        if (fseeko(archive, 0, SEEK_END) == 0) start = ftello(archive);
    }

    if (archive != nullptr) fprintf(archive, "%d ", run->TimeStamp);
    for (Link* link = clasp->pFirstLink; link != nullptr; link = link->pNextLink) {
        // A resource without a first reading has no sample yet: its initial
        // zero would be archived and predicted as if it had been read.
        if (isTemplate(link) || link->SampleRead == 0) continue;
        double value = getLinkSample(link);
        if (archive != nullptr) fprintf(archive, "%d %d %.2f ", link->RID, link->DataStatus, value);
        pushSample(link, value, (double)run->TimeStamp);
    }
    if (archive == nullptr) return;
    fputc('\n', archive);

    int failed = fflush(archive) != 0 || ferror(archive);
    if (failed) {
        int error = errno;
        if (start >= 0 && ftruncate(fileno(archive), start) != 0) error = errno;
        if (conditionBegins(&run->archiveUnwritable))
            DEBUGMSG("RawDataRetrievalAndArchive: writing archive %s failed (errno %d); this cycle's line dropped, and"
                     " so is every line until one can be written again\n",
                     path, error);
        clearerr(archive);
    } else if (conditionEnds(&run->archiveUnwritable)) {
        DEBUGMSG("RawDataRetrievalAndArchive: archive %s takes lines again\n", path);
    }
    if (fclose(archive) != 0 && !failed)
        DEBUGMSG("RawDataRetrievalAndArchive: closing archive %s failed (errno %d)\n", path, errno);
}

int RawDataRetrievalAndArchive(SamplingRun* run, Clasp* clasp, void (*retiring)(Link* link)) {
    int refreshed = RefreshRawData(run->steps == 0 ? 1 : 2);
    if (run->steps < INT_MAX) ++run->steps;
    if (refreshed != 1) {
        DEBUGMSG("Failure of RefreshRawData at point A. Error Code %d\n", refreshed);
        return -1;
    }

    time_t now = run->clock != nullptr ? run->clock() : time(nullptr);
    run->TimeStamp = (int32_t)now;
    TimeStamp = run->TimeStamp;
    char calendar[64];
    if (ctime_r(&now, calendar) == nullptr) copyField(calendar, "\n", sizeof calendar);
    DEBUGTRACE("\n************ TimeStamp = %d = %s\n", run->TimeStamp, calendar);
    DEBUGCYCLE("Cycle %d\n", run->TimeStamp);
    if (clasp == nullptr) return 1;

    // The cycle's df captures share one deadline; in the lean profile every
    // reader of the cycle also reads the same capture of each kind.
    SetDfCapturesShared(&run->disks.df, clasp->Settings.Profile == PROFILE_LEAN);
    BeginDfCaptureCycle(&run->disks.df);
    readAndDiscover(run, clasp);
    EndDfCaptureCycle(&run->disks.df);
    if (clasp->pFirstLink != nullptr) retireVanishedDisks(clasp, retiring);
    RecordUnrecordedRIDs(clasp, &run->scratchPadUnwritable);
    archiveAndBuffer(run, clasp);
    return 1;
}
