// The resource declaration file: keyword scanner and the three engines that
// turn declarations into Links.
#ifndef VATIX_RESOURCES_DECLARATIONS_H
#define VATIX_RESOURCES_DECLARATIONS_H

#include <stdio.h>

#include "resources/records.h"

// How the "Process" and "LogicalDisk" declarations look for their instances
// on this machine: gives `work` the identity of each instance of the
// family in turn and calls place(work, context) for every one the chain
// does not hold yet. `family` is the family declaration (`work` may be that
// same Link). Returns 1 when every instance was offered (also when there is
// none), -1 when their number could not be had, -2 when their list could
// not be had (*listResult then holds the lister's result), -3 when there
// was no memory for the list. `discoverer` is the discovery's own state.
// The agent passes the discovery of the acquisition layer
// (familyDiscoveryOf); resources does not depend on it.
struct FamilyDiscovery {
    int (*discover)(void* discoverer, const Link* family, Link* work, void (*place)(Link* work, void* context),
                    void* context, int* listResult);
    void* discoverer;
};

// Reads the Clasp's declaration file into its chain, each resource with its
// RID from the scratch-pad file or a new one recorded there; sets
// MaximumRIDValue from the scratch-pad first. buffer (DECL_TEXT_MAX + 1
// characters; null: one of its own) receives each object name. The list
// ends at the first declaration not followed by "BeginResourceInput".
// Returns 1, or -1 (logged) when the file cannot be opened, lacks
// "BeginResourceDeclaration", a "FindObject" or its argument, or an engine
// fails with -1. Every file it opened is closed on return. With a null
// discovery only the family declarations of "Process" and "LogicalDisk" are
// placed, for readers of a recorded run whose instances come from its
// scratch-pad.
int validateResourceText(Clasp* clasp, char* buffer, const FamilyDiscovery* discovery = nullptr);
// The keyword code of a token, 1 to 17 ("BeginResourceDeclaration" 1 to
// "CulpritMarker" 17, compared whole), or 0 when it is no keyword.
int ResourceDeclarationPiston(const char* token);
// When token opens a comment ("/*"), reads tokens up to its "*/". Returns
// 1 (also when token opens none), or -1 when the file ends in the comment.
int CommentFunction(const char* token, FILE* stream);
// Reads tokens, passing over comments, up to the keyword of `code`.
// Returns 1 with the stream just after it, or -1 when the file (or an
// unclosed comment) ends first.
int ScanForKeyCode(int code, FILE* stream);
// Skips to the next "(" and reads the text up to ")" into buffer
// (DECL_TEXT_MAX + 1 characters; a longer text is cut and the rest up to
// ")" dropped). Returns 1, or -1 when the file ends first (a 0xFF byte
// counts as its end), buffer then holding what was read.
int RetrieveArgument(char* buffer, FILE* stream);

// The engines, called with the stream just after the declaration's object
// name. A single resource ("-2") is placed unless its identity is already
// in the chain; a resource for which no RID can be given is left out.
// Returns 1, or -1 when the declaration cannot be read (logged) or memory
// runs out.
int Type1ResourceLinkLogic(FILE* decl, FILE* aScratchPad, FILE* rScratchPad, Clasp* clasp, const char* object,
                           const char* scratchPadPath);
// The family engines place the family declaration ("-1") and, when a
// discovery is given, one instance per process or disk found.
// Returns 1 (also when the family is already in the chain, which then
// discovers nothing, or when none is found); -1 (severe) when the
// declaration cannot be read (logged), memory for it runs out or the count
// of instances fails (logged); -2 (not severe, logged) when the listing of
// the instances fails or finds no memory.
int ProcessLinkLogicEngine(FILE* decl, FILE* aScratchPad, FILE* rScratchPad, Clasp* clasp,
                           const char* scratchPadPath, const FamilyDiscovery* discovery);
int DiskLinkLogicEngine(FILE* decl, FILE* aScratchPad, FILE* rScratchPad, Clasp* clasp, const char* scratchPadPath,
                        const FamilyDiscovery* discovery);

#endif
