// research_main: the agent's start-up, its cycle and its shutdown, and the
// reading of the configuration file.
#include "agent/Vatixagent.h"

#include "agent/settings.h"

#include <errno.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "acquisition/LX_DAQ_Subs.h"
#include "acquisition/dfcapture.h"
#include "acquisition/discovery.h"
#include "acquisition/sampling.h"
#include "acquisition/trim.h"
#include "base/DEBUGMSG.h"
#include "bridge/events.h"
#include "bridge/javaThreadSync.h"
#include "prediction/predictor.h"
#include "resources/chain.h"
#include "resources/declarations.h"
#include "resources/rewrite.h"
#include "resources/windows.h"
#include "trendviewer/trendFiles.h"
#include "trendviewer/trendLock.h"

// Longest path smart_mkdir walks.
#define MKDIR_PATH_SIZE 256

int smart_mkdir(const char* path) {
    DEBUGMSG("smart_mkdir: drive is %s\n", "");
    DEBUGMSG("smart_mkdir: directory is %s\n", path ? path : "");
    if (path == nullptr || path[0] == '\0') return 1;
    char prefix[MKDIR_PATH_SIZE];
    size_t length = strlen(path);
    if (length >= sizeof prefix) {
        DEBUGMSG("smart_mkdir: path longer than %d characters; only its first %d are made\n",
                 MKDIR_PATH_SIZE - 1, MKDIR_PATH_SIZE - 1);
        length = sizeof prefix - 1;
    }
    prefix[0] = path[0];
    for (size_t i = 1; i < length; ++i) {
        prefix[i] = path[i];
        prefix[i + 1] = '\0';
        if (path[i] == '/') {
            DEBUGMSG("smart_mkdir: making %s\n", prefix);
            mkdir(prefix, 0766);  // existing or unreachable directories are passed over
        }
    }
    return 1;
}

static char* copyText(const char* a, const char* b) {
    size_t la = strlen(a), lb = b ? strlen(b) : 0;
    char* text = static_cast<char*>(malloc(la + lb + 1));
    if (text == nullptr) return nullptr;
    memcpy(text, a, la);
    if (lb) memcpy(text + la, b, lb);
    text[la + lb] = '\0';
    return text;
}

// Logs the premature end of file and names the event for it.
static int prematureEof(const char* configPath, const char** eventMessage, const char* message) {
    DEBUGMSG("\n\nEOF has been prematurely reached in file %s.\n\n", configPath);
    *eventMessage = message;
    return -1;
}

// A text the Clasp owns could not be allocated: logged, then handled as a
// failed start-up like an end of file.
static int noMemory(const char** eventMessage) {
    DEBUGMSG("Memory cannot be allocated for the configuration texts.\n");
    *eventMessage = "Memory Cannot Be Allocated For The Configuration";
    return -1;
}

int readConfiguration(FILE* config, Clasp* clasp, const char* configPath, char* token, ConfigNumbers* numbers,
                      const char** eventMessage, int makeDataHome) {
    *eventMessage = nullptr;

    if (readConfigText(config, token, configPath) == EOF)
        return prematureEof(configPath, eventMessage, "Premature EOF Trying To Read Data Home Directory");
    DEBUGTRACE("\nVatixagent after  fscanf() Argument=0x%08x\n", PTR32(token));
    DEBUGTRACE("                               Argument=%s\n", token);
    clasp->DataHomeDirectory = copyText(token, nullptr);
    if (clasp->DataHomeDirectory == nullptr) return noMemory(eventMessage);
    DEBUGTRACE("\nVatixagent before strcpy() Argument=0x%08x\n", PTR32(token));
    DEBUGTRACE("                               Argument=%s\n", token);
    DEBUGTRACE("Vatixagent before smart_mkdir() pResourceClasp->DataHomeDirectory=0x%08x\n",
               PTR32(clasp->DataHomeDirectory));
    DEBUGTRACE("                                  pResourceClasp->DataHomeDirectory=%s\n", clasp->DataHomeDirectory);
    if (makeDataHome) smart_mkdir(clasp->DataHomeDirectory);
    DEBUGMSG("Data will be stored in directory %s\n", clasp->DataHomeDirectory);

    if (readConfigText(config, token, configPath) == EOF)
        return prematureEof(configPath, eventMessage, "Premature EOF Trying To Read Data File Name");
    clasp->HardDriveArchive = copyText(clasp->DataHomeDirectory, token);
    if (clasp->HardDriveArchive == nullptr) return noMemory(eventMessage);
    DEBUGMSG("Archive data will be stored in file %s\n", clasp->HardDriveArchive);

    if (readConfigText(config, token, configPath) == EOF)
        return prematureEof(configPath, eventMessage, "Premature EOF Trying To Read Scratchpad File Name");
    clasp->ScratchPad = copyText(token, nullptr);
    if (clasp->ScratchPad == nullptr) return noMemory(eventMessage);

    // No event is raised for the analysis-log name: nothing reads it.
    if (readConfigText(config, token, configPath) == EOF) return prematureEof(configPath, eventMessage, nullptr);
    clasp->AnalysisLog = copyText(token, nullptr);
    if (clasp->AnalysisLog == nullptr) return noMemory(eventMessage);

    if (readConfigText(config, token, configPath) == EOF)
        return prematureEof(configPath, eventMessage, "Premature EOF Trying To Read Resource File Name");
    clasp->ResourceText = copyText(token, nullptr);
    clasp->IniFile = copyText(configPath, nullptr);
    if (clasp->ResourceText == nullptr || clasp->IniFile == nullptr) return noMemory(eventMessage);

    // A number that is not a decimal integer stays where it is, so the
    // value keeps what it held and every later number stops on it too.
    struct {
        int* value;
        const char* message;
    } fields[] = {
        {&clasp->msecpersample, "Premature EOF Trying To Read Milliseconds Per Sample Parameter"},
        {&clasp->MinForecastHours, "Premature EOF Trying To Read MinForecastHours Parameter"},
        {&clasp->MaxForecastHours, "Premature EOF Trying To Read MaxForecastHours Parameter"},
        {&numbers->maxfilesizeinMB, "Premature EOF Trying To Read maxfilesizeinMB Parameter"},
    };
    for (auto& number : fields)
        if (readConfigInt(config, number.value) == EOF) return prematureEof(configPath, eventMessage, number.message);

    if (readConfigInt(config, &numbers->enablepooltaggingflag) == EOF) {
        DEBUGMSG("\n\nEOF has been prematurely reached in file %s reading enablepooltaggingflag.\n\n", configPath);
        numbers->enablepooltaggingflag = 0;
    }
    DEBUGMSG("enablepooltaggingflag = %d\n", numbers->enablepooltaggingflag);
    if (readConfigInt(config, &numbers->grace_period) == EOF) {
        DEBUGMSG("\n\nEOF has been prematurely reached in file %s reading grace_period.\n\n", configPath);
        numbers->grace_period = 0;
    }
    DEBUGMSG("Grace period = %d hours\n", numbers->grace_period);

    // A [settings] section may follow; any other text after the numbers is
    // ignored, as it always was.
    if (readConfigText(config, token, configPath) == EOF || strcmp(token, SETTINGS_SECTION) != 0) return 1;
    return readSettingsSection(config, &clasp->Settings, configPath, token, eventMessage);
}

// Withdraws the run's Clasp from the viewer threads, then frees its chain
// and the Clasp itself.
static void releaseRun(Clasp* clasp) {
    if (clasp == nullptr) return;
    ScanUpChainDeletingAllLinks(clasp);
    publishClasp(nullptr);
    ReleaseClasp(clasp);
}

// The last step of every return: the argument texts are freed. (The df
// settings of the run go with the run object; the stop flag stays 0.)
static void endRun(char* programName, char* configPath) {
    free(programName);
    free(configPath);
    debugLogLevel = DEBUG_LOG_FULL;
    debugLogToStdout = 0;
}

// The end of a failed start-up, after its own log line: release the Clasp
// (if there is one yet), raise the event (if one is due) and return the
// result of the last log line.
static int failStartup(Clasp* clasp, const char* eventMessage, char* programName, char* configPath) {
    releaseRun(clasp);
    if (eventMessage != nullptr) reportFatalToHost("fatal", eventMessage);
    int rc = DEBUGMSG("Vatixagent main(): before return;\n");
    endRun(programName, configPath);
    return rc;
}

// Asked by a df capture while df runs: a stop request ends the capture.
static int stopRequestedForCapture() { return readContinueExecuting() == 0; }

// The beginning of every run: the debug log starts afresh and, after a
// second's pause, the start is announced on standard output and in the log.
void startRunLog() {
    // Every line until the configuration has chosen how much the log holds.
    debugLogLevel = DEBUG_LOG_FULL;
    initLogFile();
    openLogFile();
    sleep(1);
    printf("libVatixagent.so starting. Log file is open!\n");
    fflush(stdout);
    DEBUGMSG("libVatixagent.so starting. Log file is open!\n");
}

int runAgentWithoutHost(int argc, const char* programName, const char* configPath) {
    startRunLog();
    return runAgent(argc, copyText(programName ? programName : "", nullptr),
                    copyText(configPath ? configPath : "", nullptr));
}

int runAgent(int argc, char* program, char* config) {
    char token[CONFIG_TOKEN_SIZE];
    // The run's state, from start-up to shutdown; all zero before the start.
    AgentRun run = {};

    setContinueExecuting(1);
    DfCapture* df = &run.sampling.disks.df;
    SetDfCaptureStopQuery(df, stopRequestedForCapture);
    SetDfCaptureDeadline(df, DF_CAPTURE_LONGEST_MS);
    SetDfCaptureHangDeadline(df, DfCaptureHangDeadlineForInterval(-1));
    tzset();

    if (program == nullptr || config == nullptr) {
        DEBUGMSG("Memory cannot be allocated for the arguments of research_main.\n");
        return failStartup(nullptr, "Memory Cannot Be Allocated For The Arguments", program, config);
    }

    // Each line on standard output is flushed at once, so that it reaches a
    // pipe (the journal) as it is written. The log's copy on standard output
    // already carries the lines that are also logged.
    if (argc != 2) {
        if (!debugLogToStdout) {
            printf("\n\nusage: %s \t ..\\data\\AutoConfig.ini \n\n", program);
            fflush(stdout);
        }
        DEBUGMSG("\n\nusage: %s \t ..\\data\\AutoConfig.ini \n\n", program);
        reportFatalToHost("fatal", "Improper Arguments");
    }

    FILE* configFile = fopen(config, "r");
    if (configFile == nullptr) {
        int openError = errno;
        snprintf(token, sizeof token, "Cannot open %s file. Use Configure Wizard.", config);
        DEBUGMSG("\n%s\n\n", token);
        // The message above is the same for a missing file and for one that
        // cannot be read; the reason tells the operator which to mend.
        DEBUGMSG("The configuration file %s cannot be opened: %s\n", config, strerror(openError));
        return failStartup(nullptr, token, program, config);
    }

    const char* locale = setlocale(LC_ALL, nullptr);
    if (!debugLogToStdout) {
        printf("agent locale(LC_ALL)=%s\n", locale ? locale : "");
        fflush(stdout);
    }
    DEBUGMSG("agent locale(LC_ALL)=%s\n", locale ? locale : "");

    DEBUGMSG("\nVatixagent before calloc()\n, sizeof(Clasp)=%d\n", (int)sizeof(Clasp));
    run.pClasp = static_cast<Clasp*>(calloc(1, sizeof(Clasp)));
    Clasp* clasp = run.pClasp;
    if (clasp == nullptr) {
        DEBUGMSG("Memory cannot be allocated for the Clasp.\n");
        fclose(configFile);
        return failStartup(nullptr, "Memory Cannot Be Allocated For The Clasp", program, config);
    }
    publishClasp(clasp);

    const char* eventMessage = nullptr;
    if (readConfiguration(configFile, clasp, config, token, &run.numbers, &eventMessage) != 1) {
        // The premature end of file or the bad setting is logged; the Clasp
        // goes before the file.
        releaseRun(clasp);
        fclose(configFile);
        return failStartup(nullptr, eventMessage, program, config);
    }
    fclose(configFile);
    debugLogLevel = clasp->Settings.LogLevel;
    // The start-up's own disk discovery already runs df.
    SetDfCaptureDeadline(df, DfCaptureDeadlineForInterval(clasp->msecpersample));

    const FamilyDiscovery discovery = familyDiscoveryOf(&run.sampling.disks);
    if (validateResourceText(clasp, token, &discovery) != 1) {
        DEBUGMSG("validateResourceText failed...exiting\n");
        // A stop request that cut the start-up's df short is no fault to report.
        if (DfCaptureEndedByStop(df)) return failStartup(clasp, nullptr, program, config);
        return failStartup(clasp, "Call To validateResourceText Failed", program, config);
    }
    AutoSizeWindows(clasp);
    SetDfCaptureDeadline(df, DfCaptureDeadlineForInterval(clasp->msecpersample));
    SetDfCaptureHangDeadline(df, DfCaptureHangDeadlineForInterval(clasp->msecpersample));
    SanityCheckChain(clasp);  // -2: a window was corrected, not a failure
    if (allocatecircularbuffers(clasp) != 1) {
        DEBUGMSG("allocatecircularbuffers failed...exiting\n");
        return failStartup(clasp, "Call To allocatecircularbuffers Failed", program, config);
    }
    refreshcircularbuffers(clasp);  // the rings resume from the archive; troubles are logged
    ReportShortWindows(clasp);
    for (Link* link = clasp->pFirstLink; link != nullptr; link = link->pNextLink)
        if (strcmp(link->Descriptor3, "-1") != 0) LogLinkIdentity(link);
    deleteTrendFilesSynchronized(clasp);
    DEBUGMSG("Before setInitialEventStates()\n");
    setInitialEventStates(&run.prediction.exhaustion.events);

    // Every started cycle runs to its end; the stop flag is read after the
    // sleep. Failures are reported and the cycle goes on.
    do {
        // A disk that is no longer mounted takes its trend files with it.
        int rc = RawDataRetrievalAndArchive(&run.sampling, clasp, deleteResourceTrendFilesSynchronized);
        if (rc != 1) {
            DEBUGMSG("Failure of RawDataRetrievalAndArchive. Error Code %d...exiting.\n", rc);
            reportFatalToHost("fatal", "Call To RawDataRetrievalAndArchive Failed");
        }
        int locked = trendViewerLockFiles() == 0;
        rc = predictor(&run.prediction, clasp, run.sampling.TimeStamp);
        if (rc != 1) {
            DEBUGMSG("Failure of predictor. Error Code %d...exiting.\n", rc);
            reportFatalToHost("fatal", "Call To predictor Failed");
        }
        if (locked) trendViewerUnlockFiles();
        // The host learns what the pass decided from its report.
        publishCycleReport(&run.prediction.report);
        update_autoresource_file(&run.rewrite, clasp);
        trim(&run.trimming, clasp->HardDriveArchive, run.numbers.maxfilesizeinMB);
        // A stop request that ended a df capture ends the run without the
        // sleep; one that came during other work waits for the sleep.
        if (!DfCaptureEndedByStop(df)) javaThreadSyncSleep(clasp->msecpersample / 1000);
    } while (readContinueExecuting());

    deleteTrendFilesSynchronized(clasp);
    releaseRun(clasp);
    releasePredictionRun(&run.prediction);
    time_t now = time(nullptr);
    char when[32] = "";
    ctime_r(&now, when);
    DEBUGMSG("Ending prediction. timeOfDay=%s\n", when);
    endRun(program, config);
    return closeLogFile();
}
