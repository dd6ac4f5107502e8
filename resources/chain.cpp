#include "resources/chain.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "base/DEBUGMSG.h"
#include "base/fields.h"

Clasp* pResourceClasp = nullptr;

static pthread_mutex_t chainmut = PTHREAD_MUTEX_INITIALIZER;

void chainLock() { pthread_mutex_lock(&chainmut); }
void chainUnlock() { pthread_mutex_unlock(&chainmut); }

double getLinkSample(const Link* link) {
    double v;
    memcpy(&v, link->DataArray, sizeof v);
    return v;
}

void setLinkSample(Link* link, double value) { memcpy(link->DataArray, &value, sizeof value); }

void setLinkRaw(Link* link, double value, double limit, const char* unit) {
    link->RawKnown = 1;
    link->RawValue = value;
    link->RawLimit = limit;
    copyField(link->RawUnit, unit, sizeof link->RawUnit);
}

int CreateAndCopyType2Resource(Link** out, const Link* source) {
    Link* copy = static_cast<Link*>(calloc(1, sizeof(Link)));
    if (copy == nullptr) return -1;
    copy->ResourceType = source->ResourceType;
    memcpy(copy->Descriptor0, source->Descriptor0, LINK_TEXT_SIZE);
    memcpy(copy->Descriptor1, source->Descriptor1, LINK_TEXT_SIZE);
    memcpy(copy->Descriptor2, source->Descriptor2, LINK_TEXT_SIZE);
    memcpy(copy->Descriptor3, source->Descriptor3, LINK_TEXT_SIZE);
    memcpy(copy->NameIs, source->NameIs, LINK_TEXT_SIZE);
    copy->RID = source->RID;
    copy->DataStatus = source->DataStatus;
    memcpy(copy->DataArray, source->DataArray, sizeof copy->DataArray);
    copy->SampleRead = source->SampleRead;
    copy->RawKnown = source->RawKnown;
    copy->RawValue = source->RawValue;
    copy->RawLimit = source->RawLimit;
    memcpy(copy->RawUnit, source->RawUnit, sizeof copy->RawUnit);
    copy->WindowSize = source->WindowSize;
    copy->AnalyticalMethod = source->AnalyticalMethod;
    copy->UpperLimitAbs = source->UpperLimitAbs;
    copy->UpperLimitCalc = source->UpperLimitCalc;
    copy->LowerLimitAbs = source->LowerLimitAbs;
    copy->LowerLimitCalc = source->LowerLimitCalc;
    memcpy(copy->CulpritMarker, source->CulpritMarker, LINK_TEXT_SIZE);
    copy->pClasp = source->pClasp;
    copy->RIDUnrecorded = source->RIDUnrecorded;
    copy->SampleCount = 0;
    copy->RingIndex = 0;

    double length = 0.0;
    if (copy->WindowSize >= 0.0 && pResourceClasp != nullptr && pResourceClasp->msecpersample > 0)
        length = copy->WindowSize * 3600.0 * 1000.0 / pResourceClasp->msecpersample;
    // A window too large for the ring's 32-bit count buffers nothing rather
    // than wrapping around to a wrong size.
    copy->BufferLength = (length >= 0.0 && length < 4294967295.0) ? (uint32_t)length : 0;

    // One spare slot keeps the allocation non-zero for an empty ring.
    copy->pSampleValues = static_cast<double*>(malloc(sizeof(double) * (copy->BufferLength + 1)));
    copy->pSampleTimes = static_cast<double*>(malloc(sizeof(double) * (copy->BufferLength + 1)));
    if (copy->pSampleValues == nullptr || copy->pSampleTimes == nullptr) {
        DEBUGMSG("Fatal error in malloc circular buffer\n");
        free(copy->pSampleValues);
        free(copy->pSampleTimes);
        free(copy);
        return -1;
    }
    *out = copy;
    return 1;
}

int CreateLinkInChainAndCopyData(const Link* source) {
    if (source == nullptr || source->pClasp == nullptr) return -1;
    if (source->ResourceType != 1 && source->ResourceType != 2) return -1;
    Clasp* clasp = source->pClasp;

    // Find the place first (the agent thread is the only writer, so no lock
    // is needed to read), then make the copy, then splice it in under the lock.
    Link* before = nullptr;  // the copy goes before this Link
    Link* after = nullptr;   // or after this one
    bool newHead = false;
    if (clasp->pFirstLink == nullptr) {
        newHead = true;
    } else if (source->RID < clasp->pFirstLink->RID) {
        newHead = true;
        before = clasp->pFirstLink;
    } else {
        Link* cur = clasp->pFirstLink;
        while (cur->pNextLink != nullptr && cur->RID < source->RID) cur = cur->pNextLink;
        if (cur->RID > source->RID) {
            before = cur;
        } else if (cur->pNextLink == nullptr && cur->RID != source->RID) {
            after = cur;
        } else {
            // Same RID already in the chain (also at the tail: two Links
            // sharing a RID would archive two resources under one number).
            return -1;
        }
    }

    Link* copy = nullptr;
    if (CreateAndCopyType2Resource(&copy, source) != 1) {
        if (newHead && before != nullptr)
            DEBUGMSG("\n\nMemory cannotbe allocated for new Link.\n\n");
        else
            DEBUGMSG("\n\nMemory cannot be allocated for new Link.\n\n");
        return -1;
    }

    chainLock();
    if (before != nullptr) {
        copy->pNextLink = before;
        copy->pPrevLink = before->pPrevLink;
        if (before->pPrevLink != nullptr)
            before->pPrevLink->pNextLink = copy;
        else
            clasp->pFirstLink = copy;
        before->pPrevLink = copy;
    } else if (after != nullptr) {
        copy->pPrevLink = after;
        after->pNextLink = copy;
        clasp->pLastLink = copy;
    } else {
        clasp->pFirstLink = copy;
        clasp->pLastLink = copy;
    }
    chainUnlock();
    return 1;
}

int DeleteType2Resource(Link* link) {
    if (link == nullptr) return 1;
    free(link->pSampleValues);
    free(link->pSampleTimes);
    link->pSampleValues = nullptr;
    link->pSampleTimes = nullptr;
    link->pPrevLink = nullptr;
    link->pNextLink = nullptr;
    free(link);
    return 1;
}

void UnlinkFromChain(Link* link) {
    Clasp* clasp = link->pClasp;
    chainLock();
    if (link->pPrevLink != nullptr)
        link->pPrevLink->pNextLink = link->pNextLink;
    else if (clasp != nullptr && clasp->pFirstLink == link)
        clasp->pFirstLink = link->pNextLink;
    if (link->pNextLink != nullptr)
        link->pNextLink->pPrevLink = link->pPrevLink;
    else if (clasp != nullptr && clasp->pLastLink == link)
        clasp->pLastLink = link->pPrevLink;
    link->pPrevLink = nullptr;
    link->pNextLink = nullptr;
    chainUnlock();
}

void ScanUpChainDeletingAllLinks(Clasp* clasp) {
    if (clasp == nullptr) return;
    // Each Link leaves the chain under the lock, with the chain's ends
    // updated in the same hold (the last Link clears both), and is freed
    // after the lock is released: a viewer never finds a freed Link or an
    // end that points to one.
    while (clasp->pLastLink != nullptr) {
        chainLock();
        Link* link = clasp->pLastLink;
        clasp->pLastLink = link->pPrevLink;
        if (clasp->pLastLink != nullptr)
            clasp->pLastLink->pNextLink = nullptr;
        else
            clasp->pFirstLink = nullptr;
        chainUnlock();
        DEBUGMSG("ScanUpChainDeletingAllLinks(pResourceClasp=08%08x) deleting pLink1=08%08x\n", PTR32(clasp),
                 PTR32(link));
        DeleteType2Resource(link);
    }
}

int CompareLinks(const Link* a, const Link* b) {
    if (a->ResourceType != b->ResourceType) return -2;
    if (a->ResourceType != 1 && a->ResourceType != 2) return -2;
    if (strncmp(a->Descriptor0, b->Descriptor0, LINK_TEXT_SIZE) != 0) return -2;
    if (strncmp(a->Descriptor1, b->Descriptor1, LINK_TEXT_SIZE) != 0) return -2;
    if (strncmp(a->Descriptor2, b->Descriptor2, LINK_TEXT_SIZE) != 0) return -2;
    if (strncmp(a->Descriptor3, b->Descriptor3, LINK_TEXT_SIZE) != 0) return -2;
    return 2;
}

int CheckForDuplicateLinkInChain(const Link* probe) {
    if (probe == nullptr || probe->pClasp == nullptr) return -2;
    for (Link* cur = probe->pClasp->pFirstLink; cur != nullptr; cur = cur->pNextLink)
        if (CompareLinks(probe, cur) == 2) return 2;
    return -2;
}

void publishClasp(Clasp* clasp) {
    chainLock();
    pResourceClasp = clasp;
    chainUnlock();
}

void ReleaseClasp(Clasp* clasp) {
    if (clasp == nullptr) return;
    free(clasp->DataHomeDirectory);
    free(clasp->HardDriveArchive);
    free(clasp->ScratchPad);
    free(clasp->AnalysisLog);
    free(clasp->ResourceText);
    free(clasp->IniFile);
    free(clasp);
}

Link* getFirstLink() { return pResourceClasp ? pResourceClasp->pFirstLink : nullptr; }

char* getHomeDirectory() { return pResourceClasp ? pResourceClasp->DataHomeDirectory : nullptr; }

int copyHomeDirectory(char* out, unsigned long size) {
    int found = 0;
    if (size > 0) out[0] = '\0';
    chainLock();
    // The start-up publishes the Clasp before it reads the configuration
    // into it, unlocked. DataHomeDirectory is read only once the chain has
    // a first Link: that Link was put in under this lock after the
    // configuration was read, so the text is complete and stays unchanged
    // until the Clasp is withdrawn, also under this lock.
    if (pResourceClasp != nullptr && pResourceClasp->pFirstLink != nullptr) {
        copyField(out, pResourceClasp->DataHomeDirectory, size);
        found = 1;
    }
    chainUnlock();
    return found;
}

void PrintLink(const Link* link) {
    DEBUGMSG("\n+-----------------------------------------------------+");
    DEBUGMSG("\nDescriptor0 = %s", link->Descriptor0);
    DEBUGMSG("\nDescriptor1 = %s", link->Descriptor1);
    DEBUGMSG("\nDescriptor2 = %s", link->Descriptor2);
    DEBUGMSG("\nRID = %d", link->RID);
    DEBUGMSG("\nWindowSize = %f", link->WindowSize);
    DEBUGMSG("\npTargetLink->DataArray = %f\n", getLinkSample(link));
}

static const char* orEmpty(const char* s) { return s ? s : ""; }

void LogLinkIdentity(const Link* link) {
    DEBUGCYCLE("RID %d is %s %s %s\n", link->RID, link->Descriptor0, link->Descriptor1, link->Descriptor2);
}

void PrintClasp(const Clasp* clasp) {
    DEBUGMSG("\n=====================================================\n");
    DEBUGMSG("pFirstLink = 0x%08x\npLastLink = 0x%08x\n", PTR32(clasp->pFirstLink), PTR32(clasp->pLastLink));
    DEBUGMSG("DataHomeDirectory = %s\nHardDriveArchive = %s\nScratchPad = %s\n", orEmpty(clasp->DataHomeDirectory),
             orEmpty(clasp->HardDriveArchive), orEmpty(clasp->ScratchPad));
    DEBUGMSG("AnalysisLog = %s\nResourceText = %s\nIniFile = %s\n", orEmpty(clasp->AnalysisLog),
             orEmpty(clasp->ResourceText), orEmpty(clasp->IniFile));
    DEBUGMSG("MaximumRIDValue = %d\n", clasp->MaximumRIDValue);
    DEBUGMSG("=====================================================\n");
}

void ScanUpChain(const Clasp* clasp) {
    for (const Link* l = clasp->pLastLink; l != nullptr; l = l->pPrevLink) PrintLink(l);
}

void ScanDownChain(const Clasp* clasp) {
    for (const Link* l = clasp->pFirstLink; l != nullptr; l = l->pNextLink) PrintLink(l);
}
