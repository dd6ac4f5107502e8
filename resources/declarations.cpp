#include "resources/declarations.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "acquisition/LX_DAQ_Subs.h"
#include "base/DEBUGMSG.h"
#include "base/decimal.h"
#include "base/fields.h"
#include "resources/chain.h"
#include "resources/scratchpad.h"
#include "resources/tokens.h"

// The keyword texts, in code order (code = index + 1).
static const char kKeywords[17][32] = {
    "BeginResourceDeclaration",  // 1  BeginResourceDeclarationText
    "BeginResourceInput",        // 2  BeginResourceInputText
    "FindObject",                // 3  FindObjectText
    "FindInstance",              // 4  FindInstanceText
    "FindCounter",               // 5  FindCounterText
    "WindowSize",                // 6  WindowSizeText
    "NameIs",                    // 7  NameIsText
    "/*",                        // 8  OpeningCommentText
    "*/",                        // 9  ClosingCommentText
    "EndResourceDeclaration",    // 10 EndResourceDeclarationText
    "EndResourceInput",          // 11 EndResourceInputText
    "AnalyticalMethod",          // 12
    "UpperLimitAbs",             // 13
    "UpperLimitCalc",            // 14
    "LowerLimitAbs",             // 15
    "LowerLimitCalc",            // 16
    "CulpritMarker",             // 17
};

enum {
    KEY_BEGIN_DECLARATION = 1,
    KEY_BEGIN_INPUT = 2,
    KEY_FIND_OBJECT = 3,
    KEY_FIND_INSTANCE = 4,
    KEY_FIND_COUNTER = 5,
    KEY_WINDOW_SIZE = 6,
    KEY_NAME_IS = 7,
    KEY_OPEN_COMMENT = 8,
    KEY_CLOSE_COMMENT = 9,
    KEY_END_INPUT = 11,
    KEY_ANALYTICAL_METHOD = 12,
    KEY_UPPER_LIMIT_ABS = 13,
    KEY_UPPER_LIMIT_CALC = 14,
    KEY_LOWER_LIMIT_ABS = 15,
    KEY_LOWER_LIMIT_CALC = 16,
    KEY_CULPRIT_MARKER = 17,
};

// Room for one token of the grammar and its NUL.
#define TOKEN_SIZE (DECL_TEXT_MAX + 1)

int ResourceDeclarationPiston(const char* token) {
    for (int i = 0; i < 17; ++i)
        if (strncmp(token, kKeywords[i], sizeof kKeywords[i]) == 0) return i + 1;
    return 0;
}

int CommentFunction(const char* token, FILE* stream) {
    if (ResourceDeclarationPiston(token) != KEY_OPEN_COMMENT) return 1;
    char inner[TOKEN_SIZE];
    while (readToken(stream, inner, sizeof inner) == 1)
        if (ResourceDeclarationPiston(inner) == KEY_CLOSE_COMMENT) return 1;
    return -1;
}

int ScanForKeyCode(int code, FILE* stream) {
    char token[TOKEN_SIZE];
    for (;;) {
        if (readToken(stream, token, sizeof token) != 1) return -1;
        if (CommentFunction(token, stream) == -1) return -1;
        if (ResourceDeclarationPiston(token) == code) return 1;
    }
}

// The buffer must hold DECL_TEXT_MAX + 1 characters: a longer argument is
// cut to DECL_TEXT_MAX and the rest, up to its ")", is dropped.
int RetrieveArgument(char* buffer, FILE* stream) {
    buffer[0] = '\0';
    int c;
    do {
        c = getc(stream);
        if (c == EOF || c == 255) return -1;
    } while (c != '(');
    size_t n = 0;
    for (;;) {
        c = getc(stream);
        if (c == EOF || c == 255) {
            buffer[n] = '\0';
            return -1;
        }
        if (c == ')') break;
        if (n < DECL_TEXT_MAX) buffer[n++] = (char)c;
    }
    buffer[n] = '\0';
    return 1;
}

// A number is the next token. One that does not convert leaves the field as
// it was (0 in a fresh working Link); its text is passed over by the next
// keyword search.
static void readNumber(FILE* stream, double* field) {
    double value;
    if (fscanf(stream, "%lf", &value) == 1) *field = value;
}

static void readInteger(FILE* stream, int32_t* field) {
    TextCursor cursor = streamCursor(stream);
    long long value;
    if (readDecimal(&cursor, TEXT_SPACE_LOCALE, &value) == 1) *field = clampToInt(value);
}

// Failure texts of one engine, each taking the declaration file's path.
struct EngineTexts {
    const char* noInstance;
    const char* noInstanceArgument;
    const char* noCounter;
    const char* noCounterArgument;
    const char* noWindowSize;
    const char* noNameIs;
    const char* noNameIsArgument;
    const char* noEndResourceInput;  // null: its absence is no failure
};

static const EngineTexts kSingleTexts = {
    "\n\nError parsing for 'FindInstance' in resource text %s.",
    "\n\nError retrieving Instance argument in resource text %s.",
    "\n\nError parsing for 'FindCounter' in resource test %s.",
    "\n\nError retrieving Counter argument in resource text %s.",
    "\n\nError parsing for 'WindowSize' in resource text %s.",
    "\n\nError parsing for 'NameIs' in resource text %s.",
    "\n\nError parsing for NameIs argument in resource text %s.",
    nullptr,
};

static const EngineTexts kFamilyTexts = {
    "\n\nFailure parsing for 'FindInstance' from resource text %s.\n",
    "\n\nFailure retrieving Instance argument from resource text %s.\n",
    "\n\nFailure parsing for 'FindCounter' in resource text %s.\n",
    "\n\nFailure retrieving Counter argument from resource text %s.\n",
    "\n\nFailure parsing for 'WindowSize' in resource text %s.\n\n",
    "\n\nFailure parsing for 'NameIs' in resource text %s.\n\n",
    "\n\nFailure retrieving NameIs argument from resource text %s.\n",
    "\n\nFailure parsing for 'EndResourceInput' in resource.txt %s.\n",
};

static const char* pathOf(const Clasp* clasp) {
    return clasp->ResourceText != nullptr ? clasp->ResourceText : "";
}

// Reads the fields of one declaration, after its object name, into the
// working Link. Returns 1, or -1 after logging the failure.
static int readDeclaration(FILE* decl, Link* work, const Clasp* clasp, const EngineTexts& texts) {
    const char* path = pathOf(clasp);
    struct Step {
        int code;
        char* argument;   // the argument goes here, or
        double* number;   // the number here, or
        int32_t* integer; // the integer here
        const char* missingKeyword;
        const char* missingArgument;
    } steps[] = {
        {KEY_FIND_INSTANCE, work->Descriptor1, nullptr, nullptr, texts.noInstance, texts.noInstanceArgument},
        {KEY_FIND_COUNTER, work->Descriptor2, nullptr, nullptr, texts.noCounter, texts.noCounterArgument},
        {KEY_WINDOW_SIZE, nullptr, &work->WindowSize, nullptr, texts.noWindowSize, nullptr},
        {KEY_NAME_IS, work->NameIs, nullptr, nullptr, texts.noNameIs, texts.noNameIsArgument},
        {KEY_ANALYTICAL_METHOD, nullptr, nullptr, &work->AnalyticalMethod,
         "\n\nFailure parsing for 'AnalyticalMethod' in resource text %s.\n\n", nullptr},
        {KEY_UPPER_LIMIT_ABS, nullptr, &work->UpperLimitAbs, nullptr,
         "\n\nFailure parsing for 'UpperLimitAbs' in resource text %s.\n\n", nullptr},
        {KEY_UPPER_LIMIT_CALC, nullptr, &work->UpperLimitCalc, nullptr,
         "\n\nFailure parsing for 'UpperLimitCalc' in resource text %s.\n\n", nullptr},
        {KEY_LOWER_LIMIT_ABS, nullptr, &work->LowerLimitAbs, nullptr,
         "\n\nFailure parsing for 'LowerLimitAbs' in resource text %s.\n\n", nullptr},
        {KEY_LOWER_LIMIT_CALC, nullptr, &work->LowerLimitCalc, nullptr,
         "\n\nFailure parsing for 'LowerLimitCalc' in resource text %s.\n\n", nullptr},
        {KEY_CULPRIT_MARKER, work->CulpritMarker, nullptr, nullptr,
         "\n\nError parsing for 'CulpritMarker' in resource text %s.",
         "\n\nError parsing for CulpritMarker argument in resource text %s."},
    };
    for (const Step& step : steps) {
        if (ScanForKeyCode(step.code, decl) != 1) {
            DEBUGMSG(step.missingKeyword, path);
            return -1;
        }
        if (step.argument != nullptr) {
            // Link text fields hold exactly DECL_TEXT_MAX characters and a NUL.
            if (RetrieveArgument(step.argument, decl) != 1) {
                DEBUGMSG(step.missingArgument, path);
                return -1;
            }
        } else if (step.number != nullptr) {
            readNumber(decl, step.number);
        } else {
            readInteger(decl, step.integer);
        }
    }
    if (ScanForKeyCode(KEY_END_INPUT, decl) != 1 && texts.noEndResourceInput != nullptr) {
        DEBUGMSG(texts.noEndResourceInput, path);
        return -1;
    }
    return 1;
}

static Link* newWorkingLink(Clasp* clasp, int type, const char* object) {
    Link* work = static_cast<Link*>(calloc(1, sizeof(Link)));
    if (work == nullptr) return nullptr;
    work->ResourceType = type;
    work->pClasp = clasp;
    copyField(work->Descriptor0, object, LINK_TEXT_SIZE);
    return work;
}

// Appends the Link's record. A record that cannot be written whole (a full
// disk) is cut off again and the Link marked, so that the sampling cycle
// writes it once there is room and no part record is left behind.
static void recordNewLink(FILE* aScratchPad, Link* work) {
    struct stat st;
    off_t start = aScratchPad != nullptr && fstat(fileno(aScratchPad), &st) == 0 ? st.st_size : -1;
    int ok = RecordLinkForRIDCollision(aScratchPad, work) == 1;
    ok = aScratchPad != nullptr && fflush(aScratchPad) == 0 && ok;
    work->RIDUnrecorded = !ok;
    if (ok) return;
    if (aScratchPad != nullptr) {
        if (start >= 0 && ftruncate(fileno(aScratchPad), start) != 0) {
            // the part record stays; the reader passes over it
        }
        clearerr(aScratchPad);
    }
    DEBUGMSG("The record of RID %d cannot be written to the scratch-pad file now (errno %d); it is written once there"
             " is room\n",
             work->RID, errno);
}

// Gives the working Link its RID from the scratch-pad, or a new one that is
// recorded there, and inserts a copy into the chain. The caller has made
// sure the identity is not in the chain yet. A resource for which no unused
// RID is left (GenerateNewRID logs it) is neither recorded nor placed.
static void placeNewLink(Link* work, FILE* aScratchPad, FILE* rScratchPad) {
    // Everything appended so far must reach the file before the look-ups.
    if (aScratchPad != nullptr) fflush(aScratchPad);
    int rid = -2;
    work->RIDUnrecorded = 0;
    if (CheckForDuplicateLinkInFileAndGetRID(rScratchPad, work, &rid) == 2) {
        work->RID = rid;
    } else {
        if (GenerateNewRID(work) != 1) return;
        recordNewLink(aScratchPad, work);
    }
    CreateLinkInChainAndCopyData(work);
}

static void placeLink(Link* work, FILE* aScratchPad, FILE* rScratchPad) {
    if (CheckForDuplicateLinkInChain(work) == 2) return;
    placeNewLink(work, aScratchPad, rScratchPad);
}

int Type1ResourceLinkLogic(FILE* decl, FILE* aScratchPad, FILE* rScratchPad, Clasp* clasp, const char* object,
                           const char*) {
    Link* work = newWorkingLink(clasp, 1, object);
    if (work == nullptr) return -1;
    if (readDeclaration(decl, work, clasp, kSingleTexts) != 1) {
        free(work);
        return -1;
    }
    copyField(work->Descriptor3, "-2", LINK_TEXT_SIZE);
    if (CheckForDuplicateLinkInChain(work) == 2) {
        free(work);
        return 1;
    }
    DEBUGMSG("Vatixagent Type1ResourceLinkLogic() before 12 fclose(aScratchPad)");
    if (aScratchPad != nullptr) fflush(aScratchPad);
    DEBUGMSG("  a\n");
    placeNewLink(work, aScratchPad, rScratchPad);
    free(work);
    return 1;
}

// The first steps of both family engines: read the declaration into a new
// working Link and place the family declaration itself ("-1"). Returns with
// *out null and the engine's result (-1 on a parse failure, 1 when the
// family is already in the chain), or with *out the working Link.
static int startFamily(FILE* decl, FILE* aScratchPad, FILE* rScratchPad, Clasp* clasp, const char* object,
                       Link** out) {
    *out = nullptr;
    Link* work = newWorkingLink(clasp, 2, object);
    if (work == nullptr) return -1;
    if (readDeclaration(decl, work, clasp, kFamilyTexts) != 1) {
        free(work);
        return -1;
    }
    copyField(work->Descriptor3, "-1", LINK_TEXT_SIZE);
    if (CheckForDuplicateLinkInChain(work) == 2) {
        free(work);
        return 1;
    }
    placeNewLink(work, aScratchPad, rScratchPad);
    *out = work;
    return 0;
}

int declarationDiscovery = 1;

int ProcessLinkLogicEngine(FILE* decl, FILE* aScratchPad, FILE* rScratchPad, Clasp* clasp, const char*) {
    Link* work = nullptr;
    int done = startFamily(decl, aScratchPad, rScratchPad, clasp, "Process", &work);
    if (work == nullptr) return done;
    if (!declarationDiscovery) {
        free(work);
        return 1;
    }

    int n = GetNumberOfPIDsPerProcess(work->Descriptor0, work->Descriptor1);
    if (n == 0) {
        free(work);
        return 1;
    }
    if (n < 0) {
        DEBUGMSG("\n\nThere is a problem with retrieving the number of PIDs ");
        DEBUGMSG("for process %s at point A. \n", work->Descriptor1);
        free(work);
        return -1;
    }
    int* pids = static_cast<int*>(calloc((size_t)n, sizeof(int)));
    int m = pids != nullptr ? RetrievePIDsGivenProcess(work->Descriptor0, work->Descriptor1, n, pids) : -1;
    if (m == 0) {
        free(pids);
        free(work);
        return 1;
    }
    if (m < 0) {
        DEBUGMSG("\n\nThere is a problem with retrieving the number of PIDs ");
        DEBUGMSG("for process %s at point B.", work->Descriptor1);
        free(pids);
        free(work);
        return -2;
    }
    int count = m < n ? m : n;
    for (int i = 0; i < count; ++i) {
        snprintf(work->Descriptor3, LINK_TEXT_SIZE, "%d", pids[i]);
        placeLink(work, aScratchPad, rScratchPad);
    }
    free(pids);
    free(work);
    return 1;
}

int DiskLinkLogicEngine(FILE* decl, FILE* aScratchPad, FILE* rScratchPad, Clasp* clasp, const char*) {
    Link* work = nullptr;
    int done = startFamily(decl, aScratchPad, rScratchPad, clasp, "LogicalDisk", &work);
    if (work == nullptr) return done;
    if (!declarationDiscovery) {
        free(work);
        return 1;
    }

    int n = GetNumberOfdisks();
    if (n == 0) {
        free(work);
        return 1;
    }
    if (n < 0) {
        DEBUGMSG("\n\nThere is a problem with retrieving the number of disks ");
        DEBUGMSG("for %s at point A. \n", work->Descriptor1);
        free(work);
        return -1;
    }
    char* entries = static_cast<char*>(calloc((size_t)n, DISK_ENTRY_SIZE));
    int m = entries != nullptr ? Retrievedisks(n, entries) : -1;
    if (m == 0) {
        free(entries);
        free(work);
        return 1;
    }
    if (m < 0) {
        DEBUGMSG("\n\nThere is a problem with retrieving the number of disks ");
        DEBUGMSG("for process %s at point B.", work->Descriptor1);
        free(entries);
        free(work);
        return -2;
    }
    int count = m < n ? m : n;
    for (int i = 0; i < count; ++i) {
        copyField(work->Descriptor3, "-2", LINK_TEXT_SIZE);
        // The entry is terminated within its 512 characters; Descriptor1
        // keeps its first 127.
        char* entry = entries + (size_t)i * DISK_ENTRY_SIZE;
        entry[DISK_ENTRY_SIZE - 1] = '\0';
        copyField(work->Descriptor1, entry, LINK_TEXT_SIZE);
        placeLink(work, aScratchPad, rScratchPad);
    }
    free(entries);
    free(work);
    return 1;
}

static void closeAll(FILE* decl, FILE* aScratchPad, FILE* rScratchPad) {
    if (decl != nullptr) fclose(decl);
    if (aScratchPad != nullptr) fclose(aScratchPad);
    if (rScratchPad != nullptr) fclose(rScratchPad);
}

int validateResourceText(Clasp* clasp, char* buffer) {
    char own[256];
    if (buffer == nullptr) buffer = own;  // the object name needs DECL_TEXT_MAX + 1
    DEBUGMSG("Entering validateResourceText\n");

    FILE* aScratchPad = clasp->ScratchPad != nullptr ? fopen(clasp->ScratchPad, "a") : nullptr;
    DEBUGMSG(" after aScratchPad=0x%08x\n", PTR32(aScratchPad));
    FILE* rScratchPad = clasp->ScratchPad != nullptr ? fopen(clasp->ScratchPad, "r") : nullptr;
    DEBUGMSG(" after rScratchPad=0x%08x\n", PTR32(rScratchPad));
    const char* scratchPath = clasp->ScratchPad != nullptr ? clasp->ScratchPad : "";
    if (rScratchPad != nullptr) {
        clasp->MaximumRIDValue = RetrieveMaximumRIDFromScratchPadFile(rScratchPad);
    } else {
        // No file to look identities up in: every resource is new this run.
        clasp->MaximumRIDValue = 0;
        DEBUGMSG("Scratch-pad file %s cannot be read: it counts as empty, every resource gets a new RID\n",
                 scratchPath);
    }
    if (aScratchPad == nullptr)
        DEBUGMSG("Scratch-pad file %s cannot be appended to: new RIDs are not recorded\n", scratchPath);

    const char* path = pathOf(clasp);
    FILE* decl = clasp->ResourceText != nullptr ? fopen(clasp->ResourceText, "r") : nullptr;
    DEBUGMSG(" after ResourceText=0x%08x\n", PTR32(decl));
    if (decl == nullptr) {
        DEBUGMSG("Error opening Resource text file %s\n", path);
        closeAll(nullptr, aScratchPad, rScratchPad);
        return -1;
    }
    if (ScanForKeyCode(KEY_BEGIN_DECLARATION, decl) != 1) {
        DEBUGMSG("\n\nStr 'BeginResourceDeclaration' not found res.txt %s.\n\n", path);
        closeAll(decl, aScratchPad, rScratchPad);
        return -1;
    }

    for (;;) {
        if (ScanForKeyCode(KEY_FIND_OBJECT, decl) != 1) {
            DEBUGMSG("\n\nThe string 'FindObject' not found in resource text %s.\n", path);
            closeAll(decl, aScratchPad, rScratchPad);
            return -1;
        }
        if (RetrieveArgument(buffer, decl) != 1) {
            DEBUGMSG("\n\nArgument post 'FindObject' not found resource.txt %s.\n\n", path);
            closeAll(decl, aScratchPad, rScratchPad);
            return -1;
        }

        int severe = 0;
        if (strcmp(buffer, "Process") == 0) {
            int r = ProcessLinkLogicEngine(decl, aScratchPad, rScratchPad, clasp, scratchPath);
            if (r == -1) {
                DEBUGMSG("\n\nSevere err processing this process link.\n\n");
                severe = 1;
            } else if (r == -2) {
                DEBUGMSG("\n\nProblem processing process link (not severe).\n\n");
            }
        } else if (strcmp(buffer, "File") == 0) {
            ScanForKeyCode(KEY_END_INPUT, decl);
        } else if (strcmp(buffer, "LogicalDisk") == 0) {
            int r = DiskLinkLogicEngine(decl, aScratchPad, rScratchPad, clasp, scratchPath);
            if (r == -1) {
                DEBUGMSG("\n\nSevere err processing this disk link.\n\n");
                severe = 1;
            } else if (r == -2) {
                DEBUGMSG("\n\nProblem processing this disk link (not severe).\n\n");
            }
        } else {
            if (Type1ResourceLinkLogic(decl, aScratchPad, rScratchPad, clasp, buffer, scratchPath) == -1) {
                DEBUGMSG("\n\nSevere err processing link with %s in res.txt %s.\n", buffer, path);
                severe = 1;
            }
        }
        if (severe) {
            closeAll(decl, aScratchPad, rScratchPad);
            return -1;
        }

        // The next declaration must follow at once, comments aside.
        char token[TOKEN_SIZE];
        int more = readToken(decl, token, sizeof token) == 1;
        while (more && ResourceDeclarationPiston(token) == KEY_OPEN_COMMENT)
            more = CommentFunction(token, decl) == 1 && readToken(decl, token, sizeof token) == 1;
        if (!more || ResourceDeclarationPiston(token) != KEY_BEGIN_INPUT) break;
    }
    closeAll(decl, aScratchPad, rScratchPad);
    DEBUGMSG("Leaving validateResourceText\n");
    return 1;
}
