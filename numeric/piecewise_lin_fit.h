// Continuous piecewise-linear least squares and its evaluation.
//
// A curve with h hinges has K = h + 2 endpoints: the first abscissa of the
// series, the abscissas of the h hinge samples (increasing) and the last
// abscissa. Between neighbouring endpoints it is the straight line through
// them. Abscissas must be strictly increasing; hinge indices must lie
// strictly between 0 and n - 1.
//
// Zero-width segments (equal abscissas at neighbouring endpoints, e.g. a
// series whose times are all equal) have no defined basis or slope: the
// fits and the evaluation then give not-a-number values instead of
// dividing by zero, and a fit whose residual is not a number is never
// preferred over one whose residual is a number.
#ifndef VATIX_NUMERIC_PIECEWISE_LIN_FIT_H
#define VATIX_NUMERIC_PIECEWISE_LIN_FIT_H

#include <stdint.h>

// Least-squares fit with the hinges at the given sample indices, solved with
// LAPACK's dgels (lsq_solve: dgels' own steps where it would not scale the
// system, with the same results). Writes the K endpoint abscissas and fitted values and
// returns the residual sum of squares. n < 1 gives not-a-number outputs.
// When a work array cannot be allocated the outputs are not numbers and the
// result is FIT_NO_MEMORY (numeric/allocate.h).
double find_piec_lin_fit_ord(int n, const float* x, const float* y, int h, const int* hinges, float* endpoints_x,
                             float* endpoints_y);

// Fits every choice of h hinges among the P candidate indices (increasing)
// and writes the endpoints of the fit with the smallest residual sum of
// squares, which it returns; the earliest choice in lexicographic order wins
// ties. h > P is reduced to P (with three lines on standard error); the
// outputs need room for K = h + 2 floats after that reduction. FIT_NO_MEMORY
// (outputs not numbers) when a work array cannot be allocated.
double best_piecewise_fit(int n, const float* x, const float* y, int P, const int* candidates, int h,
                          float* endpoints_x, float* endpoints_y);

// Evaluates the curve of K endpoints at n increasing abscissas, continuing
// the first segment to the left and the last to the right. Returns 1, or 0
// (with a line on standard error, nothing written) when K < 2 or n < 0.
int y_eq_piec_lin_x(int K, const float* endpoints_x, const float* endpoints_y, int n, const float* x, float* y);

// Benchmark hook: when non-null, find_piec_lin_fit_ord adds the time spent
// inside each least-squares solve (dgels, or its steps without the norm
// scan; nanoseconds, steady clock) to *pDgelsNanos.
extern int64_t* pDgelsNanos;

#endif
