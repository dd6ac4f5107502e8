// vatixreplay: what the agent would have decided, cycle after cycle, on a
// recorded history.
//
//   vatixreplay [options] --config FILE ARCHIVE
//   vatixreplay [options] --series FILE|-
//
// Every input line is one cycle. Its samples are pushed into rings sized as
// the agent sizes them (AutoSizeWindows, SanityCheckChain,
// allocatecircularbuffers on the configuration's figures or the what-if
// options), and the agent's prediction pass (predictor) runs over them.
// The pass's side effects go to recording sinks: no culprit diagnosis, no
// trend file, no event to a host; the debug log goes to --log FILE or
// nowhere. The event rule is the configuration's `event_rule` setting, or
// that of --event-rule NAME. The configuration, declaration file and scratch-pad are read
// with the agent's own readers; the declaration reader appends new
// identities to a scratch-pad, so it is given a temporary copy, and it
// places the family templates (processes, file systems) without looking for
// instances on this machine: the instances are those of the recorded run,
// found in its scratch-pad when the archive names their RIDs.
#include "tools/replay.h"

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/DEBUGMSG.h"
#include "agent/Vatixagent.h"
#include "agent/settings.h"
#include "base/fields.h"
#include "base/gnuplotText.h"
#include "bridge/events.h"
#include "prediction/predict_exhaustion.h"
#include "prediction/predictionSinks.h"
#include "prediction/predictor.h"
#include "resources/chain.h"
#include "resources/declarations.h"
#include "resources/kinds.h"
#include "resources/scratchpad.h"
#include "resources/windows.h"
#include "tools/lines.h"

namespace {

// The strings point into argv and are not copied. The Given flags tell a chosen value from a
// default: on a configuration only chosen figures replace its own, while setUpSeries also uses the
// defaults of method, minHours and maxHours.
struct Options {
    const char* config = nullptr;
    const char* archive = nullptr;
    const char* series = nullptr;
    const char* resource = nullptr;
    const char* instance = nullptr;
    const char* png = nullptr;
    const char* log = nullptr;
    long method = 1;
    bool methodGiven = false;
    long msec = 0;
    bool msecGiven = false;
    double windowHours = 0.0;
    bool windowGiven = false;
    long minHours = 1, maxHours = 24;  // the sample configuration's horizon
    bool minGiven = false, maxGiven = false;
    const char* eventRule = nullptr;  // --event-rule: overrides the configuration's setting
};

// What the replay keeps for one resource besides its Link.
struct Track {
    // Not owned: the Link belongs to the clasp's chain, and trackOf finds a track by this address.
    Link* link;
    long cycles = 0, onsets = 0, events = 0, clears = 0, tolerances = 0;
    std::string firstEvent, reached;
    // firstEventTte is the remaining time in seconds that the first event announced;
    // writeSummaries holds it against reachedTime - firstEventTime.
    double firstEventTime = 0.0, reachedTime = 0.0, firstEventTte = 0.0;
    bool hasEvent = false, hasReached = false;
    bool present = false;  // had a sample in the previous line
    // for --png
    std::vector<double> times, values, tteTimes, ttes;
    // Filled only while keepTimeline is set, because these lists grow with the length of the
    // input.
    std::vector<double> onsetTimes, eventTimes, clearTimes;
};

// The state shared by the input loop, the sinks and the summaries. The input loop sets the time,
// runCycle pushes samples and starts the pass, and the sinks, called from within the pass, write
// lines to out and add to the current track.
struct Replay {
    FILE* out = nullptr;
    FILE* err = nullptr;
    Clasp* clasp = nullptr;
    PredictionRun prediction{};  // the passes' state, with the recording sinks
    std::vector<Track> tracks;
    std::vector<Link> records;  // the scratch-pad's records
    // Points into tracks, where a push_back may move the elements. Tracks are added only between
    // passes, and runCycle resets this pointer before and after each pass.
    Track* current = nullptr;   // the resource the pass is predicting
    int intentBefore = 0;
    // Points into a string of replayInput that the next line overwrites, so what must outlast the
    // cycle (firstEvent, reached) is copied into the track.
    const char* time = "";      // the cycle's time as written in the input
    double timeValue = 0.0;
    // Set when a line cannot be written. The sinks still return 1, so the pass runs to its end,
    // and replayInput stops after that cycle.
    bool outputFailed = false;
    bool keepTimeline = false;  // for --png
};

// The sinks get no Replay among their arguments and reach it here; run sets the pointer just
// before the input is read and clears it afterwards.
Replay* pReplay = nullptr;  // the replay whose sinks are installed

void usage(FILE* out) {
    fprintf(out,
            "usage: vatixreplay [options] --config FILE ARCHIVE\n"
            "       vatixreplay [options] --series FILE|-\n"
            "options: --resource NAME --instance TEXT --method N --msec N --window-hours H\n"
            "         --min-hours H --max-hours H --event-rule halfway|sustained --png FILE --log FILE\n");
}

// A text for one output field: every blank becomes "_".
std::string field(const char* text) {
    // An empty or null text becomes "-", so that a line keeps its number of columns for a reader
    // that splits at blanks.
    std::string s = text != nullptr && text[0] != '\0' ? text : "-";
    for (char& c : s)
        if (c == ' ' || c == '\t') c = '_';
    return s;
}

// Halves round away from zero: 89.5 gives 90 and -89.5 gives -90.
long long wholeSeconds(double seconds) { return (long long)llround(seconds); }

// Gives null for a Link that takes no part in the replay. The pointer holds only until the next
// addTrack.
Track* trackOf(Replay* r, const Link* link) {
    for (Track& t : r->tracks)
        if (t.link == link) return &t;
    return nullptr;
}

// ---- the recording sinks ------------------------------------------------

// Called first for every resource of the pass: marks it as the current one.
int recordDiagnose(DiagnoseRun*, Link* link, char**) {
    Replay* r = pReplay;
    r->current = trackOf(r, link);
    // The state before this cycle's decision; recordTrend compares it with the state after it to
    // find onsets and clears.
    r->intentBefore = link->IntentToNotify;
    return 1;
}

int recordTolerance(const char*, const char*, double level) {
    Replay* r = pReplay;
    Track* t = r->current;
    // Without a track the resource is not part of the replay and leaves no output.
    if (t == nullptr) return 1;
    t->tolerances++;
    if (fprintf(r->out, "tolerance %s %s %s limit=%.2f\n", r->time, field(t->link->NameIs).c_str(),
                field(t->link->Descriptor1).c_str(), level) < 0)
        r->outputFailed = true;
    return 1;
}

// A host that takes every event.
int recordEvent(const char*, double seconds, const char*, const char*, const char*) {
    Replay* r = pReplay;
    Track* t = r->current;
    if (t == nullptr) return 1;
    t->events++;
    // Only the first event enters the summary's lead and error; later ones are counted and
    // printed.
    if (!t->hasEvent) {
        t->hasEvent = true;
        t->firstEvent = r->time;
        t->firstEventTime = r->timeValue;
        t->firstEventTte = seconds;
    }
    if (r->keepTimeline) t->eventTimes.push_back(r->timeValue);
    if (fprintf(r->out, "event %s %s %s tte=%lld\n", r->time, field(t->link->NameIs).c_str(),
                field(t->link->Descriptor1).c_str(), wholeSeconds(seconds)) < 0)
        r->outputFailed = true;
    return 1;
}

// The last call of a resource's decision when a model was selected: the
// notification state is settled, so onsets and clears show here.
int recordTrend(TrendFilesRun*, const Link* link, float, float, double hours, const char* model, int, const float*, float*, int,
                const float*, const float*, int32_t) {
    Replay* r = pReplay;
    Track* t = r->current;
    // Counts nothing unless this Link is the one that recordDiagnose announced, since intentBefore
    // belongs to that Link alone.
    if (t == nullptr || t->link != link) return 1;
    // Only a positive time to exhaustion becomes a point of the plot. It is kept in seconds here,
    // and drawTimeline turns it back into hours.
    if (hours > 0 && r->keepTimeline) {
        t->tteTimes.push_back(r->timeValue);
        t->ttes.push_back(hours * 3600.0);
    }
    int rc = 0;
    // Only a change of state is reported. A resource whose IntentToNotify goes 0, 1, 1, 1, 0 over
    // five cycles gives one onset line at the second and one clear line at the fifth.
    if (r->intentBefore == 0 && link->IntentToNotify == 1) {
        t->onsets++;
        if (r->keepTimeline) t->onsetTimes.push_back(r->timeValue);
        rc = fprintf(r->out, "onset %s %s %s level=%.2f tte=%lld model=%s\n", r->time, field(link->NameIs).c_str(),
                     field(link->Descriptor1).c_str(), (double)link->NotificationLevel, wholeSeconds(hours * 3600.0),
                     model != nullptr ? model : "");
    } else if (r->intentBefore == 1 && link->IntentToNotify == 0) {
        t->clears++;
        if (r->keepTimeline) t->clearTimes.push_back(r->timeValue);
        rc = fprintf(r->out, "clear %s %s %s\n", r->time, field(link->NameIs).c_str(),
                     field(link->Descriptor1).c_str());
    }
    if (rc < 0) r->outputFailed = true;
    return 1;
}

const PredictionSinks kRecordingSinks = {recordDiagnose, recordTolerance, recordEvent, recordTrend, nullptr, nullptr};

// The debug log of the replay: to a file of the user's choice or nowhere,
// never to the agent's log. The stream has no position, so the log is
// never rotated (which would move the agent's own log file).
ssize_t logWrite(void* cookie, const char* data, size_t size) {
    // With a null cookie the bytes are dropped but reported as written, so the stream never enters
    // an error state for want of a file.
    if (cookie != nullptr && fwrite(data, 1, size, static_cast<FILE*>(cookie)) != size) return -1;
    return (ssize_t)size;
}

// Reached through the fclose of fLog in vatixreplay, which thereby closes the --log file too.
int logClose(void* cookie) { return cookie != nullptr ? fclose(static_cast<FILE*>(cookie)) : 0; }

// ---- options --------------------------------------------------------------

bool wholeNumber(const char* text, long low, long high, long* value) {
    // The whole text must be a number in range: "12x", "" and a value too large for a long are
    // refused, and *value is then left as it was. errno is cleared first because strtol does not
    // reset it on success.
    char* end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || v < low || v > high) return false;
    *value = v;
    return true;
}

bool realNumber(const char* text, double* value) {
    // "inf" and "nan" are numbers to strtod, so isfinite has to refuse them; "1e999" already fails
    // by ERANGE.
    char* end = nullptr;
    errno = 0;
    double v = strtod(text, &end);
    if (end == text || *end != '\0' || errno == ERANGE || !isfinite(v)) return false;
    *value = v;
    return true;
}

// Returns the exit status, so that a caller can report and leave in one statement.
int badOption(Replay* r, const char* name, const char* value, const char* what) {
    fprintf(r->err, "vatixreplay: %s: \"%s\" %s\n", name, value, what);
    return REPLAY_EXIT_BAD_INPUT;
}

// Returns 0 to go on, -1 after --help (which run turns into exit status 0), or the exit status of
// a usage error. Only form and range are checked here; files are opened later.
int parseOptions(Replay* r, int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) {
            usage(r->out);
            return -1;
        }
        // A lone "-" is an operand, not an option: it names standard input as the archive.
        if (arg[0] != '-' || strcmp(arg, "-") == 0) {
            if (o->archive != nullptr) {
                fprintf(r->err, "vatixreplay: more than one archive: %s\n", arg);
                return REPLAY_EXIT_BAD_INPUT;
            }
            o->archive = arg;
            continue;
        }
        static const char* const kValued[] = {"--config", "--series", "--resource", "--instance", "--method",
                                              "--msec", "--window-hours", "--min-hours", "--max-hours", "--png",
                                              "--log", "--event-rule"};
        const char* name = nullptr;
        const char* value = nullptr;
        for (const char* v : kValued) {
            size_t n = strlen(v);
            if (strncmp(arg, v, n) != 0) continue;
            // Both "--msec=500" and "--msec 500" are taken. A longer word such as "--msecs" shares
            // the prefix but is followed by neither "=" nor its end, so it matches nothing and is
            // reported as unknown.
            if (arg[n] == '=') {
                name = v;
                value = arg + n + 1;
            } else if (arg[n] == '\0') {
                name = v;
                if (i + 1 >= argc) {
                    fprintf(r->err, "vatixreplay: %s needs a value\n", v);
                    return REPLAY_EXIT_BAD_INPUT;
                }
                // Takes the next word whatever it looks like, which lets "--window-hours -1" pass
                // a negative number.
                value = argv[++i];
            }
            if (name != nullptr) break;
        }
        if (name == nullptr) {
            fprintf(r->err, "vatixreplay: unknown option %s\n", arg);
            usage(r->err);
            return REPLAY_EXIT_BAD_INPUT;
        }
        if (strcmp(name, "--config") == 0) {
            o->config = value;
        } else if (strcmp(name, "--series") == 0) {
            o->series = value;
        } else if (strcmp(name, "--resource") == 0) {
            // A text this long would not fit a Link's field with its NUL, so it could match no
            // resource.
            if (strlen(value) >= LINK_TEXT_SIZE || value[0] == '\0')
                return badOption(r, name, value, "is not a name of 1 to 127 characters");
            o->resource = value;
        } else if (strcmp(name, "--instance") == 0) {
            if (strlen(value) >= LINK_TEXT_SIZE || value[0] == '\0')
                return badOption(r, name, value, "is not an instance of 1 to 127 characters");
            o->instance = value;
        } else if (strcmp(name, "--png") == 0) {
            o->png = value;
        } else if (strcmp(name, "--log") == 0) {
            o->log = value;
        } else if (strcmp(name, "--event-rule") == 0) {
            // The rule is tried on a throwaway settings object, so a wrong name is reported before
            // any file is read; run applies it to the clasp later.
            ConfigSettings check = {};
            if (applySetting(&check, "event_rule", value) != 1) {
                fprintf(r->err, "vatixreplay: --event-rule: \"%s\" is not a rule (one of %s)\n", value,
                        settingWords("event_rule"));
                return REPLAY_EXIT_BAD_INPUT;
            }
            o->eventRule = value;
        } else if (strcmp(name, "--method") == 0) {
            if (!wholeNumber(value, INT_MIN, INT_MAX, &o->method))
                return badOption(r, name, value, "is not an AnalyticalMethod (a whole number)");
            o->methodGiven = true;
        } else if (strcmp(name, "--msec") == 0) {
            // -1 is the automatic interval, as in the configuration.
            if (!wholeNumber(value, -1, INT_MAX, &o->msec) || o->msec == 0)
                return badOption(r, name, value, "is out of range (milliseconds from 1 to 2147483647, or -1)");
            o->msecGiven = true;
        } else if (strcmp(name, "--window-hours") == 0) {
            // A negative window is the automatic one, as "-1." in the declaration.
            if (!realNumber(value, &o->windowHours) || o->windowHours == 0.0 || o->windowHours > 1e6)
                return badOption(r, name, value, "is out of range (hours above 0 up to 1000000, or -1)");
            // Every negative window becomes the same marker: -3 has the same effect as -1.
            if (o->windowHours < 0) o->windowHours = -1.0;
            o->windowGiven = true;
        } else if (strcmp(name, "--min-hours") == 0) {
            // The bound keeps the hours, taken as seconds, within 32 bits: 596523 * 3600 =
            // 2147482800, while one hour more would exceed 2147483647.
            if (!wholeNumber(value, 0, INT_MAX / 3600, &o->minHours))
                return badOption(r, name, value, "is out of range (whole hours from 0 to 596523)");
            o->minGiven = true;
        } else {
            if (!wholeNumber(value, 0, INT_MAX / 3600, &o->maxHours))
                return badOption(r, name, value, "is out of range (whole hours from 0 to 596523)");
            o->maxGiven = true;
        }
    }
    // The two sides are equal when both inputs are given or neither is, and both cases are
    // refused.
    if ((o->series != nullptr) == (o->archive != nullptr)) {
        fprintf(r->err, "vatixreplay: give either an ARCHIVE or --series FILE\n");
        usage(r->err);
        return REPLAY_EXIT_BAD_INPUT;
    }
    if (o->archive != nullptr && o->config == nullptr) {
        fprintf(r->err, "vatixreplay: an ARCHIVE needs --config FILE (the agent's configuration)\n");
        return REPLAY_EXIT_BAD_INPUT;
    }
    // For a series --instance may stand alone, since there it only labels the one resource.
    if (o->instance != nullptr && o->resource == nullptr && o->archive != nullptr) {
        fprintf(r->err, "vatixreplay: --instance needs --resource\n");
        return REPLAY_EXIT_BAD_INPUT;
    }
    return 0;
}

// ---- resources --------------------------------------------------------

int keepRecord(const Link* record, void* context) {
    // Keeps a copy, as linkOfRid consults the records long after the scratch-pad has been closed.
    static_cast<std::vector<Link>*>(context)->push_back(*record);
    return 1;
}

// A template stands for a whole family and has no samples of its own. It gets no track and never
// answers to a RID; linkOfRid makes instances from it.
bool isTemplate(const Link* link) { return link->ResourceType == 2 && strcmp(link->Descriptor3, "-1") == 0; }

// The comparison is exact, case included; an option that was not given matches everything.
bool selected(const Options& o, const Link* link) {
    if (o.resource != nullptr && strcmp(link->NameIs, o.resource) != 0) return false;
    if (o.instance != nullptr && strcmp(link->Descriptor1, o.instance) != 0) return false;
    return true;
}

// Whether a Link takes part in the replay; the others are left out of the
// pass, as the agent leaves out resources with AnalyticalMethod 0.
void settle(const Options& o, Link* link) {
    // Templates keep their method even when they do not match the selection, because whether an
    // instance takes part can be told only once its Descriptor1 is known. linkOfRid calls settle
    // again for each instance it makes.
    if (isTemplate(link)) return;
    if (!selected(o, link))
        link->AnalyticalMethod = 0;
    else if (o.methodGiven)
        link->AnalyticalMethod = (int32_t)o.method;
}

// Copies a file into a new temporary file; returns its path or "".
std::string temporaryCopy(const char* path) {
    // The caller removes the file. An empty return value means that nothing was left behind.
    const char* dir = getenv("TMPDIR");
    std::string name = std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/vatixreplay.XXXXXX";
    // mkstemp replaces the six X in place, so it needs a writable, NUL-terminated buffer rather
    // than the string itself.
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    int fd = mkstemp(buffer.data());
    if (fd < 0) return "";
    FILE* to = fdopen(fd, "w");
    if (to == nullptr) {
        close(fd);
        unlink(buffer.data());
        return "";
    }
    // A scratch-pad that is not set or cannot be opened is no error: the copy is then an empty
    // file, and the declaration reader starts from there.
    FILE* from = path != nullptr ? fopen(path, "r") : nullptr;
    bool ok = true;
    if (from != nullptr) {
        char chunk[8192];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, from)) > 0)
            if (fwrite(chunk, 1, n, to) != n) ok = false;
        fclose(from);
    }
    // Buffered bytes may reach the disk only now, so a full disk can show here for the first time.
    if (fclose(to) != 0) ok = false;
    if (!ok) {
        unlink(buffer.data());
        return "";
    }
    return buffer.data();
}

// Allocated with malloc because setUpFromConfiguration gives the result to free. Null means that
// memory ran out.
char* copyOf(const char* text) {
    char* copy = static_cast<char*>(malloc(strlen(text) + 1));
    if (copy != nullptr) strcpy(copy, text);
    return copy;
}

// The agent's start-up up to its buffers, on the configuration.
int setUpFromConfiguration(Replay* r, const Options& o) {
    // Fills the clasp in the agent's order: configuration first, since it names the scratch-pad
    // and the declaration file, then the scratch-pad's records, then the declarations, which build
    // the chain. Whatever was allocated by the time of a failure stays with the clasp, which
    // vatixreplay releases.
    FILE* config = fopen(o.config, "r");
    if (config == nullptr) {
        fprintf(r->err, "vatixreplay: --config: cannot open %s: %s\n", o.config, strerror(errno));
        return REPLAY_EXIT_BAD_INPUT;
    }
    char token[CONFIG_TOKEN_SIZE];
    ConfigNumbers numbers = {};
    const char* eventMessage = nullptr;
    int rc = readConfiguration(config, r->clasp, o.config, token, &numbers, &eventMessage, 0);
    fclose(config);
    if (rc != 1) {
        fprintf(r->err, "vatixreplay: --config: %s is not a configuration the agent starts with (%s)\n", o.config,
                eventMessage != nullptr ? eventMessage : "it ends early");
        return REPLAY_EXIT_BAD_INPUT;
    }
    // Read from the real scratch-pad and before the declarations. If it cannot be opened, records
    // stays empty and only RIDs of the declared chain can be found.
    FILE* pad = r->clasp->ScratchPad != nullptr ? fopen(r->clasp->ScratchPad, "r") : nullptr;
    if (pad != nullptr) {
        ListScratchPadRecords(pad, keepRecord, &r->records);
        fclose(pad);
    }
    // The declaration reader records identities it has not seen in the
    // scratch-pad: it works on a copy, which goes once it has been read.
    std::string copy = temporaryCopy(r->clasp->ScratchPad);
    if (copy.empty()) {
        fprintf(r->err, "vatixreplay: cannot make a temporary copy of the scratch-pad %s\n",
                r->clasp->ScratchPad ? r->clasp->ScratchPad : "");
        return REPLAY_EXIT_BAD_INPUT;
    }
    // The clasp names the copy only while the declarations are read. The path is put back on
    // success and failure alike, so later code and messages see the configured one.
    char* original = r->clasp->ScratchPad;
    r->clasp->ScratchPad = copyOf(copy.c_str());
    // No discovery: the recorded run's instances come from its scratch-pad.
    rc = r->clasp->ScratchPad != nullptr ? validateResourceText(r->clasp, token, nullptr) : -1;
    unlink(copy.c_str());
    free(r->clasp->ScratchPad);
    r->clasp->ScratchPad = original;
    if (rc != 1) {
        fprintf(r->err, "vatixreplay: the declaration file %s cannot be read (see --log)\n",
                r->clasp->ResourceText ? r->clasp->ResourceText : "");
        return REPLAY_EXIT_BAD_INPUT;
    }
    return 0;
}

// One declared resource for a series.
int setUpSeries(Replay* r, const Options& o) {
    static char empty[] = "";
    r->clasp->DataHomeDirectory = copyOf(empty);
    r->clasp->msecpersample = -1;
    r->clasp->MinForecastHours = (int32_t)o.minHours;
    r->clasp->MaxForecastHours = (int32_t)o.maxHours;
    // calloc leaves every field that is not set below at zero, among them the sample count and the
    // notification state.
    Link* link = static_cast<Link*>(calloc(1, sizeof(Link)));
    if (link == nullptr || r->clasp->DataHomeDirectory == nullptr) {
        free(link);
        fprintf(r->err, "vatixreplay: out of memory\n");
        return REPLAY_EXIT_OUTPUT;
    }
    // Type 1 keeps isTemplate false, so the Link gets a track and takes part in the pass.
    link->ResourceType = 1;
    copyField(link->Descriptor0, o.resource ? o.resource : "series", LINK_TEXT_SIZE);
    copyField(link->Descriptor1, o.instance ? o.instance : "_Total", LINK_TEXT_SIZE);
    copyField(link->Descriptor3, "-2", LINK_TEXT_SIZE);
    copyField(link->NameIs, link->Descriptor0, LINK_TEXT_SIZE);
    link->RID = 1;
    // Negative asks for the automatic window; --window-hours replaces it in run before the windows
    // are sized.
    link->WindowSize = -1.0;
    link->AnalyticalMethod = (int32_t)o.method;
    link->pClasp = r->clasp;
    // From here the chain owns the Link, and vatixreplay deletes it with the others. replayInput
    // takes pFirstLink as the target of every sample of the series.
    r->clasp->pFirstLink = r->clasp->pLastLink = link;
    r->clasp->MaximumRIDValue = 1;
    return 0;
}

void addTrack(Replay* r, Link* link) {
    Track t;
    t.link = link;
    r->tracks.push_back(t);
}

// The Link of an archived RID: a Link of the chain, or an instance that the
// agent discovered in its run, made from its template as discovery makes it.
Link* linkOfRid(Replay* r, const Options& o, int rid) {
    // The chain comes first, so an instance made for an earlier line is found again instead of
    // being made twice.
    for (Link* l = r->clasp->pFirstLink; l != nullptr; l = l->pNextLink)
        if (l->RID == rid && !isTemplate(l)) return l;
    // A RID belongs to the first record that holds it.
    for (const Link& record : r->records) {
        if (record.RID != rid) continue;
        // Only a discovered instance can be rebuilt. A record of another type, or of a template,
        // has to be in the chain already or counts as unknown.
        if (record.ResourceType != 2 || strcmp(record.Descriptor3, "-1") == 0) return nullptr;
        for (Link* t = r->clasp->pFirstLink; t != nullptr; t = t->pNextLink) {
            if (!isTemplate(t) || strcmp(t->Descriptor0, record.Descriptor0) != 0 ||
                strcmp(t->Descriptor2, record.Descriptor2) != 0)
                continue;
            // An instance that keeps its family's name (a process of a
            // program) belongs to the family of that name only.
            const KindFamily* family = familyOfLink(t);
            if (family != nullptr && !family->namesInstance && strcmp(t->Descriptor1, record.Descriptor1) != 0)
                continue;
            // The instance is put together in a work Link and then placed in the chain. The work
            // Link is deleted whether or not that succeeds, so the Link to return must be looked
            // up again by its RID.
            Link* work = nullptr;
            if (CreateAndCopyType2Resource(&work, t) != 1) return nullptr;
            // Takes the RID of the recorded run, by which later lines of the archive refer to this
            // instance.
            work->RID = rid;
            memcpy(work->Descriptor1, record.Descriptor1, LINK_TEXT_SIZE);
            memcpy(work->Descriptor3, record.Descriptor3, LINK_TEXT_SIZE);
            // Must follow the two copies above: with the template's "-1" still in Descriptor3
            // settle would return at once, and --instance is compared with Descriptor1.
            settle(o, work);
            int placed = CreateLinkInChainAndCopyData(work);
            DeleteType2Resource(work);
            if (placed != 1) return nullptr;
            for (Link* l = r->clasp->pFirstLink; l != nullptr; l = l->pNextLink)
                if (l->RID == rid && !isTemplate(l)) {
                    // A Link that was not selected is returned too, but without a track. Its
                    // samples are then accepted as valid input and leave no results.
                    if (l->AnalyticalMethod != 0) addTrack(r, l);
                    return l;
                }
            return nullptr;
        }
        return nullptr;  // no template of the record's kind is declared
    }
    return nullptr;
}

// ---- input lines ----------------------------------------------------------

struct Sample {
    Link* link;
    double value;
};

// Reads one whitespace-delimited token from *p into a string.
bool nextToken(const char** p, std::string* token) {
    // On failure neither *p nor *token changes. The carriage return counts as a blank, so lines
    // ending in CR LF read like the others.
    const char* s = *p + strspn(*p, " \t\r\n");
    if (*s == '\0') return false;
    size_t n = strcspn(s, " \t\r\n");
    token->assign(s, n);
    *p = s + n;
    return true;
}

bool intToken(const std::string& t, long long low, long long high, long long* v) {
    // As wholeNumber, but for tokens and in 64 bits, so that a value beyond the 32-bit range is
    // parsed and then refused by the bounds.
    char* end = nullptr;
    errno = 0;
    long long x = strtoll(t.c_str(), &end, 10);
    if (end == t.c_str() || *end != '\0' || errno == ERANGE || x < low || x > high) return false;
    *v = x;
    return true;
}

bool valueToken(const std::string& t, double* v) {
    if (!realNumber(t.c_str(), v)) return false;
    // 1e39, for example, is a finite double but overflows to infinity as a float, whose largest
    // value is about 3.4e38.
    return isfinite((float)*v);  // the prediction holds samples as 32-bit floats
}

// One cycle: samples pushed, ring of a vanished disk emptied, pass run.
void runCycle(Replay* r, const std::vector<Sample>& samples, int32_t stamp) {
    for (Track& t : r->tracks) {
        bool here = false;
        for (const Sample& s : samples) here = here || s.link == t.link;
        // A disk the agent retired comes back as a new Link: empty ring,
        // notification idle.
        if (!here && t.present && isRetiringInstance(t.link)) {
            t.link->SampleCount = 0;
            t.link->RingIndex = 0;
            clearNotificationState(t.link);
        }
        t.present = here;
    }
    // All samples go in before the pass, which then works on the complete state of this cycle.
    for (const Sample& s : samples) {
        setLinkSample(s.link, s.value);
        pushSample(s.link, s.value, (double)stamp);
        Track* t = trackOf(r, s.link);
        // The ring of a resource without a track is still filled, but nothing is counted for it.
        if (t == nullptr) continue;
        t->cycles++;
        float lower, upper;
        limitsForMethod(s.link->AnalyticalMethod, &lower, &upper);
        // A limit of -1 means that there is none on that side. Touching the limit counts: with an
        // upper limit of 90 a sample of 90.0 has reached it. Only the first such time is kept, as
        // the end of the lead time.
        bool beyond = (upper != -1.0f && s.value >= upper) || (lower != -1.0f && s.value <= lower);
        if (beyond && !t->hasReached) {
            t->hasReached = true;
            t->reached = r->time;
            t->reachedTime = r->timeValue;
        }
        if (r->keepTimeline) {
            t->times.push_back(r->timeValue);
            t->values.push_back(s.value);
        }
    }
    // Cleared so that a sink called without a preceding recordDiagnose finds no track left over
    // from the last cycle.
    r->current = nullptr;
    predictor(&r->prediction, r->clasp, stamp);
    r->current = nullptr;
}

// An empty token leaves out the quotes as well, so the message ends with the description.
int lineError(Replay* r, const char* source, long number, const char* what, const std::string& token) {
    fprintf(r->err, "vatixreplay: %s:%ld: %s%s%s%s\n", source, number, what, token.empty() ? "" : " \"",
            token.c_str(), token.empty() ? "" : "\"");
    return REPLAY_EXIT_BAD_INPUT;
}

// A line is parsed and checked as a whole before runCycle sees it, so a faulty line pushes no
// samples. The first error ends the replay; output of earlier cycles has already been written.
// Returns 0 or an exit status.
int replayInput(Replay* r, const Options& o, FILE* in, const char* source) {
    InputLine line;
    long number = 0, cycles = 0;
    int got = INPUT_LINE;
    bool first = true;
    double lastTime = 0.0;
    int status = 0;
    std::vector<Sample> samples;
    std::string timeText, token;
    Link* seriesLink = r->clasp->pFirstLink;
    while (status == 0 && (got = readInputLine(in, &line, VATIX_TOOL_LINE_MAX)) == INPUT_LINE) {
        ++number;
        const char* p = line.text;
        // The parsing below stops at the first NUL, so the rest of such a line would be dropped
        // without notice.
        if (strlen(line.text) != line.length) {
            status = lineError(r, source, number, "the line holds a NUL byte", "");
            break;
        }
        if (!nextToken(&p, &timeText)) continue;  // blank line
        // Comments exist only in a series; in an archive a leading "#" fails as a time stamp.
        if (o.series != nullptr && timeText[0] == '#') continue;
        double time = 0.0;
        int32_t stamp = 0;
        samples.clear();
        if (o.series != nullptr) {
            if (!realNumber(timeText.c_str(), &time)) {
                status = lineError(r, source, number, "the time is not a number:", timeText);
                break;
            }
            // The sample is appended first and its value parsed straight into it. If that fails
            // the half-filled entry does no harm, as the replay ends here.
            if (!nextToken(&p, &token) || !valueToken(token, &samples.emplace_back(Sample{seriesLink, 0}).value)) {
                status = lineError(r, source, number, "not a \"time value\" line: the value is missing or not a "
                                   "number a 32-bit float holds:", token);
                break;
            }
            if (nextToken(&p, &token)) {
                status = lineError(r, source, number, "not a \"time value\" line: more follows:", token);
                break;
            }
            // Series times may be fractions or lie outside 32 bits. 12.7 gives the stamp 12 and
            // 5e9 gives 0, while the order check, the output and the plot use the time itself.
            stamp = (time >= INT32_MIN && time <= INT32_MAX) ? (int32_t)time : 0;
        } else {
            long long t = 0;
            if (!intToken(timeText, 0, INT32_MAX, &t)) {
                status = lineError(r, source, number, "the time stamp is not seconds since the epoch:", timeText);
                break;
            }
            time = (double)t;
            stamp = (int32_t)t;
            // The rest is triples of RID, status and value. A line with only a time stamp is
            // valid: it runs a cycle in which every resource is absent.
            while (status == 0 && nextToken(&p, &token)) {
                long long rid = 0, st = 0;
                double value = 0.0;
                if (!intToken(token, INT32_MIN, INT32_MAX, &rid)) {
                    status = lineError(r, source, number, "a RID is not a whole number:", token);
                    break;
                }
                // Kept because token is overwritten by the status and the value, while the
                // messages name the RID.
                std::string ridText = token;
                // The status is checked for its form only; its value has no influence on the
                // replay.
                if (!nextToken(&p, &token) || !intToken(token, INT32_MIN, INT32_MAX, &st)) {
                    status = lineError(r, source, number, "a status is missing or not a whole number after RID",
                                       ridText);
                    break;
                }
                if (!nextToken(&p, &token) || !valueToken(token, &value)) {
                    status = lineError(r, source, number, "a value is missing or not a number after RID", ridText);
                    break;
                }
                // Looked up only after the triple has parsed, because the lookup may add a Link
                // and a track. Samples collected so far hold Link pointers, which a growing tracks
                // vector does not disturb.
                Link* link = linkOfRid(r, o, (int)rid);
                if (link == nullptr) {
                    status = lineError(r, source, number,
                                       "unknown RID: neither the declaration file nor the scratch-pad names it:",
                                       ridText);
                    break;
                }
                samples.push_back(Sample{link, value});
            }
            if (status != 0) break;
        }
        // Equal times are accepted, so two lines may carry the same stamp. first is needed because
        // a series may begin with a negative time, which lies below the initial lastTime of 0.
        if (!first && time < lastTime) {
            status = lineError(r, source, number, "the time goes backwards:", timeText);
            break;
        }
        // Exactly the maximum is accepted; the next cycle is refused before it runs. Blank lines
        // and comments count for the line number but not here.
        if (++cycles > VATIX_TOOL_SAMPLES_MAX) {
            status = lineError(r, source, number,
                               ("more than " + std::to_string((long)VATIX_TOOL_SAMPLES_MAX) +
                                " cycles; an input holds at most that many").c_str(),
                               "");
            break;
        }
        first = false;
        lastTime = time;
        r->time = timeText.c_str();
        r->timeValue = time;
        runCycle(r, samples, stamp);
        if (r->outputFailed) status = REPLAY_EXIT_OUTPUT;
    }
    // The line that was too long never reached ++number, hence the 1 added.
    if (status == 0 && got == INPUT_TOO_LONG) {
        status = lineError(r, source, number + 1,
                           ("the line is longer than " + std::to_string((unsigned long)VATIX_TOOL_LINE_MAX) + " bytes")
                               .c_str(),
                           "");
    } else if (status == 0 && got == INPUT_FAILED) {
        fprintf(r->err, "vatixreplay: cannot read %s: %s\n", source, strerror(errno));
        status = REPLAY_EXIT_BAD_INPUT;
    }
    // Every way out of the loop uses break or its condition, so the buffer is freed here in all
    // cases.
    freeInputLine(&line);
    return status;
}

// ---- results --------------------------------------------------------------

int writeSummaries(Replay* r) {
    // Written in the order of the tracks: those of the declared chain first, then instances in the
    // order in which the archive first named them.
    for (const Track& t : r->tracks) {
        std::string lead = "none", error = "none";
        if (t.hasEvent && t.hasReached) {
            // Negative when the limit was reached before the first event. The lead is printed even
            // then, but the error needs a positive lead to divide by.
            double leadSeconds = t.reachedTime - t.firstEventTime;
            char text[64];
            snprintf(text, sizeof text, "%lld", wholeSeconds(leadSeconds));
            lead = text;
            if (leadSeconds > 0) {
                // How far the first prediction was off, in percent of the true lead. An event at
                // 1000 announcing 7200 s with the limit reached at 7000 has a lead of 6000 and an
                // error of 100 * (7200 - 6000) / 6000 = 20.0; a positive error means that
                // exhaustion came sooner than announced.
                snprintf(text, sizeof text, "%.1f", 100.0 * (t.firstEventTte - leadSeconds) / leadSeconds);
                error = text;
            }
        }
        if (fprintf(r->out,
                    "summary %s %s cycles=%ld onsets=%ld events=%ld clears=%ld tolerances=%ld first_event=%s "
                    "reached=%s lead=%s error=%s\n",
                    field(t.link->NameIs).c_str(), field(t.link->Descriptor1).c_str(), t.cycles, t.onsets, t.events,
                    t.clears, t.tolerances, t.hasEvent ? t.firstEvent.c_str() : "none",
                    t.hasReached ? t.reached.c_str() : "none", lead.c_str(), error.c_str()) < 0)
            return REPLAY_EXIT_OUTPUT;
    }
    return 0;
}

// Writes one "time value" data block of the gnuplot script.
void dataBlock(FILE* g, const char* name, const std::vector<double>& x, const std::vector<double>& y) {
    // x and y must have the same length, as the loop runs over x alone.
    fprintf(g, "$%s << EOD\n", name);
    for (size_t i = 0; i < x.size(); ++i) fprintf(g, "%.3f %.6g\n", x[i], y[i]);
    fprintf(g, "EOD\n");
}

// The text as a gnuplot string expression, by gnuplotString or
// gnuplotFileName.
std::string gnuplotText(size_t (*expression)(const char*, char*, size_t), const char* text) {
    // The first call only measures the result; the added byte is for the NUL.
    std::vector<char> out(expression(text, nullptr, 0) + 1);
    expression(text, out.data(), out.size());
    return out.data();
}

// The timeline of the one replayed resource, drawn by gnuplot.
int drawTimeline(Replay* r, const char* png) {
    // Checked after the replay, since instances found in the archive add tracks while it runs.
    if (r->tracks.size() != 1) {
        fprintf(r->err, "vatixreplay: --png: the replay holds %zu resources; choose one with --resource\n",
                r->tracks.size());
        return REPLAY_EXIT_BAD_INPUT;
    }
    const Track& t = r->tracks[0];
    // Hands over the results before gnuplot starts, so that its own messages do not come ahead of
    // them on a shared terminal.
    fflush(r->out);
    FILE* g = popen("gnuplot", "w");
    if (g == nullptr) {
        fprintf(r->err, "vatixreplay: --png: cannot run gnuplot\n");
        return REPLAY_EXIT_OUTPUT;
    }
    float lower, upper;
    limitsForMethod(t.link->AnalyticalMethod, &lower, &upper);
    // One line is drawn: the lower limit if there is one, else the upper, else 100.
    double limit = lower != -1.0f ? lower : (upper != -1.0f ? upper : 100.0);
    // The plot counts hours from here: with a first sample at 1000, a mark at 8200 lies at 2.0.
    double origin = t.times.empty() ? 0.0 : t.times[0];
    auto hoursOf = [origin](const std::vector<double>& v) {
        std::vector<double> h;
        for (double x : v) h.push_back((x - origin) / 3600.0);
        return h;
    };
    // Gives each mark the height of the last sample at or before its time, so that it sits on the
    // curve. The early stop relies on times being in ascending order, which replayInput enforces.
    auto at = [&t](const std::vector<double>& when) {
        std::vector<double> v;
        for (double w : when) {
            double value = 0.0;
            for (size_t i = 0; i < t.times.size() && t.times[i] <= w; ++i) value = t.values[i];
            v.push_back(value);
        }
        return v;
    };
    std::vector<double> tteHours;
    for (double s : t.ttes) tteHours.push_back(s / 3600.0);
    // The file name and the resource's names go into the script as gnuplot
    // string expressions, which gnuplot reads as they are: a name holding a
    // quote, a backquote or a line break runs nothing.
    fprintf(g, "set terminal png size 1000,600\nset output %s\n", gnuplotText(gnuplotFileName, png).c_str());
    dataBlock(g, "samples", hoursOf(t.times), t.values);
    dataBlock(g, "onsets", hoursOf(t.onsetTimes), at(t.onsetTimes));
    dataBlock(g, "events", hoursOf(t.eventTimes), at(t.eventTimes));
    dataBlock(g, "clears", hoursOf(t.clearTimes), at(t.clearTimes));
    dataBlock(g, "tte", hoursOf(t.tteTimes), tteHours);
    std::string title = field(t.link->NameIs) + " " + field(t.link->Descriptor1);
    // Samples and limit use the left axis; the predicted hours have the right one, as their range
    // has nothing to do with the samples'. The plot command stays open at the end, and the lines
    // below append to it.
    fprintf(g,
            "set title %s noenhanced\nset xlabel 'hours since the first sample'\n"
            "set ylabel 'sample (%%)'\nset y2label 'predicted time to exhaustion (hours)'\n"
            "set ytics nomirror\nset y2tics\nset key outside bottom center horizontal\n"
            "plot $samples using 1:2 with lines title 'samples', %g with lines dashtype 2 title 'limit'",
            gnuplotText(gnuplotString, title.c_str()).c_str(), limit);
    // Only the marks that occur: gnuplot warns of an empty data block.
    if (!t.onsetTimes.empty()) fprintf(g, ", $onsets using 1:2 with points pointtype 9 pointsize 2 title 'onset'");
    if (!t.eventTimes.empty()) fprintf(g, ", $events using 1:2 with points pointtype 7 pointsize 1 title 'event'");
    if (!t.clearTimes.empty()) fprintf(g, ", $clears using 1:2 with points pointtype 6 pointsize 2 title 'clear'");
    if (!t.tteTimes.empty())
        fprintf(g, ", $tte using 1:2 axes x1y2 with points pointtype 1 title 'time to exhaustion'");
    // Ends the plot command, which has been one single line up to here.
    fprintf(g, "\n");
    // Waits for gnuplot to finish. A shell that does not find the program also shows here, as a
    // non-zero exit status, because popen itself succeeds in that case.
    int rc = pclose(g);
    if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) != 0) {
        fprintf(r->err, "vatixreplay: --png: gnuplot could not draw %s\n", png);
        return REPLAY_EXIT_OUTPUT;
    }
    return 0;
}

// Runs the steps in the order they depend on each other: options, set-up, what-if figures, windows
// and rings, tracks, input, results. Early returns free nothing of the clasp, as vatixreplay
// releases it after every outcome.
int run(Replay* r, int argc, char** argv) {
    Options o;
    int rc = parseOptions(r, argc, argv, &o);
    if (rc != 0) return rc < 0 ? 0 : rc;

    // Zeroed, so that lists and paths not set yet are null when a failed set-up is released.
    r->clasp = static_cast<Clasp*>(calloc(1, sizeof(Clasp)));
    if (r->clasp == nullptr) return REPLAY_EXIT_OUTPUT;
    publishClasp(r->clasp);
    rc = o.archive != nullptr ? setUpFromConfiguration(r, o) : setUpSeries(r, o);
    if (rc != 0) return rc;

    // The what-if figures replace the configuration's, before the windows
    // are sized, as if the agent had started with them.
    if (o.msecGiven) r->clasp->msecpersample = (int32_t)o.msec;
    if (o.minGiven) r->clasp->MinForecastHours = (int32_t)o.minHours;
    if (o.maxGiven) r->clasp->MaxForecastHours = (int32_t)o.maxHours;
    // The result needs no check: parseOptions has already tried this rule.
    if (o.eventRule != nullptr) applySetting(&r->clasp->Settings, "event_rule", o.eventRule);
    // Checked on the merged figures, because one option can clash with the configuration:
    // --max-hours 2 against a configured minimum of 4 is refused.
    if (r->clasp->MinForecastHours > r->clasp->MaxForecastHours) {
        fprintf(r->err, "vatixreplay: --min-hours %d lies beyond --max-hours %d\n", r->clasp->MinForecastHours,
                r->clasp->MaxForecastHours);
        return REPLAY_EXIT_BAD_INPUT;
    }
    // Templates get the window as well, since instances found later in the archive are made from
    // them.
    for (Link* l = r->clasp->pFirstLink; l != nullptr; l = l->pNextLink) {
        if (o.windowGiven) l->WindowSize = o.windowHours;
        settle(o, l);
    }
    // Must come before the allocation, as the rings are sized from the windows.
    AutoSizeWindows(r->clasp);
    SanityCheckChain(r->clasp);
    if (allocatecircularbuffers(r->clasp) != 1) {
        fprintf(r->err, "vatixreplay: the rings of --window-hours and --msec do not fit in memory\n");
        return REPLAY_EXIT_BAD_INPUT;
    }
    setInitialEventStates(&r->prediction.exhaustion.events);

    // Declared resources get their tracks now and so appear in the summaries even if no sample
    // names them.
    for (Link* l = r->clasp->pFirstLink; l != nullptr; l = l->pNextLink)
        if (!isTemplate(l) && l->AnalyticalMethod != 0) addTrack(r, l);
    // An empty list need not be an error: the chosen resource may be an instance that gets its
    // Link only when the archive names its RID. It is accepted if a template of that name and a
    // scratch-pad record share Descriptor0 and the record fits --instance; otherwise the replay
    // ends here instead of giving no results.
    if (o.resource != nullptr && r->tracks.empty()) {
        bool known = false;
        for (const Link& record : r->records) {
            for (Link* t = r->clasp->pFirstLink; t != nullptr && !known; t = t->pNextLink)
                known = isTemplate(t) && strcmp(t->NameIs, o.resource) == 0 &&
                        strcmp(t->Descriptor0, record.Descriptor0) == 0 &&
                        (o.instance == nullptr || strcmp(record.Descriptor1, o.instance) == 0);
        }
        if (!known) {
            fprintf(r->err, "vatixreplay: --resource: no resource \"%s\"%s%s%s to replay\n", o.resource,
                    o.instance ? " with instance \"" : "", o.instance ? o.instance : "", o.instance ? "\"" : "");
            return REPLAY_EXIT_BAD_INPUT;
        }
    }

    const char* path = o.archive != nullptr ? o.archive : o.series;
    bool useStdin = strcmp(path, "-") == 0;
    FILE* in = useStdin ? stdin : fopen(path, "r");
    if (in == nullptr) {
        fprintf(r->err, "vatixreplay: cannot open %s: %s\n", path, strerror(errno));
        return REPLAY_EXIT_BAD_INPUT;
    }
    // Must be set before the input is read, because the timeline is collected cycle by cycle.
    r->keepTimeline = o.png != nullptr;
    pReplay = r;
    // The recording sinks are in place only while the input is replayed and are taken out on
    // errors too, before pReplay becomes null, since they use it without a check.
    setPredictionSinks(&r->prediction.exhaustion, &kRecordingSinks);
    rc = replayInput(r, o, in, useStdin ? "standard input" : path);
    setPredictionSinks(&r->prediction.exhaustion, nullptr);
    pReplay = nullptr;
    if (!useStdin) fclose(in);
    // After an input or output error no summaries are written, as they would describe only part of
    // the run.
    if (rc != 0) return rc;
    rc = writeSummaries(r);
    if (rc == 0 && o.png != nullptr) rc = drawTimeline(r, o.png);
    // Output still in the buffer can fail to be written even though each fprintf succeeded.
    if (rc == 0 && fflush(r->out) != 0) rc = REPLAY_EXIT_OUTPUT;
    return rc;
}

}  // namespace

// Wraps run with what it needs around it: replaces the global debug log, runs the replay, then
// releases the clasp and prediction state and puts the log back. Returns the exit status.
int vatixreplay(int argc, char** argv, FILE* out, FILE* err) {
    Replay replay;
    replay.out = out;
    replay.err = err;

    // The debug log of the pass, to --log FILE or nowhere.
    const char* logPath = nullptr;
    // Looked up ahead of parseOptions, so that the log is in place before anything else runs. The
    // last --log wins, as it does there.
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--log") == 0 && i + 1 < argc) logPath = argv[++i];
        else if (strncmp(argv[i], "--log=", 6) == 0) logPath = argv[i] + 6;
    }
    FILE* logFile = logPath != nullptr ? fopen(logPath, "w") : nullptr;
    if (logPath != nullptr && logFile == nullptr) {
        fprintf(err, "vatixreplay: --log: cannot write %s: %s\n", logPath, strerror(errno));
        return REPLAY_EXIT_BAD_INPUT;
    }
    cookie_io_functions_t io = {nullptr, logWrite, nullptr, logClose};
    FILE* savedLog = fLog;
    // fLog is a stream even without a file, so code that writes to it needs no special case;
    // logWrite then drops the data.
    fLog = fopencookie(logFile, "w", io);
    if (fLog == nullptr) {
        if (logFile != nullptr) fclose(logFile);
        fLog = savedLog;
        fprintf(err, "vatixreplay: cannot set up the debug log\n");
        return REPLAY_EXIT_OUTPUT;
    }

    // Without --log nothing is formatted at all.
    debugLogDropped = logFile == nullptr;
    int status = run(&replay, argc, argv);
    debugLogDropped = 0;

    // The clasp is null if the options ended the run. Otherwise the Links go first, as they hang
    // on its chain, and the published pointer is withdrawn before the memory it refers to is
    // released.
    if (replay.clasp != nullptr) {
        ScanUpChainDeletingAllLinks(replay.clasp);
        publishClasp(nullptr);
        ReleaseClasp(replay.clasp);
    }
    releasePredictionRun(&replay.prediction);
    // Comes last, so that the releases above still have an open log. logClose closes the --log
    // file with it, and the caller's log is then put back.
    fclose(fLog);
    fLog = savedLog;
    return status;
}
