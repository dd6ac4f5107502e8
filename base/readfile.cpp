#include "base/readfile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

void fileTextFree(FileText* buffer) {
    if (buffer->text != buffer->storage) free(buffer->text);
    buffer->text = buffer->storage;
    buffer->size = buffer->storageSize;
    buffer->length = 0;
    if (buffer->text != nullptr && buffer->size > 0) buffer->text[0] = '\0';
}

// Doubles the room of the buffer, keeping its first `used` bytes; the first
// growth of a buffer without storage makes 8 kB. 0 at the limit or when
// memory runs out.
static int grow(FileText* buffer, size_t used) {
    if (buffer->size >= buffer->limit) return 0;
    size_t larger = buffer->size < 4096 ? 8192 : buffer->size * 2;
    if (larger > buffer->limit) larger = buffer->limit;
    char* grown = static_cast<char*>(malloc(larger));
    if (grown == nullptr) return 0;
    if (used > 0) memcpy(grown, buffer->text, used);
    if (buffer->text != buffer->storage) free(buffer->text);
    buffer->text = grown;
    buffer->size = larger;
    return 1;
}

// One read, passing over interruptions.
static ssize_t readSome(int fd, char* into, size_t n) {
    for (;;) {
        ssize_t got = read(fd, into, n);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

long readFileAt(int dir, const char* path, FileText* buffer) {
    buffer->length = 0;
    buffer->cut = 0;
    if (buffer->size == 0 && !grow(buffer, 0)) return READ_FILE_NOT_OPENED;
    buffer->text[0] = '\0';
    int fd = openat(dir, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return READ_FILE_NOT_OPENED;
    size_t total = 0;
    int failed = 0;
    for (;;) {
        if (total + 1 >= buffer->size && !grow(buffer, total)) {
            // Full: whether anything is left over is all that is asked.
            char probe;
            ssize_t more = readSome(fd, &probe, 1);
            if (more < 0) failed = 1;
            buffer->cut = more > 0;
            break;
        }
        ssize_t got = readSome(fd, buffer->text + total, buffer->size - 1 - total);
        if (got < 0) failed = 1;
        if (got <= 0) break;
        total += (size_t)got;
    }
    close(fd);
    buffer->text[total] = '\0';
    buffer->length = total;
    return failed ? READ_FILE_FAILED : (long)total;
}

void fileTextWholeLines(FileText* buffer) {
    size_t n = buffer->length;
    while (n > 0 && buffer->text[n - 1] != '\n') --n;
    buffer->length = n;
    buffer->text[n] = '\0';
}
