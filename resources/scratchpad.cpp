#include "resources/scratchpad.h"

#include <limits.h>
#include <string.h>

#include "resources/chain.h"
#include "resources/tokens.h"

// One record as RecordLinkForRIDCollision writes it:
//   "\nEvent: ResourceDefinition - Informational \n"
//   "<type>   <rid>   (<d0>)   (<d1>)   (<d2>)   <key>   \n"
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
// characters, ")". Returns 1, 0 when garbled, -1 at end of file.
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
        if (c == ')') break;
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
        if (r == RECORD_CUT) return;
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

int CheckForDuplicateLinkInFileAndGetRID(FILE* stream, const Link* link, int* rid) {
    *rid = -2;
    if (stream == nullptr || link == nullptr) return -2;
    long saved = ftell(stream);
    int result = -2;
    if (fseek(stream, 0L, SEEK_SET) == 0) {
        walkRecords(stream, [&](const Record& record, bool complete) {
            if (!complete || record.type != link->ResourceType) return true;
            Link probe;
            recordAsLink(record, &probe);
            if (CompareLinks(&probe, link) != 2) return true;
            *rid = record.rid;
            result = 2;
            return false;  // the first matching record wins
        });
    }
    clearerr(stream);
    if (saved >= 0) fseek(stream, saved, SEEK_SET);
    return result;
}

int GenerateNewRID(Link* link) {
    // A damaged scratch-pad may end in a record with the largest RID an int
    // holds; the count stops there instead of overflowing.
    if (link->pClasp->MaximumRIDValue < INT_MAX) link->pClasp->MaximumRIDValue += 1;
    link->RID = link->pClasp->MaximumRIDValue;
    return 1;
}

int RecordLinkForRIDCollision(FILE* stream, const Link* link) {
    if (stream == nullptr) return -1;
    if (fprintf(stream, "%s", kRecordHeader) < 0) return -1;
    if (link->ResourceType != 1 && link->ResourceType != 2) return 1;
    if (fprintf(stream, "%d   ", link->ResourceType) < 0) return -1;
    if (fprintf(stream, "%d   ", link->RID) < 0) return -1;
    if (fprintf(stream, "(%.127s)   ", link->Descriptor0) < 0) return -1;
    if (fprintf(stream, "(%.127s)   ", link->Descriptor1) < 0) return -1;
    if (fprintf(stream, "(%.127s)   ", link->Descriptor2) < 0) return -1;
    if (fprintf(stream, "%.127s   \n", link->Descriptor3) < 0) return -1;
    return 1;
}
