// Allocation of the work arrays of the numerical kernels and of model
// selection. Every array gets two spare elements beyond its count.
//   - a count below 1 writes "trying to allocate %s with size %d \n" to
//     standard error and the allocation goes ahead (with the two spare
//     elements only, so a negative count never wraps into a huge request);
//   - a failed allocation writes "Error allocating array %s\n" and
//     "Sizeof %d, n_elements %d\n" to standard error and ends the process
//     with exit status 1.
// Arrays are released with free().
#ifndef VATIX_NUMERIC_ALLOCATE_H
#define VATIX_NUMERIC_ALLOCATE_H

#include <stddef.h>
#include <stdlib.h>

// Contents undefined: for large arrays that the caller overwrites before use.
void* allocate_array(const char* name, long count, size_t elementSize);
// Contents zeroed.
void* allocate_zeroed_array(const char* name, long count, size_t elementSize);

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
