/*
 * Joins and recognises trend-file names, refusing any result that would be cut short. The path
 * builder takes an instance already in file-safe form, while the locator cleans a raw one itself,
 * so both must join the parts in the same order. A search calls the locator first, then tests each
 * listed name against its prefix.
 */
#include "prediction/trendNames.h"

#include <stdio.h>
#include <string.h>

#include "base/cleanfilename.h"

int trendNamePartIsSafe(const char* text) { return text != nullptr && strchr(text, '/') == nullptr; }

int formatTrendPath(char* out, size_t size, const char* home, const char* name, const char* safeInstance,
                    const char* series) {
    if (size == 0) return 0;
    out[0] = '\0';
    if (home == nullptr || !trendNamePartIsSafe(name) || !trendNamePartIsSafe(safeInstance)) return 0;
    if (series != nullptr && !trendNamePartIsSafe(series)) return 0;
    int n;
    if (series == nullptr)
        n = snprintf(out, size, "%s%s%s" TREND_SCRIPT_ENDING, home, name, safeInstance);
    else
        n = snprintf(out, size, "%s%s%s" TREND_POINTS_PREFIX "%s" TREND_POINTS_ENDING, home, name, safeInstance,
                     series);
    // snprintf returns the length it needed, so n equal to size already means a lost last
    // character.
    if (n < 0 || (size_t)n >= size) {
        out[0] = '\0';
        return 0;
    }
    return 1;
}

int locateTrendFiles(const char* home, const char* name, const char* instance, char* directory, size_t dirSize,
                     char* prefix, size_t prefixSize) {
    if (dirSize == 0 || prefixSize == 0) return 0;
    directory[0] = '\0';
    prefix[0] = '\0';
    if (home == nullptr || instance == nullptr || !trendNamePartIsSafe(name)) return 0;

    const char* slash = strrchr(home, '/');
    const char* homeTail = slash != nullptr ? slash + 1 : home;
    // For home "/d/ab" the slash is at index 2, so three characters, "/d/", are the directory and
    // "ab" starts the prefix.
    int n = slash != nullptr ? snprintf(directory, dirSize, "%.*s", (int)(slash - home + 1), home)
                             : snprintf(directory, dirSize, ".");
    if (n < 0 || (size_t)n >= dirSize) {
        directory[0] = '\0';
        return 0;
    }

    int m = snprintf(prefix, prefixSize, "%s%s", homeTail, name);
    if (m < 0 || (size_t)m >= prefixSize) {
        directory[0] = prefix[0] = '\0';
        return 0;
    }
    size_t used = (size_t)m;
    int whole = cleanfilenameBounded(instance, prefix + used, prefixSize - used);
    used += strlen(prefix + used);
    // Equality fails too, leaving room for the terminator: with used 5, "BM" needs a prefixSize of
    // 8.
    if (!whole || used + strlen(TREND_POINTS_PREFIX) >= prefixSize) {
        directory[0] = prefix[0] = '\0';
        return 0;
    }
    memcpy(prefix + used, TREND_POINTS_PREFIX, strlen(TREND_POINTS_PREFIX) + 1);
    return 1;
}

int isTrendFileOf(const char* fileName, const char* prefix) {
    if (fileName == nullptr || prefix == nullptr) return 0;
    if (strcmp(fileName, ".") == 0 || strcmp(fileName, "..") == 0) return 0;
    // An empty prefix matches here, so check locateTrendFiles's result before using its prefix.
    return strncmp(fileName, prefix, strlen(prefix)) == 0;
}
