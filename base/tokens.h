// The one bounded token reader of the agent, over an open stream or over a
// text in memory, with the same rules for both: configuration and
// declaration files are read from their streams, /proc files and df
// captures are read whole and then parsed from memory.
//
// A token is a maximal run of characters that are not white space. Which
// characters count as white space is the caller's choice (TextSpace), since
// the agent's readers differ in it: fscanf's "%s" and "%d" skip what
// isspace() says in the thread's locale, the declaration grammar the C
// locale's six characters, df rows the same but the line break, and the
// mount table and /proc status lines only blanks and tabs. A NUL byte
// is an ordinary character of a token.
#ifndef VATIX_BASE_TOKENS_H
#define VATIX_BASE_TOKENS_H

#include <stddef.h>
#include <stdio.h>

// The characters that separate tokens.
enum TextSpace {
    TEXT_SPACE_BLANKS,  // ' ' and '\t'
    TEXT_SPACE_LINE,    // ' ', '\t', '\v', '\f', '\r': the C locale's white space within a line
    TEXT_SPACE_C,       // the same and '\n': the C locale's white space
    TEXT_SPACE_LOCALE,  // isspace() in the thread's locale, as fscanf skips it
};

// 1 when c (a character as getc returns it) is white space of that kind,
// else 0; EOF is none.
int isTextSpace(int c, TextSpace space);

// A text read one character at a time: an open stream (not closed here), or
// length bytes in memory (not copied: they must outlive the cursor).
struct TextCursor {
    FILE* stream;      // null for a text in memory
    const char* text;  // the text in memory
    size_t length;
    size_t offset;     // the next character of the text in memory
};

TextCursor streamCursor(FILE* stream);
TextCursor textCursor(const char* text, size_t length);

// The next character as an unsigned char, or EOF at the end.
int cursorGet(TextCursor* cursor);
// Gives back c, the character cursorGet just returned (nothing for EOF).
void cursorUnget(TextCursor* cursor, int c);

// What becomes of the characters of a token beyond the caller's buffer.
enum TokenSurplus {
    TOKEN_SURPLUS_DROPPED,    // read and dropped: a long token never turns into two
    TOKEN_SURPLUS_CONTINUES,  // left unread: they are the next token, as with fscanf's "%511s"
};

// Skips white space and reads one token into buffer, cut to size - 1
// characters and always terminated (nothing is stored when size is 0). The
// character after the token is left unread. The token's whole length before
// any cut (with TOKEN_SURPLUS_CONTINUES: the characters stored) goes to
// *whole when whole is not null.
// Returns 1 when a token was read; -1 at the end of the text before any
// character of a token (buffer then holds an empty text).
int readBoundedToken(TextCursor* cursor, TextSpace space, TokenSurplus surplus, char* buffer, size_t size,
                     size_t* whole = nullptr);

// The next token of a text in memory, without copying: skips white space
// and sets *word to its first character and *n to its length.
// Returns 1 when there is a token; 0 at the end of the text (or for a
// stream cursor, which has no text to point into).
int cursorNextWord(TextCursor* cursor, TextSpace space, const char** word, size_t* n);

// Reads tokens until one equals label. Tokens are cut to size - 1
// characters in the caller's buffer, with the given surplus rule.
// Returns 1 with the cursor just after the label; 0 at the end of the text.
int cursorFindLabel(TextCursor* cursor, TextSpace space, TokenSurplus surplus, const char* label, char* buffer,
                    size_t size);

#endif
