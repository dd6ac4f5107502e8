// Bounded copying into the fixed text fields of the agent's records.
#ifndef VATIX_BASE_FIELDS_H
#define VATIX_BASE_FIELDS_H

// Copies src into a fixed field of `size` bytes, cutting it to size - 1
// characters and always terminating it. A null src gives an empty text.
void copyField(char* dst, const char* src, unsigned long size);

#endif
