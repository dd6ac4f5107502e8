// Searches over a sorted float array a of m elements. order 1 means the
// array is ascending; any other value means descending. Each search returns
// 1 (found) or 0 (not found); with m < 1 it returns 0 at once and leaves
// *pos untouched. Whatever the values (not-a-number among them), *pos is
// only ever set to an index in 0..m-1 or to the documented -1 / m.
#ifndef VATIX_NUMERIC_BINSEARCH_H
#define VATIX_NUMERIC_BINSEARCH_H

// Any index holding v (plain bisection, stops at the first equal element).
int BinSearch(const float* a, int m, float v, int order, int* pos);
// Smallest element not less than v: ascending, the lowest index with
// a[i] >= v (else 0 with *pos = m); descending, the highest such index
// (else 0 with *pos = -1).
int FindSMGeq(const float* a, int m, float v, int order, int* pos);
// Largest element not greater than v: ascending, the highest index with
// a[i] <= v (else 0 with *pos = -1); descending, the lowest such index
// (else 0 with *pos = m).
int FindLGLeq(const float* a, int m, float v, int order, int* pos);

#endif
