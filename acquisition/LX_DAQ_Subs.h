// Counters and enumeration of the acquisition layer: /proc and df.
#ifndef VATIX_ACQUISITION_LX_DAQ_SUBS_H
#define VATIX_ACQUISITION_LX_DAQ_SUBS_H

#include "resources/records.h"

#define NO_SAMPLE_THIS_CYCLE 155
#define DISK_ENTRY_SIZE 512
#define DISK_CAPTURE_PATH "../tempdata/VorelDisks.txt"

int ReadRawData(Link* link);
int RefreshRawData(int pass);
int GetNumberOfPIDsPerProcess(const char* object, const char* instance);
int RetrievePIDsGivenProcess(const char* object, const char* instance, int count, int* pids);
int GetNumberOfdisks();
int Retrievedisks(int n, char* entries);
int driveExists(const char* instance);

#endif
