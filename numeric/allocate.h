// Allocation of the work arrays of the numerical kernels and of model
// selection. Every array gets two spare elements beyond its count.
//   - a count below 1 writes "trying to allocate %s with size %d \n" to
//     standard error and the allocation goes ahead (with the two spare
//     elements only, so a negative count never wraps into a huge request);
//   - a failed allocation writes "Error allocating array %s\n" and
//     "Sizeof %d, n_elements %d\n" to standard error and returns null; the
//     routine that asked gives up its work and reports it to its caller
//     (the library runs inside the host's process, which it must not end).
// Arrays are released with free().
#ifndef VATIX_NUMERIC_ALLOCATE_H
#define VATIX_NUMERIC_ALLOCATE_H

#include <stddef.h>
#include <stdlib.h>

// The result of a fit or an error measure whose work arrays could not be
// allocated: a sum or mean of squares is never negative.
#define FIT_NO_MEMORY (-1.0)

// Contents undefined: for large arrays that the caller overwrites before use.
// Null when the allocation failed.
void* allocate_array(const char* name, long count, size_t elementSize);
// Contents zeroed. Null when the allocation failed.
void* allocate_zeroed_array(const char* name, long count, size_t elementSize);

// Test seam: the next `times` allocations of the array of that name (every
// one for times < 0; null: of none) fail as if memory had run out.
void failWorkArrayForTesting(const char* name, int times = -1);

inline float* float_array(const char* name, long count) {
    return static_cast<float*>(allocate_zeroed_array(name, count, sizeof(float)));
}
inline int* int_array(const char* name, long count) {
    return static_cast<int*>(allocate_zeroed_array(name, count, sizeof(int)));
}
inline double* double_array(const char* name, long count) {
    return static_cast<double*>(allocate_zeroed_array(name, count, sizeof(double)));
}

// A work array that releases itself when it goes out of scope: holds what
// one of the routines above returned (or nothing), and frees it on every
// path out of the scope that owns it.
template <class T>
struct WorkArray {
    T* data = nullptr;
    WorkArray() = default;
    explicit WorkArray(T* allocated) : data(allocated) {}
    ~WorkArray() { free(data); }
    WorkArray(const WorkArray&) = delete;
    WorkArray& operator=(const WorkArray&) = delete;
    // Takes over a new array, releasing the one held before.
    void hold(T* allocated) {
        free(data);
        data = allocated;
    }
    operator T*() const { return data; }
};

#endif
