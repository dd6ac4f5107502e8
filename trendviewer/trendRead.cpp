#include "trendviewer/trendRead.h"

#include <limits.h>
#include <locale.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/fields.h"
#include "base/numericLocale.h"
#include "prediction/trendNames.h"
#include "resources/chain.h"

int truncateToInt(double value) {
    if (isnan(value)) return 0;
    if (value >= (double)INT_MAX) return INT_MAX;
    if (value <= (double)INT_MIN) return INT_MIN;
    return (int)value;
}

int collectDescriptors(TrendDescriptor** out, int* count) {
    *out = nullptr;
    *count = 0;
    int found = 0;
    // Only copies are made under the lock; the JNI calls that hand the
    // texts to the host come after it is released.
    chainLock();
    Clasp* clasp = pResourceClasp;
    if (clasp != nullptr && clasp->pFirstLink != nullptr) {
        int n = 0;
        for (const Link* l = clasp->pFirstLink; l != nullptr; l = l->pNextLink) n++;
        TrendDescriptor* list = static_cast<TrendDescriptor*>(malloc(sizeof(TrendDescriptor) * (size_t)n));
        if (list != nullptr) {
            int i = 0;
            for (const Link* l = clasp->pFirstLink; l != nullptr && i < n; l = l->pNextLink, i++) {
                copyField(list[i].NameIs, l->NameIs, sizeof list[i].NameIs);
                copyField(list[i].Descriptor1, l->Descriptor1, sizeof list[i].Descriptor1);
            }
            *out = list;
            *count = i;
            found = 1;
        }
    }
    chainUnlock();
    return found;
}

int buildTrendPath(char* out, size_t size, const char* home, const char* name, const char* instance,
                   const char* series) {
    return formatTrendPath(out, size, home, name, instance, series);
}

// Reads the label's four fields, the file positioned after a word "label".
// Returns the number of fields matched (0 when the text after the word is
// not a label of the trend-file format), or EOF.
static int scanLabelFields(FILE* f, char* stamp, char* tte, char* model, char* notif) {
    stamp[0] = tte[0] = model[0] = notif[0] = '\0';
    return fscanf(f, " '@ %255[^,], %255[^,], %255[^,], %255[^']'", stamp, tte, model, notif);
}

int readTimeStampLabel(const char* path, int* timeStamp, char* label, float* level) {
    FILE* f = fopen(path, "r");
    if (f == nullptr) return 3;
    // Numbers are read with a decimal point whatever the process locale,
    // through a locale of this thread only.
    locale_t previous = enterNumericLocale();

    char word[TV_WORD_SIZE];
    char stamp[TV_WORD_SIZE], tte[TV_WORD_SIZE], model[TV_WORD_SIZE], notif[TV_WORD_SIZE];
    int matched = 0;
    while (fscanf(f, "%255s", word) == 1) {
        if (strcmp(word, "label") != 0) continue;
        matched = scanLabelFields(f, stamp, tte, model, notif);
        // A "label" word that does not open a label (such as the one of
        // "show label") is passed over; the search goes on after it.
        if (matched == EOF) break;
        if (matched >= 1) break;
    }
    if (matched >= 1) {
        long ts = strtol(stamp, nullptr, 10);
        if (ts > INT_MAX) ts = INT_MAX;
        if (ts < INT_MIN) ts = INT_MIN;
        *timeStamp = (int)ts;
        snprintf(label, TV_LABEL_SIZE, "Algorithm: %s.      %s.", model, tte);
        float value = 0.0f;
        if (sscanf(notif, "notif level=%f", &value) == 1)
            *level = value;
        else
            *level = -3.0f;
    }

    leaveNumericLocale(previous);
    fclose(f);
    return 0;
}

int findLimit(const char* path, int* limit) {
    FILE* f = fopen(path, "r");
    if (f == nullptr) return 3;
    // Numbers are read with a decimal point whatever the process locale,
    // through a locale of this thread only.
    locale_t previous = enterNumericLocale();

    char word[TV_WORD_SIZE];
    int state = 0;
    while (fscanf(f, "%255s", word) == 1) {
        if (state == 2) {
            *limit = truncateToInt(strtod(word, nullptr));
            break;
        }
        if (state == 1 && strcmp(word, "=") == 0)
            state = 2;
        else if (strcmp(word, "limit(x)") == 0)
            state++;
    }

    leaveNumericLocale(previous);
    fclose(f);
    return 0;
}

int forEachWord(const char* path, int (*each)(const char* word, void* ctx), void* ctx) {
    FILE* f = fopen(path, "r");
    if (f == nullptr) return -1;
    char word[TV_WORD_SIZE];
    int count = 0;
    while (fscanf(f, "%255s", word) == 1) {
        if (each(word, ctx) == 0) break;
        count++;
    }
    fclose(f);
    return count;
}
