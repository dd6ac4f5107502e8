// The resource declaration file: keyword scanner and the three engines that
// turn declarations into Links.
#ifndef VATIX_RESOURCES_DECLARATIONS_H
#define VATIX_RESOURCES_DECLARATIONS_H

#include <stdio.h>

#include "resources/records.h"

// 1 (the agent): the "Process" and "LogicalDisk" declarations also look for
// their instances on this machine. 0: only their templates are placed, for
// readers of a recorded run whose instances come from its scratch-pad.
extern int declarationDiscovery;

int validateResourceText(Clasp* clasp, char* buffer);
int ResourceDeclarationPiston(const char* token);
int CommentFunction(const char* token, FILE* stream);
int ScanForKeyCode(int code, FILE* stream);
int RetrieveArgument(char* buffer, FILE* stream);

int Type1ResourceLinkLogic(FILE* decl, FILE* aScratchPad, FILE* rScratchPad, Clasp* clasp, const char* object,
                           const char* scratchPadPath);
int ProcessLinkLogicEngine(FILE* decl, FILE* aScratchPad, FILE* rScratchPad, Clasp* clasp,
                           const char* scratchPadPath);
int DiskLinkLogicEngine(FILE* decl, FILE* aScratchPad, FILE* rScratchPad, Clasp* clasp, const char* scratchPadPath);

#endif
