#include "prediction/trendResultFiles.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "agent/DEBUGMSG.h"
#include "bridge/events.h"
#include "prediction/cleanfilename.h"
#include "prediction/numericLocale.h"

void clipPredictions(float lower, float upper, int m, float* yp) {
    if (yp == nullptr) return;
    if (lower != -1.0f) {
        for (int j = 0; j < m; ++j) {
            if (yp[j] <= lower) yp[j] = lower;
            else if (yp[j] > 100.0f) yp[j] = 100.0f;
        }
    } else if (upper != -1.0f) {
        for (int j = 0; j < m; ++j) {
            if (yp[j] >= upper) yp[j] = upper;
            else if (yp[j] < 0.0f) yp[j] = 0.0f;
        }
    }
}

// Room for the data home directory (a configuration token of at most 255
// characters), a NameIs and an instance name (127 each) and an ending.
#define TREND_PATH_SIZE 1024

// Opens `path` for writing; on failure logs it and raises the fatal event.
static FILE* openResultFile(const char* path, bool pathFits, const char* fatalMessage) {
    FILE* f = pathFits ? fopen(path, "w") : nullptr;
    if (f == nullptr) {
        DEBUGMSG("Error opening result file %s.\n", path);
        error_exit("fatal", fatalMessage);
    }
    return f;
}

static bool formatPath(char* out, const char* home, const char* name, const char* instance, const char* ending) {
    int len = snprintf(out, TREND_PATH_SIZE, "%s%s%s%s", home, name, instance, ending);
    return len >= 0 && len < TREND_PATH_SIZE;
}

int writeTrendResultFiles(const Link* link, float lower, float upper, double hours, const char* model, int m,
                          const float* xp, float* yp, int n, const float* x, const float* y, int32_t timeStamp) {
    clipPredictions(lower, upper, m, yp);

    const char* home = (link->pClasp && link->pClasp->DataHomeDirectory) ? link->pClasp->DataHomeDirectory : "";
    char instance[LINK_TEXT_SIZE];
    char bounded[LINK_TEXT_SIZE];
    copyField(bounded, link->Descriptor1, sizeof bounded);
    cleanfilename(bounded, instance);
    const char* name = link->NameIs;
    if (model == nullptr) model = "";

    // Without any limit the plot shows the "no limit" value itself.
    double plotLimit = lower != -1.0f ? (double)lower : (double)upper;

    char iniPath[TREND_PATH_SIZE], prdPath[TREND_PATH_SIZE], smpPath[TREND_PATH_SIZE];
    bool iniFits = formatPath(iniPath, home, name, instance, "BM.ini");
    bool prdFits = formatPath(prdPath, home, name, instance, "BMPRD.gnp");
    bool smpFits = formatPath(smpPath, home, name, instance, "BMSMP.gnp");
    int result = 1;

    locale_t previous = enterNumericLocale();

    FILE* f = openResultFile(iniPath, iniFits, "Cannot Open BM.ini File for Writing");
    if (f != nullptr) {
        if (hours > 0.0)
            fprintf(f,
                    "limit(x) = %e\n set label '@ %d, %.2f hours to exhaustion, %s, notif level=%.2f' at graph "
                    ".1,.5\nshow label\nplot '%s%s%sBMPRD.gnp' with lines, '%s%s%sBMSMP.gnp' with linespoints, "
                    "limit(x)",
                    plotLimit, (int)timeStamp, hours, model, (double)link->NotificationLevel, home, name, instance,
                    home, name, instance);
        else
            fprintf(f,
                    "limit(x) = %e\n set label '@ %d, no exhaustion within horizon, %s, notif level=-1.00' at graph "
                    ".1,.5\nshow label\nplot '%s%s%sBMPRD.gnp' with lines, '%s%s%sBMSMP.gnp' with linespoints, "
                    "limit(x)",
                    plotLimit, (int)timeStamp, model, home, name, instance, home, name, instance);
        fclose(f);
    } else {
        result = -1;
    }

    f = openResultFile(prdPath, prdFits, "Cannot Open BMPRD.gnp File for Writing");
    if (f != nullptr) {
        for (int j = 0; j < m; ++j) fprintf(f, "%f %f \n", (double)xp[j], (double)yp[j]);
        fclose(f);
    } else {
        result = -1;
    }

    f = openResultFile(smpPath, smpFits, "Cannot Open BMSMP.gnp File for Writing");
    if (f != nullptr) {
        for (int i = 0; i < n; ++i) fprintf(f, "%f %f \n", (double)x[i], (double)y[i]);
        fclose(f);
    } else {
        result = -1;
    }

    leaveNumericLocale(previous);
    return result;
}
