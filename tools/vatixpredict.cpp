// vatixpredict: what the agent would predict from a recorded series.
//
//   vatixpredict [--from-hours H] [--to-hours H] [--lower X] [--upper X] [FILE | -]
//
// Reads "time value" pairs (seconds, any origin, oldest first, one pair a
// line; blank lines and lines starting with # are ignored) from FILE or
// standard input, converts them as the prediction cycle does (times
// relative to the first pair, 32-bit floats), builds the 200-point grid of
// the exhaustion decision over the horizon (default 0 to 48 hours after the
// newest pair), runs the
// model selection with the prediction cycle's settings and prints
//   model: NAME
//   exhaustion: H hours            (or: exhaustion: none within horizon)
// followed by one "time value" line per grid point (not clipped), which
// gnuplot plots directly. The exhaustion line is the agent's own crossing
// search: the first grid time after the newest sample at which the curve
// reaches the lower limit (--lower, default none) or the upper one (--upper,
// default 100), as hours from the newest sample; a limit of -1 is none, as
// in the agent, and a newest sample at or below the lower limit has no
// crossing of it. With too few samples only the model line is printed.
//
// Every number must be one the agent can hold: values and limits 32-bit
// floats, times (from the first pair) 32-bit float seconds, horizon hours
// within the 32-bit hours of the agent's configuration. Times must not go
// backwards, a line must not be longer than VATIX_TOOL_LINE_MAX bytes, and
// an input holds at most VATIX_TOOL_SAMPLES_MAX pairs. Exit status 0 on
// success, 2 on unreadable input, a number out of range, such a line or
// bad options (with a message naming the line or the option), 1 when the
// output cannot be written.
#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "prediction/predict_exhaustion.h"
#include "prediction/predictor.h"
#include "prediction/select_model_and_predict.h"
#include "tools/lines.h"

static const int kGridPoints = PREDICTION_POINTS;
static const int kExitBadInput = 2;

struct PredictOptions {
    double fromHours = 0.0;
    double toHours = 48.0;
    double lower = -1.0;  // none, as with AnalyticalMethod 1
    double upper = 100.0;
    const char* inputPath = nullptr;  // null or "-": standard input
};

// The recorded pairs as the prediction cycle hands them on: seconds since
// the first pair (the difference taken in double) and values, as 32-bit
// floats.
struct RecordedSeries {
    double first = 0.0, last = 0.0;  // the first and the latest time, as read
    std::vector<float> x, y;
};

static void usage(FILE* out) {
    fprintf(out, "usage: vatixpredict [--from-hours H] [--to-hours H] [--lower X] [--upper X] [FILE | -]\n");
}

// A finite decimal number filling the whole text.
static bool parseNumber(const char* text, double* value) {
    char* end = nullptr;
    errno = 0;
    const double v = strtod(text, &end);
    if (end == text || *end != '\0' || errno == ERANGE || !isfinite(v)) return false;
    *value = v;
    return true;
}

// What the agent can hold. Samples, limits and times since the oldest
// sample are 32-bit floats inside the prediction; the horizon is given to
// the agent in whole hours of a 32-bit int.
static bool fitsFloat(double v) { return isfinite(static_cast<float>(v)); }
static bool fitsHours(double v) { return v >= (double)INT32_MIN && v <= (double)INT32_MAX; }

// Accepts "--name VALUE" and "--name=VALUE"; advances *i past what it used.
// Returns 1 when argv[*i] is the option, 0 when it is not, -1 on a bad value.
static int numberOption(int argc, char** argv, int* i, const char* name, const char* what, bool (*fits)(double),
                        const char* range, double* number) {
    const size_t length = strlen(name);
    const char* arg = argv[*i];
    if (strncmp(arg, name, length) != 0) return 0;
    const char* value = nullptr;
    if (arg[length] == '=') {
        value = arg + length + 1;
    } else if (arg[length] == '\0') {
        if (*i + 1 >= argc) {
            fprintf(stderr, "vatixpredict: %s needs %s\n", name, what);
            return -1;
        }
        value = argv[++*i];
    } else {
        return 0;
    }
    if (!parseNumber(value, number)) {
        fprintf(stderr, "vatixpredict: %s: \"%s\" is not %s\n", name, value, what);
        return -1;
    }
    if (!fits(*number)) {
        fprintf(stderr, "vatixpredict: %s: %s is out of range (%s)\n", name, value, range);
        return -1;
    }
    return 1;
}

// Returns 0 to go on, or the exit status (after a message).
static int parseArguments(int argc, char** argv, PredictOptions* options) {
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) {
            usage(stdout);
            exit(0);
        }
        static const char kHours[] = "hours from -2147483648 to 2147483647";
        static const char kLimit[] = "a 32-bit float: at most 3.4e38 either way";
        int used = numberOption(argc, argv, &i, "--from-hours", "a number of hours", fitsHours, kHours,
                                &options->fromHours);
        if (used == 0)
            used = numberOption(argc, argv, &i, "--to-hours", "a number of hours", fitsHours, kHours,
                                &options->toHours);
        if (used == 0) used = numberOption(argc, argv, &i, "--lower", "a limit", fitsFloat, kLimit, &options->lower);
        if (used == 0) used = numberOption(argc, argv, &i, "--upper", "a limit", fitsFloat, kLimit, &options->upper);
        if (used < 0) return kExitBadInput;
        if (used > 0) continue;
        if (arg[0] == '-' && arg[1] != '\0') {
            fprintf(stderr, "vatixpredict: unknown option %s\n", arg);
            usage(stderr);
            return kExitBadInput;
        }
        if (options->inputPath != nullptr) {
            fprintf(stderr, "vatixpredict: more than one input file (%s and %s)\n", options->inputPath, arg);
            return kExitBadInput;
        }
        options->inputPath = arg;
    }
    if (options->toHours < options->fromHours) {
        fprintf(stderr, "vatixpredict: --to-hours %g is before --from-hours %g\n", options->toHours,
                options->fromHours);
        return kExitBadInput;
    }
    return 0;
}

// Parses one line into a pair. Returns 1 for a pair, 0 for a line to
// ignore, -1 for a line that is not two finite numbers (a NUL byte in it
// included).
static int parsePairLine(char* line, size_t length, double* time, double* value) {
    if (strlen(line) != length) return -1;
    line[strcspn(line, "\r")] = '\0';
    char* p = line + strspn(line, " \t");
    if (*p == '\0' || *p == '#') return 0;
    char* end = nullptr;
    errno = 0;
    *time = strtod(p, &end);
    if (end == p || errno == ERANGE || !isfinite(*time)) return -1;
    p = end;
    if (*p != ' ' && *p != '\t') return -1;
    *value = strtod(p, &end);
    if (end == p || errno == ERANGE || !isfinite(*value)) return -1;
    p = end + strspn(end, " \t");
    return *p == '\0' ? 1 : -1;
}

// Returns 0, or the exit status after a message naming the source and line.
static int readSeries(FILE* in, const char* source, RecordedSeries* series) {
    InputLine line;
    long number = 0;
    int status = 0;
    int got;
    while ((got = readInputLine(in, &line, VATIX_TOOL_LINE_MAX)) == INPUT_LINE) {
        number++;
        double time = 0, value = 0;
        const int kind = parsePairLine(line.text, line.length, &time, &value);
        if (kind < 0) {
            fprintf(stderr, "vatixpredict: %s:%ld: expected two numbers \"time value\", got \"%.80s\"\n", source,
                    number, line.text);
            status = kExitBadInput;
            break;
        }
        if (kind == 0) continue;
        if (!fitsFloat(value)) {
            fprintf(stderr, "vatixpredict: %s:%ld: value %g is out of range (a 32-bit float: at most 3.4e38 "
                            "either way)\n", source, number, value);
            status = kExitBadInput;
            break;
        }
        if (series->x.empty()) {
            series->first = series->last = time;
        } else if (time < series->last) {
            fprintf(stderr, "vatixpredict: %s:%ld: the time goes backwards: %.15g after %.15g\n", source, number,
                    time, series->last);
            status = kExitBadInput;
            break;
        }
        // the first pair is time 0; every later one is held as float seconds since it
        if (!fitsFloat(time - series->first)) {
            fprintf(stderr, "vatixpredict: %s:%ld: time %.15g is out of range (at most 3.4e38 seconds from the "
                            "first time, %.15g)\n", source, number, time, series->first);
            status = kExitBadInput;
            break;
        }
        if ((long)series->x.size() >= VATIX_TOOL_SAMPLES_MAX) {
            fprintf(stderr, "vatixpredict: %s:%ld: more than %ld samples; an input holds at most that many\n", source,
                    number, (long)VATIX_TOOL_SAMPLES_MAX);
            status = kExitBadInput;
            break;
        }
        series->last = time;
        series->x.push_back(static_cast<float>(time - series->first));
        series->y.push_back(static_cast<float>(value));
    }
    if (got == INPUT_TOO_LONG) {
        fprintf(stderr, "vatixpredict: %s:%ld: the line is longer than %lu bytes\n", source, number + 1,
                (unsigned long)VATIX_TOOL_LINE_MAX);
        status = kExitBadInput;
    } else if (got == INPUT_FAILED) {
        fprintf(stderr, "vatixpredict: cannot read %s: %s\n", source, strerror(errno));
        status = kExitBadInput;
    }
    freeInputLine(&line);
    return status;
}

static void printPoints(FILE* out, const float* xp, const float* yp, int count) {
    for (int j = 0; j < count; j++) fprintf(out, "%f %f\n", xp[j], yp[j]);
}

int main(int argc, char** argv) {
    PredictOptions options;
    int status = parseArguments(argc, argv, &options);
    if (status != 0) return status;

    RecordedSeries series;
    const bool fromStdin = options.inputPath == nullptr || strcmp(options.inputPath, "-") == 0;
    if (fromStdin) {
        status = readSeries(stdin, "standard input", &series);
    } else {
        FILE* in = fopen(options.inputPath, "r");
        if (in == nullptr) {
            fprintf(stderr, "vatixpredict: cannot open %s: %s\n", options.inputPath, strerror(errno));
            return kExitBadInput;
        }
        status = readSeries(in, options.inputPath, &series);
        fclose(in);
    }
    if (status != 0) return status;

    std::vector<float>& x = series.x;
    std::vector<float>& y = series.y;
    float xp[kGridPoints], yp[kGridPoints];
    // The horizon counts from the newest sample, as in the agent.
    buildPredictionGrid(x.empty() ? 0.0f : x.back(), static_cast<float>(options.fromHours * 3600.0),
                        static_cast<float>(options.toHours * 3600.0), kGridPoints, xp);

    const ModelParams params = agentModelParams();
    char* name = nullptr;
    const int selected =
        select_model_and_predict(static_cast<int32_t>(x.size()), x.data(), y.data(), kGridPoints, xp, yp, &params, &name);
    if (selected == SELECT_NO_MEMORY || selected == SELECT_FAILED) {
        // What could not be allocated is already on standard error.
        fprintf(stderr, "vatixpredict: the model selection could not be completed\n");
        return 1;
    }
    fprintf(stdout, "model: %s\n", name ? name : no_model);
    if (selected == 1 && !x.empty()) {
        double hours = -1.0;
        if (findLimitCrossing(kGridPoints, xp, yp, x.back(), y.back(), static_cast<float>(options.lower),
                              static_cast<float>(options.upper), &hours))
            fprintf(stdout, "exhaustion: %.2f hours\n", hours);
        else
            fprintf(stdout, "exhaustion: none within horizon\n");
        printPoints(stdout, xp, yp, kGridPoints);
    }
    free(name);
    if (fflush(stdout) != 0) {
        fprintf(stderr, "vatixpredict: cannot write the prediction: %s\n", strerror(errno));
        return 1;
    }
    return 0;
}
