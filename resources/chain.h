// Operations on the chain of Links hanging from the Clasp.
//
// Thread safety: the chain changes only on the agent thread. Trend viewer
// threads read it (the descriptor list, the data home directory) while the
// agent inserts, retires and finally frees Links. Every change of the chain's
// shape, and the release of the Clasp at shutdown, happens under chainLock();
// readers on other threads take the same lock and copy what they need before
// releasing it. chainLock is innermost: no other lock is taken and no JNI
// call is made while it is held. The agent thread reads the chain without
// the lock, since it is the only writer.
#ifndef VATIX_RESOURCES_CHAIN_H
#define VATIX_RESOURCES_CHAIN_H

#include "resources/records.h"

extern Clasp* pResourceClasp;  // the one Clasp of a run; null outside it

void chainLock();
void chainUnlock();

int CreateAndCopyType2Resource(Link** out, const Link* source);
int CreateLinkInChainAndCopyData(const Link* source);
int DeleteType2Resource(Link* link);
void ScanUpChainDeletingAllLinks(Clasp* clasp);
int CheckForDuplicateLinkInChain(const Link* probe);
int CompareLinks(const Link* a, const Link* b);

// Unlinks `link` from its Clasp's chain (under chainLock) without freeing it.
void UnlinkFromChain(Link* link);

// Publishes or withdraws the run's Clasp (under chainLock). Withdrawing
// frees nothing: call ReleaseClasp afterwards.
void publishClasp(Clasp* clasp);
// Frees the Clasp's texts and the Clasp itself (not its Links).
void ReleaseClasp(Clasp* clasp);

// Raw accessors; the pointers they return are only safe on the agent thread
// or while chainLock is held.
Link* getFirstLink();
char* getHomeDirectory();

// For other threads: copies DataHomeDirectory into out (bounded) under the
// lock. Returns 1 when the Clasp has a first Link, 0 otherwise (out empty).
int copyHomeDirectory(char* out, unsigned long size);

void PrintLink(const Link* link);
void PrintClasp(const Clasp* clasp);
void ScanUpChain(const Clasp* clasp);
void ScanDownChain(const Clasp* clasp);

#endif
