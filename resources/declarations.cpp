#include "resources/declarations.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/DEBUGMSG.h"
#include "base/decimal.h"
#include "base/fields.h"
#include "resources/chain.h"
#include "resources/kinds.h"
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

// The first steps of every engine: read the declaration of the object into
// a new working Link of the type, with the kind ("-2" or "-1") as
// Descriptor3. Returns 0 with *out the working Link (the caller frees it),
// or with *out null the engine's result: -1 on a parse failure (logged) or
// no memory, 1 when the chain holds the resource already.
static int readNewDeclaration(FILE* decl, Clasp* clasp, int type, const char* object, const EngineTexts& texts,
                              const char* kind, Link** out) {
    *out = nullptr;
    Link* work = static_cast<Link*>(calloc(1, sizeof(Link)));
    if (work == nullptr) return -1;
    work->ResourceType = type;
    work->pClasp = clasp;
    copyField(work->Descriptor0, object, LINK_TEXT_SIZE);
    if (readDeclaration(decl, work, clasp, texts) != 1) {
        free(work);
        return -1;
    }
    copyField(work->Descriptor3, kind, LINK_TEXT_SIZE);
    if (CheckForDuplicateLinkInChain(work) == 2) {
        free(work);
        return 1;
    }
    *out = work;
    return 0;
}

// Gives the working Link its RID from the scratch-pad, or a new one that is
// recorded there, and inserts a copy into the chain. The caller has made
// sure the identity is not in the chain yet; the context is the
// ScratchPadAccess of the start-up's streams. A resource for which no
// unused RID is left (GenerateNewRID logs it) is neither recorded nor
// placed.
static void placeNewLink(Link* work, void* streams) {
    if (AssignRID(work, static_cast<const ScratchPadAccess*>(streams)) != -1) CreateLinkInChainAndCopyData(work);
}

int Type1ResourceLinkLogic(FILE* decl, FILE* aScratchPad, FILE* rScratchPad, Clasp* clasp, const char* object,
                           const char*) {
    Link* work = nullptr;
    int done = readNewDeclaration(decl, clasp, 1, object, kSingleTexts, "-2", &work);
    if (work == nullptr) return done;
    DEBUGTRACE("Vatixagent Type1ResourceLinkLogic() before 12 fclose(aScratchPad)");
    if (aScratchPad != nullptr) fflush(aScratchPad);
    DEBUGTRACE("  a\n");
    ScratchPadAccess streams = {nullptr, rScratchPad, aScratchPad, nullptr};
    placeNewLink(work, &streams);
    free(work);
    return 1;
}

// Both family engines: read the declaration into a new working Link, place
// the family declaration itself ("-1") and then, with discovery, each of
// its instances on this machine. 1 done (also when the family was in the
// chain already: no instances are looked for then), -1 on a parse failure
// or when the number of instances could not be had, -2 when their list
// could not be had. The family's texts are its kind's.
static int familyEngine(FILE* decl, FILE* aScratchPad, FILE* rScratchPad, Clasp* clasp, const char* object,
                        const KindFamily& texts, const FamilyDiscovery* discovery) {
    Link* work = nullptr;
    int done = readNewDeclaration(decl, clasp, 2, object, kFamilyTexts, "-1", &work);
    if (work == nullptr) return done;
    ScratchPadAccess streams = {nullptr, rScratchPad, aScratchPad, nullptr};
    placeNewLink(work, &streams);
    int result = 1;
    if (discovery != nullptr) {
        int listResult = 0;
        int found = discovery->discover(discovery->discoverer, work, work, placeNewLink, &streams, &listResult);
        if (found == -1) {
            DEBUGMSG("%s", texts.problem);
            DEBUGMSG(texts.countFailed, work->Descriptor1);
            result = -1;
        } else if (found < 0) {
            DEBUGMSG("%s", texts.problem);
            DEBUGMSG(texts.listFailed, work->Descriptor1);
            result = -2;
        }
    }
    free(work);
    return result;
}

// The engine of a family kind's declaration; -1 when the object is no
// family.
static int familyKindEngine(FILE* decl, FILE* aScratchPad, FILE* rScratchPad, Clasp* clasp,
                            const ResourceKind* kind, const FamilyDiscovery* discovery) {
    if (kind == nullptr || kind->family == nullptr) return -1;
    return familyEngine(decl, aScratchPad, rScratchPad, clasp, kind->object, *kind->family, discovery);
}

int ProcessLinkLogicEngine(FILE* decl, FILE* aScratchPad, FILE* rScratchPad, Clasp* clasp, const char*,
                           const FamilyDiscovery* discovery) {
    return familyKindEngine(decl, aScratchPad, rScratchPad, clasp, kindOfObject("Process"), discovery);
}

int DiskLinkLogicEngine(FILE* decl, FILE* aScratchPad, FILE* rScratchPad, Clasp* clasp, const char*,
                        const FamilyDiscovery* discovery) {
    return familyKindEngine(decl, aScratchPad, rScratchPad, clasp, kindOfObject("LogicalDisk"), discovery);
}

// The object of a declaration that declares nothing and is passed over.
static const char kSkippedObject[] = "File";

static void closeAll(FILE* decl, FILE* aScratchPad, FILE* rScratchPad) {
    if (decl != nullptr) fclose(decl);
    if (aScratchPad != nullptr) fclose(aScratchPad);
    if (rScratchPad != nullptr) fclose(rScratchPad);
}

// A failure that ends the reading: logs the message with the declaration
// file's path, closes the files and gives -1.
static int failReading(const char* message, const char* path, FILE* decl, FILE* aScratchPad, FILE* rScratchPad) {
    DEBUGMSG(message, path);
    closeAll(decl, aScratchPad, rScratchPad);
    return -1;
}

int validateResourceText(Clasp* clasp, char* buffer, const FamilyDiscovery* discovery) {
    char own[256];
    if (buffer == nullptr) buffer = own;  // the object name needs DECL_TEXT_MAX + 1
    DEBUGMSG("Entering validateResourceText\n");

    FILE* aScratchPad = clasp->ScratchPad != nullptr ? fopen(clasp->ScratchPad, "a") : nullptr;
    DEBUGTRACE(" after aScratchPad=0x%08x\n", PTR32(aScratchPad));
    FILE* rScratchPad = clasp->ScratchPad != nullptr ? fopen(clasp->ScratchPad, "r") : nullptr;
    DEBUGTRACE(" after rScratchPad=0x%08x\n", PTR32(rScratchPad));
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
    DEBUGTRACE(" after ResourceText=0x%08x\n", PTR32(decl));
    if (decl == nullptr)
        return failReading("Error opening Resource text file %s\n", path, decl, aScratchPad, rScratchPad);
    if (ScanForKeyCode(KEY_BEGIN_DECLARATION, decl) != 1)
        return failReading("\n\nStr 'BeginResourceDeclaration' not found res.txt %s.\n\n", path, decl, aScratchPad,
                           rScratchPad);

    for (;;) {
        if (ScanForKeyCode(KEY_FIND_OBJECT, decl) != 1)
            return failReading("\n\nThe string 'FindObject' not found in resource text %s.\n", path, decl,
                               aScratchPad, rScratchPad);
        if (RetrieveArgument(buffer, decl) != 1)
            return failReading("\n\nArgument post 'FindObject' not found resource.txt %s.\n\n", path, decl,
                               aScratchPad, rScratchPad);

        int severe = 0;
        const ResourceKind* kind = kindOfObject(buffer);
        if (kind != nullptr && kind->family != nullptr) {
            int r = familyKindEngine(decl, aScratchPad, rScratchPad, clasp, kind, discovery);
            if (r == -1) {
                DEBUGMSG("%s", kind->family->severe);
                severe = 1;
            } else if (r == -2) {
                DEBUGMSG("%s", kind->family->notSevere);
            }
        } else if (strcmp(buffer, kSkippedObject) == 0) {
            ScanForKeyCode(KEY_END_INPUT, decl);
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
