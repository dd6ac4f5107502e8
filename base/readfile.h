// Reading a file whole into memory, with a bound, so that its text can be
// parsed by a pure function: the /proc readers, the df capture readers and
// the mount check all read this way.
#ifndef VATIX_BASE_READFILE_H
#define VATIX_BASE_READFILE_H

#include <stddef.h>

// The text of one file. It starts in storage the owner gives (a fixed
// array, possibly none) and grows on the heap, doubling, up to `limit`
// bytes with the NUL. A buffer may be kept across reads: it then allocates
// only for a file larger than any before.
struct FileText {
    char* text;         // the contents, always NUL-terminated once read
    size_t length;      // bytes read
    size_t size;        // bytes text holds, the NUL included
    char* storage;      // the owner's fixed array (never freed here)
    size_t storageSize;
    size_t limit;       // the most text may hold, the NUL included
    int cut;            // 1 when the file held more than text does
};

// A buffer over the owner's storage (null with storageSize 0 for none),
// holding at most limit - 1 bytes of a file.
constexpr FileText fileTextOver(char* storage, size_t storageSize, size_t limit) {
    return FileText{storage, 0, storageSize, storage, storageSize, limit, 0};
}

// Frees what the buffer allocated; it is then over its storage again.
void fileTextFree(FileText* buffer);

// Results of readFileAt besides the length.
#define READ_FILE_NOT_OPENED (-1)  // the file does not open (or buffer has no room)
#define READ_FILE_FAILED (-2)      // a read failed: text holds what came before

// Opens path (relative to the directory descriptor dir, or AT_FDCWD) and
// reads it whole into buffer->text, NUL-terminated, with buffer->length set.
// A file longer than the limit (or than memory allows) is read up to there,
// the rest left unread, and buffer->cut set. The descriptor is closed again
// on every path. Returns the length (0 or more), READ_FILE_NOT_OPENED or
// READ_FILE_FAILED.
long readFileAt(int dir, const char* path, FileText* buffer);

// Cuts the text back to its last whole line (just past its last '\n'), for
// a text that was cut: its last line may be a part of a longer one.
void fileTextWholeLines(FileText* buffer);

#endif
