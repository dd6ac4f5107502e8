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

// The lowest index of the run of qualifying elements that ends the array
// (qualifies(a[i]) false before it, true from it on).
template <class Qualifies>
static int firstOfTrailingRun(const float* a, int m, Qualifies qualifies, int* pos) {
    if (qualifies(a[0])) {
        *pos = 0;
        return 1;
    }
    if (!qualifies(a[m - 1])) {
        *pos = m;
        return 0;
    }
    // a[lo] does not qualify, a[hi] does.
    int lo = 0, hi = m - 1;
    while (hi - lo > 1) {
        int mid = lo + (hi - lo) / 2;
        if (qualifies(a[mid]))
            hi = mid;
        else
            lo = mid;
    }
    while (hi > 0 && qualifies(a[hi - 1])) hi--;
    *pos = hi;
    return 1;
}

// The highest index of the run of qualifying elements that begins the
// array (qualifies(a[i]) true up to it, false after it).
template <class Qualifies>
static int lastOfLeadingRun(const float* a, int m, Qualifies qualifies, int* pos) {
    if (qualifies(a[m - 1])) {
        *pos = m - 1;
        return 1;
    }
    if (!qualifies(a[0])) {
        *pos = -1;
        return 0;
    }
    // a[lo] qualifies, a[hi] does not.
    int lo = 0, hi = m - 1;
    while (hi - lo > 1) {
        int mid = lo + (hi - lo) / 2;
        if (qualifies(a[mid]))
            lo = mid;
        else
            hi = mid;
    }
    while (lo < m - 1 && qualifies(a[lo + 1])) lo++;
    *pos = lo;
    return 1;
}

int FindSMGeq(const float* a, int m, float v, int order, int* pos) {
    if (m < 1) return 0;
    auto notLess = [v](float x) { return x >= v; };
    return order == 1 ? firstOfTrailingRun(a, m, notLess, pos) : lastOfLeadingRun(a, m, notLess, pos);
}

int FindLGLeq(const float* a, int m, float v, int order, int* pos) {
    if (m < 1) return 0;
    auto notGreater = [v](float x) { return x <= v; };
    return order == 1 ? lastOfLeadingRun(a, m, notGreater, pos) : firstOfTrailingRun(a, m, notGreater, pos);
}
