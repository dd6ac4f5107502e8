// The one decimal integer reader of the agent: white space, an optional
// sign, then digits, as fscanf's "%lld" reads them, but saturating instead
// of leaving an overflow undefined. Every reader of a count, a limit or an
// id in configuration, declarations, /proc and df captures uses it, over a
// stream or a text in memory (base/tokens.h).
#ifndef VATIX_BASE_DECIMAL_H
#define VATIX_BASE_DECIMAL_H

#include <stddef.h>

#include "base/tokens.h"

// Skips white space of the given kind, reads an optional '+' or '-' and
// then every digit that follows. A value beyond the range of long long is
// held at LLONG_MAX or LLONG_MIN, and *overflow (when not null) says whether
// it was: 1 held, 0 exact. The first character that is no digit is left
// unread.
// Returns 1 with *value set; 0 when no digit follows the sign (*value is
// untouched; the white space and the sign stay consumed, as with fscanf).
int readDecimal(TextCursor* cursor, TextSpace space, long long* value, int* overflow = nullptr);

// The same over length bytes of text, for parsers of a text in memory.
// Returns the number of bytes the number took (white space and sign
// included), or 0 when there is no number there (*value untouched).
size_t parseDecimal(const char* text, size_t length, TextSpace space, long long* value, int* overflow = nullptr);

// A whole text as one decimal number that fits an int: no white space, an
// optional sign, digits and nothing after them, within INT_MIN..INT_MAX.
// Returns 1 with *value set; 0 when the text is anything else (*value
// untouched).
int parseWholeInt(const char* text, size_t length, int* value);

// Holds a value to the range of int.
int clampToInt(long long value);

#endif
