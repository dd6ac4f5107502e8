// The [settings] section of the configuration file: named settings after
// its eleven positional tokens, each a word out of a fixed list.
#ifndef VATIX_AGENT_SETTINGS_H
#define VATIX_AGENT_SETTINGS_H

#include <stdint.h>
#include <stdio.h>

#include "resources/records.h"

// The token that opens the section, right after the eleventh token.
#define SETTINGS_SECTION "[settings]"

// Reads the name=value tokens of the section from the stream, which stands
// right after the SETTINGS_SECTION token, up to the end of the file, into
// *settings; `token` is a buffer of CONFIG_TOKEN_SIZE bytes. Each accepted
// setting is logged once ("Setting event_rule = sustained"). Returns 1 when
// every token was a known setting, given once, with one of its words.
// Otherwise it logs a line naming the token and the file and returns -1
// with *eventMessage the text of the fatal event; the settings read before
// that token stay set.
int readSettingsSection(FILE* config, ConfigSettings* settings, const char* configPath, char* token,
                        const char** eventMessage);

// Sets the setting `name` to the word `word`: 1 when done, 0 when there is
// no such setting, -1 when the word is not one of its words.
int applySetting(ConfigSettings* settings, const char* name, const char* word);

// The words of the setting `name`, separated by "|" ("halfway|sustained"),
// or null when there is no such setting.
const char* settingWords(const char* name);

#endif
