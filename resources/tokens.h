// Bounded readers of the declaration grammar, shared by the declaration
// scanner and the scratch-pad reader, over the ground layer's token reader
// (base/tokens.h): tokens are separated by the C locale's white space, and
// the surplus of a token longer than its buffer is read and dropped, so a
// long token never turns into two. Every reader stores at most size - 1
// characters and always ends the text with a NUL.
#ifndef VATIX_RESOURCES_TOKENS_H
#define VATIX_RESOURCES_TOKENS_H

#include <stddef.h>
#include <stdio.h>

// Longest token or argument the declaration grammar holds.
#define DECL_TEXT_MAX 127

// True for the characters that separate tokens (the C locale's white space).
int isTokenSpace(int c);

// Skips white space and reads one maximal run of other characters into
// buffer (cut to size - 1 characters; the character after the token is left
// in the stream). A NUL byte is an ordinary character of the token, so the
// text ends there. The token's whole length, before any cut, goes to
// *length when length is not null. Returns 1, or -1 at end of file before
// any character.
int readToken(FILE* stream, char* buffer, size_t size, size_t* length = nullptr);

// Reads one token and converts it whole as a decimal integer within the
// range of int. Returns 1 with the value, 0 when the token is no such
// number (it is consumed), -1 at end of file.
int readIntToken(FILE* stream, int* value);

#endif
