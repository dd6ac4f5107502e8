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

// Makes a new unchained copy of source's identity, RID, current sample
// (and whether it was ever read), limits and settings, with an empty ring of as many slots as WindowSize
// hours hold at the running Clasp's msecpersample (no slots when the window
// is negative, no Clasp runs, its interval is not positive or the count
// passes 32 bits).
// Returns 1 with *out the copy (the caller's to free with
// DeleteType2Resource), or -1 (*out unchanged) when memory runs out.
int CreateAndCopyType2Resource(Link** out, const Link* source);
// Inserts a copy of source into its Clasp's chain at the place of its RID.
// Returns 1, or -1 when nothing was inserted: source or its Clasp is null,
// its ResourceType is neither 1 nor 2, a Link with the same RID is already
// in the chain, or memory runs out (logged).
int CreateLinkInChainAndCopyData(const Link* source);
// Frees an unchained Link and its two rings. Returns 1 (also for null).
int DeleteType2Resource(Link* link);
// Takes every Link off the chain from the tail (each under chainLock) and
// frees it.
void ScanUpChainDeletingAllLinks(Clasp* clasp);
// Returns 2 when a Link of the probe's Clasp's chain has the probe's
// identity (as CompareLinks), -2 when none has, or the probe or its Clasp is
// null.
int CheckForDuplicateLinkInChain(const Link* probe);
// Returns 2 when a and b are one resource: the same ResourceType, 1 or 2,
// and the same Descriptor0 to Descriptor3; -2 otherwise.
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
// The cycle log names each resource once, by its RID, when it is first
// sampled ("RID 5 is LogicalDisk /dev/vda / PercentFreeSpaceUsed"); its
// lines of each cycle carry the RID only. Nothing in the full log.
void LogLinkIdentity(const Link* link);
void PrintClasp(const Clasp* clasp);
void ScanUpChain(const Clasp* clasp);
void ScanDownChain(const Clasp* clasp);

#endif
