#include "numeric/median_filter.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/DEBUGMSG.h"
#include "numeric/allocate.h"
#include "numeric/binSearch.h"
#include "numeric/vector_matrix_op.h"

// Inserts v into the ascending buffer of *size values, before its equals.
static void insertSorted(float* buff, int* size, float v) {
    int p = 0;
    if (FindSMGeq(buff, *size, v, 1, &p)) {
        memmove(buff + p + 1, buff + p, static_cast<size_t>(*size - p) * sizeof(float));
        buff[p] = v;
    } else {
        buff[*size] = v;
    }
    (*size)++;
}

// Removes one element equal to v; returns 0 when there is none.
static int removeSorted(float* buff, int* size, float v) {
    int p = 0;
    if (!BinSearch(buff, *size, v, 1, &p)) return 0;
    memmove(buff + p, buff + p + 1, static_cast<size_t>(*size - p - 1) * sizeof(float));
    (*size)--;
    return 1;
}

static void logFailedRemoval(const float* buff, int size) {
    DEBUGMSG("Median filtering, error in binary search BinSearch for\n");
    DEBUGMSG("curr_window_size = %d, buffer = \n", size);
    for (int k = 0; k < size; k++) DEBUGMSG("%f \n", buff[k]);
    DEBUGMSG("Median filtering, error in binary search BinSearch");
}

// The buffer has room for w + 2 values. When it already holds that many
// after a failed removal, the next insertion would overflow it: drop a value
// that compares unequal to itself (the kind that cannot be found), or the
// last one if there is none.
static void keepRoom(float* buff, int* size, int w) {
    if (*size < w + 2) return;
    int p = *size - 1;
    for (int k = 0; k < *size; k++)
        if (buff[k] != buff[k]) {
            p = k;
            break;
        }
    memmove(buff + p, buff + p + 1, static_cast<size_t>(*size - p - 1) * sizeof(float));
    (*size)--;
}

int median_filter(int n, const float* x, int w, int s, float* y) {
    if (w < 1) {
        DEBUGMSG("median_filter: the window size should be >=1");
        fprintf(stderr, "trying to allocate %s with size %d \n", "buff", w);
        return 0;
    }
    if (s < 1) {
        DEBUGMSG("median_filter: the window stride should be >=1");
        return 0;
    }
    if (w == 1) {
        if (y != x) scopy(n / s, x, s, y, 1);
        return n / s;
    }
    if (n < w) return 0;

    float* buff = float_array("buff", w);
    if (buff == nullptr) return -1;
    int curr_window_size = 0;
    for (int i = 0; i < w; i++) insertSorted(buff, &curr_window_size, x[i]);

    const int outputs = (n - w) / s + 1;
    int emitted = 0;
    y[emitted++] = buff[curr_window_size / 2];
    int i = w;
    while (emitted < outputs) {
        for (int step = 0; step < s; step++, i++) {
            if (!removeSorted(buff, &curr_window_size, x[i - w])) {
                logFailedRemoval(buff, curr_window_size);
                keepRoom(buff, &curr_window_size, w);
            }
            insertSorted(buff, &curr_window_size, x[i]);
        }
        y[emitted++] = buff[curr_window_size / 2];
    }
    free(buff);
    return outputs;
}

int median_filter_with_border_effects(int n, const float* x, int w, int s, float* y) {
    if (n < 1 || w < 1 || s < 1) return 0;
    const int before = w / 2, after = (w - 1) / 2;
    float* buff = float_array("buff", w);
    if (buff == nullptr) return -1;
    int outputs = 0;
    for (long centre = 0; centre < n; centre += s) {
        long first = centre - before < 0 ? 0 : centre - before;
        long last = centre + after > n - 1 ? n - 1 : centre + after;
        int size = 0;
        for (long i = first; i <= last; i++) insertSorted(buff, &size, x[i]);
        y[outputs++] = buff[size / 2];
    }
    free(buff);
    return outputs;
}
