#include "numeric/allocate.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

// The name of the array whose allocations fail, and how many more of them
// fail (below 0: all), for tests only; null in the agent.
static std::atomic<const char*> failingArray{nullptr};
static std::atomic<int> failuresLeft{0};

void failWorkArrayForTesting(const char* name, int times) {
    failuresLeft.store(times);
    failingArray.store(name);
}

// Whether this allocation of `name` is one that a test made fail.
static bool failedForTesting(const char* name) {
    const char* failing = failingArray.load();
    if (failing == nullptr || strcmp(failing, name) != 0) return false;
    int left = failuresLeft.load();
    while (left != 0) {
        if (left < 0) return true;
        if (failuresLeft.compare_exchange_weak(left, left - 1)) return true;
    }
    return false;
}

// Number of elements actually reserved: the count (never less than 0) plus
// the two spare elements. 0 when the byte size would not fit a size_t.
static size_t reservedElements(long count, size_t elementSize) {
    size_t elements = (count > 0 ? static_cast<size_t>(count) : 0) + 2;
    if (elementSize != 0 && elements > SIZE_MAX / elementSize) return 0;
    return elements;
}

static void* allocateChecked(const char* name, long count, size_t elementSize, bool zeroed) {
    if (count < 1) fprintf(stderr, "trying to allocate %s with size %ld \n", name, count);
    size_t elements = reservedElements(count, elementSize);
    if (failedForTesting(name)) elements = 0;
    void* p = nullptr;
    if (elements != 0) p = zeroed ? calloc(elements, elementSize) : malloc(elements * elementSize);
    if (p == nullptr) {
        fprintf(stderr, "Error allocating array %s\n", name);
        fprintf(stderr, "Sizeof %d, n_elements %ld\n", static_cast<int>(elementSize), count);
    }
    return p;
}

void* allocate_array(const char* name, long count, size_t elementSize) {
    return allocateChecked(name, count, elementSize, false);
}

void* allocate_zeroed_array(const char* name, long count, size_t elementSize) {
    return allocateChecked(name, count, elementSize, true);
}
