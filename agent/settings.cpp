// The [settings] section of the configuration file. A file written for the
// eleven positional tokens alone never holds it, so such a file reads as it
// always has; the section adds named settings without moving any token.
#include "agent/settings.h"

#include <stddef.h>
#include <string.h>

#include "base/DEBUGMSG.h"
#include "base/decimal.h"
#include "base/tokens.h"

int readConfigText(FILE* config, char* token, const char* configPath) {
    TextCursor cursor = streamCursor(config);
    size_t whole = 0;
    if (readBoundedToken(&cursor, TEXT_SPACE_LOCALE, TOKEN_SURPLUS_DROPPED, token, CONFIG_TOKEN_SIZE, &whole) != 1)
        return EOF;
    // The rest of a longer token was skipped, so that the tokens after it
    // keep their places.
    if (whole > CONFIG_TOKEN_SIZE - 1)
        DEBUGMSG("A token in file %s is longer than %d characters; only its first %d are used: %s\n",
                 configPath, CONFIG_TOKEN_SIZE - 1, CONFIG_TOKEN_SIZE - 1, token);
    return 1;
}

int readConfigInt(FILE* config, int* value) {
    TextCursor cursor = streamCursor(config);
    int c = cursorGet(&cursor);
    while (isTextSpace(c, TEXT_SPACE_LOCALE)) c = cursorGet(&cursor);
    if (c == EOF) return EOF;
    cursorUnget(&cursor, c);
    long start = ftell(config);
    long long v = 0;
    if (readDecimal(&cursor, TEXT_SPACE_LOCALE, &v) != 1) {
        // Not a number: leave the token where it is for the next reader
        // (where the stream cannot seek, only its sign stays consumed).
        if (start >= 0) fseek(config, start, SEEK_SET);
        return 0;
    }
    *value = clampToInt(v);
    return 1;
}

namespace {

// One setting: its name, the field of ConfigSettings it sets, and its words
// separated by "|". A word's place in the list is the value stored, so the
// first word is the default (a zeroed record).
struct SettingRow {
    const char* name;
    int32_t ConfigSettings::*field;
    const char* words;
};

const SettingRow kSettingRows[] = {
    {"event_rule", &ConfigSettings::EventRule, "halfway|sustained"},
    {"log", &ConfigSettings::LogLevel, "full|cycle"},
    {"profile", &ConfigSettings::Profile, "spec|lean"},
};

const SettingRow* findSetting(const char* name) {
    for (const SettingRow& row : kSettingRows)
        if (strcmp(row.name, name) == 0) return &row;
    return nullptr;
}

// The place of `word` in the row's list, or -1.
int wordIndex(const SettingRow* row, const char* word) {
    size_t length = strlen(word);
    int index = 0;
    for (const char* w = row->words;; ++index) {
        const char* end = strchr(w, '|');
        size_t n = end != nullptr ? (size_t)(end - w) : strlen(w);
        if (n == length && strncmp(w, word, n) == 0) return index;
        if (end == nullptr) return -1;
        w = end + 1;
    }
}

int failSetting(const char** eventMessage, const char* message) {
    *eventMessage = message;
    return -1;
}

}  // namespace

int applySetting(ConfigSettings* settings, const char* name, const char* word) {
    const SettingRow* row = findSetting(name);
    if (row == nullptr) return 0;
    int index = wordIndex(row, word);
    if (index < 0) return -1;
    settings->*(row->field) = index;
    return 1;
}

const char* settingWords(const char* name) {
    const SettingRow* row = findSetting(name);
    return row != nullptr ? row->words : nullptr;
}

int readSettingsSection(FILE* config, ConfigSettings* settings, const char* configPath, char* token,
                        const char** eventMessage) {
    const size_t kRows = sizeof kSettingRows / sizeof kSettingRows[0];
    bool given[kRows] = {};
    while (readConfigText(config, token, configPath) != EOF) {
        char* equals = strchr(token, '=');
        if (equals == nullptr) {
            DEBUGMSG("The token \"%s\" in the [settings] of configuration file %s is not a name=value setting.\n",
                     token, configPath);
            return failSetting(eventMessage, "Unknown Setting In Configuration File");
        }
        *equals = '\0';
        const char* name = token;
        const char* word = equals + 1;
        const SettingRow* row = findSetting(name);
        if (row == nullptr) {
            DEBUGMSG("Unknown setting \"%s\" in configuration file %s.\n", name, configPath);
            return failSetting(eventMessage, "Unknown Setting In Configuration File");
        }
        size_t which = (size_t)(row - kSettingRows);
        if (given[which]) {
            DEBUGMSG("The setting %s is given more than once in configuration file %s.\n", name, configPath);
            return failSetting(eventMessage, "Setting Given Twice In Configuration File");
        }
        if (applySetting(settings, name, word) != 1) {
            DEBUGMSG("The setting %s in configuration file %s is \"%s\"; it takes one of %s.\n", name, configPath,
                     word, row->words);
            return failSetting(eventMessage, "Bad Setting Value In Configuration File");
        }
        given[which] = true;
        DEBUGMSG("Setting %s = %s\n", name, word);
    }
    // The lean profile keeps the debug log to a line per cycle and resource
    // unless the file names its log level.
    const size_t logRow = (size_t)(findSetting("log") - kSettingRows);
    if (settings->Profile == PROFILE_LEAN && !given[logRow]) {
        settings->LogLevel = DEBUG_LOG_CYCLE;
        DEBUGMSG("Setting log = cycle (the lean profile's)\n");
    }
    return 1;
}
