#include "resources/scratchpad.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include "base/DEBUGMSG.h"
#include "resources/chain.h"
#include "resources/tokens.h"

// One record as RecordLinkForRIDCollision writes it:
//   "\nEvent: ResourceDefinition - Informational \n"
//   "<type>   <rid>   (<d0>)   (<d1>)   (<d2>)   <key>   \n"
// A ")" inside a descriptor (a device or mount point such as
// "/media/usb(old)") is written twice. The ")" that closes a descriptor is
// always followed by blanks, so "))" inside the parentheses is never the
// end of one, and a record written before the doubling, whose descriptors
// hold no ")", reads as it always did. Nothing else is escaped.
static const char kRecordHeader[] = "\nEvent: ResourceDefinition - Informational \n";
static const char kRecordWord[] = "ResourceDefinition";  // the token that starts a record

namespace {

enum RecordRead {
    RECORD_EOF,       // the file ended before the record's RID
    RECORD_CUT,       // the file ended after the record's RID
    RECORD_BAD_HEAD,  // type or RID did not parse
    RECORD_BAD_BODY,  // type and RID parsed, descriptors or key garbled
    RECORD_OK,
};

struct Record {
    int type;
    int rid;
    char descriptor[3][LINK_TEXT_SIZE];
    int key;
    // A descriptor holds a whole record header: its ")" may be missing and
    // it may have run on over the records that follow.
    bool swallowed;
};

}  // namespace

// Reads one parenthesised descriptor: white space, "(", at most 127
// characters (a ")" among them written "))"), ")". Returns 1, 0 when
// garbled, -1 at end of file.
// Garbled: anything but white space before "(", or a text longer than a Link
// field holds or holding a NUL byte (neither can come from a Link, and a cut
// text could pass for another one).
static int readDescriptor(FILE* stream, char* out) {
    int c = getc(stream);
    while (c != EOF && isTokenSpace(c)) c = getc(stream);
    if (c == EOF) return -1;
    if (c != '(') {
        ungetc(c, stream);
        return 0;
    }
    size_t n = 0;
    bool bad = false;
    for (;;) {
        c = getc(stream);
        if (c == EOF) return -1;
        if (c == ')') {
            int next = getc(stream);
            if (next != ')') {
                if (next != EOF) ungetc(next, stream);
                break;
            }
        }
        if (c == '\0') bad = true;
        if (n + 1 < LINK_TEXT_SIZE)
            out[n++] = (char)c;
        else
            bad = true;
    }
    out[n] = '\0';
    return bad ? 0 : 1;
}

// Reads the rest of a record whose "ResourceDefinition" token was just read.
static RecordRead readRecordBody(FILE* stream, Record* record) {
    char token[LINK_TEXT_SIZE];
    for (int i = 0; i < 2; ++i)
        if (readToken(stream, token, sizeof token) != 1) return RECORD_EOF;
    int r = readIntToken(stream, &record->type);
    if (r < 0) return RECORD_EOF;
    if (r == 0) return RECORD_BAD_HEAD;
    r = readIntToken(stream, &record->rid);
    if (r < 0) return RECORD_EOF;
    if (r == 0) return RECORD_BAD_HEAD;
    // A record of another type is the header alone: nothing follows it.
    if (record->type != 1 && record->type != 2) return RECORD_BAD_BODY;
    for (int i = 0; i < 3; ++i) {
        r = readDescriptor(stream, record->descriptor[i]);
        if (r < 0) return RECORD_CUT;
        if (r == 0) return RECORD_BAD_BODY;
        if (strstr(record->descriptor[i], kRecordHeader) != nullptr) record->swallowed = true;
    }
    r = readIntToken(stream, &record->key);
    if (r < 0) return RECORD_CUT;
    if (r == 0) return RECORD_BAD_BODY;
    return RECORD_OK;
}

// Walks the records from the start of the file, calling visit for every
// record whose type and RID parsed (complete = all of it parsed) until visit
// returns false or the file ends. After a garbled record, or one whose
// descriptor holds a record header, the search resumes right after its
// "ResourceDefinition" word, so a record with a missing ")" cannot swallow
// the records after it.
template <typename Visit>
static void walkRecords(FILE* stream, Visit visit) {
    char token[LINK_TEXT_SIZE];
    while (readToken(stream, token, sizeof token) == 1) {
        if (strcmp(token, kRecordWord) != 0) continue;
        long resume = ftell(stream);
        Record record;
        memset(&record, 0, sizeof record);
        RecordRead r = readRecordBody(stream, &record);
        if (r == RECORD_EOF) return;  // an incomplete last record
        if (r != RECORD_BAD_HEAD && !visit(record, r == RECORD_OK)) return;
        // A record cut short by the end of the file may have run on over
        // the records after its start: they are read too.
        bool rescan = r != RECORD_OK || record.swallowed;
        if (rescan && (resume < 0 || fseek(stream, resume, SEEK_SET) != 0)) return;
    }
}

int RetrieveMaximumRIDFromScratchPadFile(FILE* stream) {
    if (stream == nullptr) return 0;
    long saved = ftell(stream);
    int result = 0;
    if (fseek(stream, 0L, SEEK_SET) == 0) {
        // The RID of the last record: RIDs only grow as records are appended.
        // A record cut short after its RID still holds that RID, which the
        // run that wrote it may have archived under.
        walkRecords(stream, [&](const Record& record, bool) {
            result = record.rid;
            return true;
        });
    }
    clearerr(stream);
    if (saved >= 0) fseek(stream, saved, SEEK_SET);
    return result;
}

// The record as a Link of its type, with the key written with "%d".
static void recordAsLink(const Record& record, Link* out) {
    memset(out, 0, sizeof *out);
    out->ResourceType = record.type;
    out->RID = record.rid;
    memcpy(out->Descriptor0, record.descriptor[0], LINK_TEXT_SIZE);
    memcpy(out->Descriptor1, record.descriptor[1], LINK_TEXT_SIZE);
    memcpy(out->Descriptor2, record.descriptor[2], LINK_TEXT_SIZE);
    snprintf(out->Descriptor3, LINK_TEXT_SIZE, "%d", record.key);
}

int ListScratchPadRecords(FILE* stream, int (*visit)(const Link* record, void* context), void* context) {
    if (stream == nullptr || visit == nullptr) return 0;
    long saved = ftell(stream);
    int count = 0;
    if (fseek(stream, 0L, SEEK_SET) == 0) {
        walkRecords(stream, [&](const Record& record, bool complete) {
            if (!complete) return true;
            Link probe;
            recordAsLink(record, &probe);
            ++count;
            return visit(&probe, context) != 0;
        });
    }
    clearerr(stream);
    if (saved >= 0) fseek(stream, saved, SEEK_SET);
    return count;
}

// A growing list of the RIDs in use.
struct RIDList {
    int* rids;
    size_t count;
    size_t capacity;
    bool failed;
};

static void addRID(RIDList* list, int rid) {
    if (list->failed) return;
    if (list->count == list->capacity) {
        size_t grown = list->capacity == 0 ? 256 : list->capacity * 2;
        int* rids = static_cast<int*>(realloc(list->rids, grown * sizeof(int)));
        if (rids == nullptr) {
            list->failed = true;
            return;
        }
        list->rids = rids;
        list->capacity = grown;
    }
    list->rids[list->count++] = rid;
}

static bool holdsRID(const RIDList* list, int rid) {
    for (size_t i = 0; i < list->count; ++i)
        if (list->rids[i] == rid) return true;
    return false;
}

// A RID belongs to the first record that holds it. A record of the identity
// whose RID an earlier record of another resource holds already (runs that
// gave every new resource the same RID wrote such records) gives no RID:
// taking it would make the two resources one in the archive, and the chain
// would drop the second at every start. The identity then gets a new RID
// and a record of its own, which the next start finds.
int CheckForDuplicateLinkInFileAndGetRID(FILE* stream, const Link* link, int* rid) {
    *rid = -2;
    if (stream == nullptr || link == nullptr) return -2;
    long saved = ftell(stream);
    int result = -2;
    RIDList earlier = {nullptr, 0, 0, false};  // RIDs of the records of other resources so far
    if (fseek(stream, 0L, SEEK_SET) == 0) {
        walkRecords(stream, [&](const Record& record, bool complete) {
            bool same = complete && record.type == link->ResourceType;
            if (same) {
                Link probe;
                memset(&probe, 0, sizeof probe);
                probe.ResourceType = record.type;
                memcpy(probe.Descriptor0, record.descriptor[0], LINK_TEXT_SIZE);
                memcpy(probe.Descriptor1, record.descriptor[1], LINK_TEXT_SIZE);
                memcpy(probe.Descriptor2, record.descriptor[2], LINK_TEXT_SIZE);
                snprintf(probe.Descriptor3, LINK_TEXT_SIZE, "%d", record.key);
                same = CompareLinks(&probe, link) == 2;
            }
            if (!same) {
                addRID(&earlier, record.rid);
                return true;
            }
            if (!earlier.failed && holdsRID(&earlier, record.rid)) {
                DEBUGMSG("RID %d of the record of %s %s %s %s belongs to an earlier record of another resource\n",
                         record.rid, link->Descriptor0, link->Descriptor1, link->Descriptor2, link->Descriptor3);
                return true;
            }
            *rid = record.rid;
            result = 2;
            return false;  // the first matching record wins
        });
    }
    free(earlier.rids);
    clearerr(stream);
    if (saved >= 0) fseek(stream, saved, SEEK_SET);
    return result;
}

// The highest RID a resource can get: the largest int, lower in tests.
static int gHighestRID = INT_MAX;

void setHighestRIDForTesting(int highest) { gHighestRID = highest > 0 ? highest : INT_MAX; }

static int compareRIDs(const void* a, const void* b) {
    int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

// The first RID from `from` to `to` that the sorted list does not hold, or
// 0 when every one of them is held.
static int firstUnusedRID(const RIDList* used, long long from, long long to) {
    long long candidate = from;
    for (size_t i = 0; i < used->count && candidate <= to; ++i) {
        if (used->rids[i] > candidate) break;
        if (used->rids[i] == candidate) ++candidate;
    }
    return candidate <= to ? (int)candidate : 0;
}

// The next RID is the one after the last handed out, as long as no record of
// the scratch-pad and no Link of the chain holds it. A scratch-pad in which
// RIDs did not only grow (one edited by hand, or a damaged one that ends at
// the largest RID) can hold it already: the search then goes on upward and,
// past the highest RID, from 1 up to the last one handed out, since an RID
// that neither the scratch-pad nor the chain holds was never given to any
// resource that will come back.
int GenerateNewRID(Link* link) {
    Clasp* clasp = link->pClasp;
    RIDList used = {nullptr, 0, 0, false};
    FILE* stream = clasp->ScratchPad != nullptr ? fopen(clasp->ScratchPad, "r") : nullptr;
    if (stream != nullptr) {
        // A record cut short after its RID counts: its run may have archived
        // under that RID.
        walkRecords(stream, [&](const Record& record, bool) {
            addRID(&used, record.rid);
            return !used.failed;
        });
        fclose(stream);
    }
    for (const Link* held = clasp->pFirstLink; held != nullptr; held = held->pNextLink) addRID(&used, held->RID);
    if (used.failed) {
        DEBUGMSG("No memory to list the RIDs in use for %s %s %s %s: it is not monitored\n", link->Descriptor0,
                 link->Descriptor1, link->Descriptor2, link->Descriptor3);
        free(used.rids);
        return -1;
    }
    if (used.count > 0) qsort(used.rids, used.count, sizeof(int), compareRIDs);

    long long last = clasp->MaximumRIDValue;
    if (last < 0) last = 0;
    if (last > gHighestRID) last = gHighestRID;
    int rid = firstUnusedRID(&used, last + 1, gHighestRID);
    if (rid == 0) {
        rid = firstUnusedRID(&used, 1, last);
        if (rid != 0)
            DEBUGMSG("No RID after %lld is unused: %s %s %s %s gets the unused RID %d\n", last, link->Descriptor0,
                     link->Descriptor1, link->Descriptor2, link->Descriptor3, rid);
    }
    free(used.rids);
    if (rid == 0) {
        DEBUGMSG("No unused RID is left for %s %s %s %s: it is not monitored\n", link->Descriptor0, link->Descriptor1,
                 link->Descriptor2, link->Descriptor3);
        return -1;
    }
    clasp->MaximumRIDValue = rid;
    link->RID = rid;
    return 1;
}

// Writes "(<text>)   " with each ")" of the text (at most 127 characters)
// written twice. Returns 0, or -1 when a write fails.
static int writeDescriptor(FILE* stream, const char* text) {
    if (putc('(', stream) == EOF) return -1;
    for (size_t i = 0; i + 1 < LINK_TEXT_SIZE && text[i] != '\0'; ++i) {
        if (putc(text[i], stream) == EOF) return -1;
        if (text[i] == ')' && putc(')', stream) == EOF) return -1;
    }
    return fputs(")   ", stream) == EOF ? -1 : 0;
}

int RecordLinkForRIDCollision(FILE* stream, const Link* link) {
    if (stream == nullptr) return -1;
    if (fprintf(stream, "%s", kRecordHeader) < 0) return -1;
    if (link->ResourceType != 1 && link->ResourceType != 2) return 1;
    if (fprintf(stream, "%d   ", link->ResourceType) < 0) return -1;
    if (fprintf(stream, "%d   ", link->RID) < 0) return -1;
    if (writeDescriptor(stream, link->Descriptor0) != 0) return -1;
    if (writeDescriptor(stream, link->Descriptor1) != 0) return -1;
    if (writeDescriptor(stream, link->Descriptor2) != 0) return -1;
    if (fprintf(stream, "%.127s   \n", link->Descriptor3) < 0) return -1;
    return 1;
}

// Appends the Link's record and flushes it. A record that cannot be written
// whole is cut off again, so that no part record is left for the next
// record to be glued to. Returns 1 when written, 0 otherwise with the error
// number in *error.
static int appendWholeRecord(FILE* stream, const Link* link, int* error) {
    off_t start = -1;
    if (fseeko(stream, 0, SEEK_END) == 0) start = ftello(stream);
    int ok = RecordLinkForRIDCollision(stream, link) == 1;
    ok = fflush(stream) == 0 && ok;
    *error = errno;
    if (!ok && start >= 0 && ftruncate(fileno(stream), start) != 0) *error = errno;
    clearerr(stream);
    return ok;
}

// The sampling cycle's accesses open the file for each use; their messages
// name the cycle's step, RawDataRetrievalAndArchive.

// The cycle's look-up: 2 with the recorded RID, -2 when the identity has no
// record (or the file cannot be read: it then gets a new RID, as a resource
// whose record could not be written does).
static int lookUpPerUse(const Clasp* clasp, const Link* link, int* rid) {
    FILE* stream = fopen(clasp->ScratchPad, "r");
    if (stream == nullptr) {
        if (errno != ENOENT)
            DEBUGMSG("RawDataRetrievalAndArchive: cannot read scratch-pad file %s (errno %d)\n", clasp->ScratchPad,
                     errno);
        return -2;
    }
    int found = CheckForDuplicateLinkInFileAndGetRID(stream, link, rid);
    fclose(stream);
    return found == -2 ? -2 : 2;
}

// The cycle's record: the file opened for this one record. 1 when written,
// -1 otherwise (the Link is then marked RIDUnrecorded).
static int recordPerUse(const Clasp* clasp, Link* link, LogCondition* unwritable) {
    LogCondition each = {0, 0};
    if (unwritable == nullptr) unwritable = &each;
    FILE* stream = fopen(clasp->ScratchPad, "a");
    int error = errno;
    int ok = 0;
    if (stream != nullptr) {
        ok = appendWholeRecord(stream, link, &error);
        if (fclose(stream) != 0 && ok) {
            ok = 0;
            error = errno;
        }
    }
    if (!ok) {
        link->RIDUnrecorded = 1;
        if (conditionBegins(unwritable))
            DEBUGMSG("RawDataRetrievalAndArchive: cannot write the record of RID %d to scratch-pad file %s (errno %d);"
                     " records are written as soon as there is room\n",
                     link->RID, clasp->ScratchPad, error);
        return -1;
    }
    link->RIDUnrecorded = 0;
    if (conditionEnds(unwritable))
        DEBUGMSG("RawDataRetrievalAndArchive: scratch-pad file %s takes records again\n", clasp->ScratchPad);
    return 1;
}

// The start-up's record, through its append stream.
static void recordToStream(FILE* stream, Link* link) {
    int error = errno;
    int ok = stream != nullptr && appendWholeRecord(stream, link, &error);
    link->RIDUnrecorded = !ok;
    if (ok) return;
    DEBUGMSG("The record of RID %d cannot be written to the scratch-pad file now (errno %d); it is written once there"
             " is room\n",
             link->RID, error);
}

int AssignRID(Link* link, const ScratchPadAccess* access) {
    link->RIDUnrecorded = 0;
    int rid = -2;
    int found;
    if (access->perUse != nullptr) {
        found = lookUpPerUse(access->perUse, link, &rid);
    } else {
        // Everything appended so far must reach the file before the look-up.
        if (access->append != nullptr) fflush(access->append);
        found = CheckForDuplicateLinkInFileAndGetRID(access->read, link, &rid);
    }
    if (found == 2) {
        link->RID = rid;
        return 2;
    }
    if (GenerateNewRID(link) != 1) return -1;
    if (access->perUse != nullptr)
        recordPerUse(access->perUse, link, access->unwritable);
    else
        recordToStream(access->append, link);
    return 1;
}

void RecordUnrecordedRIDs(Clasp* clasp, LogCondition* unwritable) {
    for (Link* link = clasp->pFirstLink; link != nullptr; link = link->pNextLink)
        if (link->RIDUnrecorded && recordPerUse(clasp, link, unwritable) != 1) return;  // still no room
}
