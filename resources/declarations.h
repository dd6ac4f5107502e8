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
// was no memory for the list. The agent passes DiscoverFamilyInstances of
// the acquisition layer; resources does not depend on it.
typedef int (*FamilyDiscovery)(const Link* family, Link* work, void (*place)(Link* work, void* context),
                               void* context, int* listResult);

// Reads the declaration file into the chain. Returns 1 when the list was
// read, -1 on a failure that ends the start-up (logged). With a null
// discovery only the family declarations of "Process" and "LogicalDisk" are
// placed, for readers of a recorded run whose instances come from its
// scratch-pad.
int validateResourceText(Clasp* clasp, char* buffer, FamilyDiscovery discovery = nullptr);
// The keyword's code (1 to 17, in the order of the keyword table), 0 for
// any other text.
int ResourceDeclarationPiston(const char* token);
// 1 when the token opens no comment or its comment was passed over up to
// its "*/"; -1 when the file ended inside the comment.
int CommentFunction(const char* token, FILE* stream);
// 1 when the keyword of the code was found (the stream then stands right
// after it), -1 at the end of the file or inside a comment never closed.
int ScanForKeyCode(int code, FILE* stream);
// 1 with the text between the next "(" and its ")" in buffer (cut to
// DECL_TEXT_MAX characters), -1 when the file, or a byte 255, comes before
// either.
int RetrieveArgument(char* buffer, FILE* stream);

// The declaration engines; each reads the rest of one declaration. 1 done
// (also when the resource was in the chain already), -1 a parse failure
// (logged) or, for the families, a failed count of their instances; -2 (the
// families) their list could not be had, which does not end the start-up.
int Type1ResourceLinkLogic(FILE* decl, FILE* aScratchPad, FILE* rScratchPad, Clasp* clasp, const char* object,
                           const char* scratchPadPath);
int ProcessLinkLogicEngine(FILE* decl, FILE* aScratchPad, FILE* rScratchPad, Clasp* clasp,
                           const char* scratchPadPath, FamilyDiscovery discovery);
int DiskLinkLogicEngine(FILE* decl, FILE* aScratchPad, FILE* rScratchPad, Clasp* clasp, const char* scratchPadPath,
                        FamilyDiscovery discovery);

#endif
