#include "numeric/binSearch.h"

int BinSearch(const float* a, int m, float v, int order, int* pos) {
    if (m < 1) return 0;
    int lo = 0, hi = m - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        if (a[mid] == v) {
            *pos = mid;
            return 1;
        }
        bool goRight = order == 1 ? a[mid] < v : a[mid] > v;
        if (goRight)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return 0;
}

// FindSMGeq and FindLGLeq test both ends first (which settles the cases where
// every element or no element qualifies), bisect between an end that does
// not qualify and one that does, then step one element at a time towards
// the required end of a run of qualifying elements. On sorted data the
// bisection already stops at the boundary; the stepping keeps the result
// in bounds when not-a-number values break the order.

int FindSMGeq(const float* a, int m, float v, int order, int* pos) {
    if (m < 1) return 0;
    if (order == 1) {
        if (a[0] >= v) {
            *pos = 0;
            return 1;
        }
        if (!(a[m - 1] >= v)) {
            *pos = m;
            return 0;
        }
        // a[lo] < v (not qualifying), a[hi] >= v.
        int lo = 0, hi = m - 1;
        while (hi - lo > 1) {
            int mid = lo + (hi - lo) / 2;
            if (a[mid] >= v)
                hi = mid;
            else
                lo = mid;
        }
        while (hi > 0 && a[hi - 1] >= v) hi--;
        *pos = hi;
        return 1;
    }
    if (a[m - 1] >= v) {
        *pos = m - 1;
        return 1;
    }
    if (!(a[0] >= v)) {
        *pos = -1;
        return 0;
    }
    // a[lo] >= v, a[hi] < v.
    int lo = 0, hi = m - 1;
    while (hi - lo > 1) {
        int mid = lo + (hi - lo) / 2;
        if (a[mid] >= v)
            lo = mid;
        else
            hi = mid;
    }
    while (lo < m - 1 && a[lo + 1] >= v) lo++;
    *pos = lo;
    return 1;
}

int FindLGLeq(const float* a, int m, float v, int order, int* pos) {
    if (m < 1) return 0;
    if (order == 1) {
        if (a[m - 1] <= v) {
            *pos = m - 1;
            return 1;
        }
        if (!(a[0] <= v)) {
            *pos = -1;
            return 0;
        }
        // a[lo] <= v, a[hi] > v.
        int lo = 0, hi = m - 1;
        while (hi - lo > 1) {
            int mid = lo + (hi - lo) / 2;
            if (a[mid] <= v)
                lo = mid;
            else
                hi = mid;
        }
        while (lo < m - 1 && a[lo + 1] <= v) lo++;
        *pos = lo;
        return 1;
    }
    if (a[0] <= v) {
        *pos = 0;
        return 1;
    }
    if (!(a[m - 1] <= v)) {
        *pos = m;
        return 0;
    }
    // a[lo] > v, a[hi] <= v.
    int lo = 0, hi = m - 1;
    while (hi - lo > 1) {
        int mid = lo + (hi - lo) / 2;
        if (a[mid] <= v)
            hi = mid;
        else
            lo = mid;
    }
    while (hi > 0 && a[hi - 1] <= v) hi--;
    *pos = hi;
    return 1;
}
