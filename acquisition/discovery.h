// Discovery of the instances of a family (a kind with a KindFamily:
// resources/kinds.h) on this machine, for the start-up's family
// declarations and for every cycle.
#ifndef VATIX_ACQUISITION_DISCOVERY_H
#define VATIX_ACQUISITION_DISCOVERY_H

#include "acquisition/LX_DAQ_Subs.h"
#include "resources/declarations.h"
#include "resources/records.h"

// Lists the instances of the family with its kind's lister (processes by
// the family's Descriptor0 and Descriptor1, disks from a df capture), gives
// `work` the identity of each in turn (the kind's identify: a process's
// Descriptor3 its process identifier; a disk's Descriptor3 "-2" and
// Descriptor1 its identity) and calls place(work, context) for every one the chain does not
// hold yet, in the order listed. `work` may be the family Link itself; a
// null `work` stands for a copy of the family (CreateAndCopyType2Resource)
// made once there are instances and deleted afterwards. A family of any
// other object has no instances.
// Returns 1 when every instance was offered (also when there is none), -1
// when their number could not be had, -2 when their list could not be had
// (*listResult then holds the lister's negative result), -3 when there was
// no memory for the list or the copy.
// The disks are listed with the df captures of `disks`.
int DiscoverFamilyInstances(DiskRun* disks, const Link* family, Link* work, void (*place)(Link* work, void* context),
                            void* context, int* listResult);

// The discovery above for the declaration reader, listing disks with the
// df captures of `disks`.
FamilyDiscovery familyDiscoveryOf(DiskRun* disks);

#endif
