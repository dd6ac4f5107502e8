// The agent's two records: the one Clasp of a run and one Link per watched
// resource, hung in a doubly linked chain sorted by RID.
#ifndef VATIX_RESOURCES_RECORDS_H
#define VATIX_RESOURCES_RECORDS_H

#include <stdint.h>

// Size of every fixed text field of a Link (127 characters and a NUL).
#define LINK_TEXT_SIZE 128
// Size of the unit of a Link's raw figures ("bytes", "handles", ...).
#define LINK_RAW_UNIT_SIZE 16

struct Link;

// The rules by which a pending exhaustion notification raises its event
// (the `event_rule` setting): halfway, once the newest sample has covered
// half the distance from the onset to the limit; sustained, once the
// predicted crossing has held inside the horizon for a span.
#define EVENT_RULE_HALFWAY 0
#define EVENT_RULE_SUSTAINED 1

// How the work of a cycle is done (the `profile` setting): spec, every
// capture and culprit scan as the agent always made them; lean, one df and
// one df -i per cycle shared by every disk, and culprit scans only while a
// notification needs them. Both compute the same samples and decisions.
#define PROFILE_SPEC 0
#define PROFILE_LEAN 1

// The values of the configuration file's [settings] section. All zero is
// every setting at its default, so a Clasp from calloc holds the defaults.
struct ConfigSettings {
    int32_t EventRule;  // EVENT_RULE_HALFWAY or EVENT_RULE_SUSTAINED
    int32_t LogLevel;   // DEBUG_LOG_FULL or DEBUG_LOG_CYCLE (base/DEBUGMSG.h)
    int32_t Profile;    // PROFILE_SPEC or PROFILE_LEAN
};

// Which limit a predicted crossing reaches, and so which limit a pending
// notification is for.
#define CROSSING_NONE 0
#define CROSSING_LOWER 1
#define CROSSING_UPPER 2

struct Clasp {
    Link* pFirstLink;          // head of the chain (lowest RID), null when empty
    Link* pLastLink;           // tail of the chain (highest RID), null when empty
    char* DataHomeDirectory;   // owned; prefix of archive, trend files, culprit reports
    char* HardDriveArchive;    // owned; archive path
    char* ScratchPad;          // owned; scratch-pad path
    char* AnalysisLog;         // owned; kept, not used
    char* ResourceText;        // owned; declaration file path
    char* IniFile;             // owned; configuration file path
    int32_t MaximumRIDValue;   // highest RID handed out so far
    int32_t msecpersample;     // sampling interval in ms; -1 = automatic
    int32_t MinForecastHours;  // near edge of the alert window
    int32_t MaxForecastHours;  // far edge of the alert window
    ConfigSettings Settings;   // the [settings] section; defaults when absent
};

struct Link {
    int32_t ResourceType;                 // 1 single resource, 2 family member
    char Descriptor0[LINK_TEXT_SIZE];     // object name
    char Descriptor1[LINK_TEXT_SIZE];     // instance name
    char Descriptor2[LINK_TEXT_SIZE];     // counter name
    char Descriptor3[LINK_TEXT_SIZE];     // "-1" family, "-2" single/disk, or a pid
    char NameIs[LINK_TEXT_SIZE];          // display name
    int32_t DataStatus;                   // archived after the RID; always 0
    unsigned char DataArray[16];          // current sample: a double in the first 8 bytes
    int32_t RID;
    double WindowSize;                    // hours; negative = automatic
    int32_t AnalyticalMethod;             // 0 = not predicted
    double UpperLimitAbs;
    double UpperLimitCalc;
    double LowerLimitAbs;
    double LowerLimitCalc;
    int32_t IntentToNotify;
    float NotificationLevel;
    int32_t HysteresisCount;
    int32_t NotificationSide;             // CROSSING_LOWER or CROSSING_UPPER: the limit a pending
                                          // notification is for, set at its onset; CROSSING_NONE when idle
    int32_t HoldSince;                    // sustained rule: time stamp from which the crossing has held,
    int32_t HoldCycles;                   // the cycles since then that predicted it,
    double HoldCrossing;                  // and the crossing (time stamp, seconds) predicted then
    char CulpritMarker[LINK_TEXT_SIZE];
    uint32_t SampleCount;
    uint32_t RingIndex;
    uint32_t BufferLength;
    double* pSampleValues;                // owned, BufferLength doubles
    double* pSampleTimes;                 // owned, BufferLength doubles
    Link* pPrevLink;
    Link* pNextLink;
    Clasp* pClasp;
    int32_t RIDUnrecorded;                // 1 while the scratch-pad record could not be written
    int32_t SampleRead;                   // 1 once a counter has given a reading; until then the
                                          // resource is neither archived nor buffered
    int32_t RawKnown;                     // 1 once a reading gave the figures behind the percentage:
    double RawValue;                      // the amount in use and the amount it is a share of
    double RawLimit;                      // (after a configured UpperLimitAbs), in RawUnit
    char RawUnit[LINK_RAW_UNIT_SIZE];
};

// The current sample lives in the first 8 bytes of DataArray. These two
// accessors copy through memcpy so the byte array is never type-punned.
double getLinkSample(const Link* link);
void setLinkSample(Link* link, double value);
// Records the figures behind the newest percentage: value of limit, in unit
// (copied with a bound).
void setLinkRaw(Link* link, double value, double limit, const char* unit);

#endif
