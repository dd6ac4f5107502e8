// The readers of the configuration file's tokens, and its [settings]
// section: named settings after its eleven positional tokens, each a word
// out of a fixed list.
#ifndef VATIX_AGENT_SETTINGS_H
#define VATIX_AGENT_SETTINGS_H

#include <stdint.h>
#include <stdio.h>

#include "resources/records.h"

// Size of the configuration's token buffer (tokens of at most 255 characters).
#define CONFIG_TOKEN_SIZE 256

// One whitespace-delimited text token into token (CONFIG_TOKEN_SIZE bytes).
// Returns 1, or EOF at the end of the file. A longer token is cut to 255
// characters, the rest of it skipped and the cut logged.
int readConfigText(FILE* config, char* token, const char* configPath);

// One optionally signed decimal integer, as "%d" reads it: 1 when read,
// EOF at the end of the file, 0 (nothing consumed, *value unchanged) when
// the next token does not start with a number. Values beyond the range of
// an int are held at INT_MAX or INT_MIN.
int readConfigInt(FILE* config, int* value);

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
