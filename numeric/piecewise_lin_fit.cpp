#include "numeric/piecewise_lin_fit.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/DEBUGMSG.h"
#include "numeric/allocate.h"
#include "numeric/least_squares.h"
#include "numeric/vector_matrix_op.h"

extern "C" void dgels_(const char* trans, const int* m, const int* n, const int* nrhs, double* a, const int* lda,
                       double* b, const int* ldb, double* work, const int* lwork, int* info, size_t transLength);

int64_t* pDgelsNanos = nullptr;

static int64_t steadyNanos() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

static int maxOf(int a, int b) { return a > b ? a : b; }

// to[i] <- from[i] for i < n, float to double (exact either way). Returns
// the largest magnitude among them, not a number if one is.
static double widen(int n, const float* from, double* to) {
    int i = 0;
    double largest = 0.0;
    bool nan = false;
#if defined(__SSE2__)
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
    __m128d lanesMax = _mm_setzero_pd(), lanesNan = _mm_setzero_pd();
    for (; i + 1 < n; i += 2) {
        const __m128 pair = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + i)));
        const __m128d wide = _mm_cvtps_pd(pair);
        _mm_storeu_pd(to + i, wide);
        const __m128d a = _mm_and_pd(wide, magnitude);
        lanesNan = _mm_or_pd(lanesNan, _mm_cmpunord_pd(a, a));
        lanesMax = _mm_max_pd(lanesMax, a);
    }
    double lanes[2];
    _mm_storeu_pd(lanes, lanesMax);
    largest = lanes[0] > lanes[1] ? lanes[0] : lanes[1];
    nan = _mm_movemask_pd(lanesNan) != 0;
#endif
    for (; i < n; i++) {
        to[i] = from[i];
        const double a = fabs(to[i]);
        if (isnan(a)) nan = true;
        if (a > largest) largest = a;
    }
    return nan ? NAN : largest;
}
static int minOf(int a, int b) { return a < b ? a : b; }

static double largerOf(double a, double b) { return a > b ? a : b; }

// The work arrays of the fits of one series: the basis matrix, the
// right-hand side, dgels' workspace and the endpoint indices. A search over
// hinge choices fits the same shape (n x K) again and again, so it keeps one
// set for all of its fits and asks dgels for its workspace size once.
// `wsize` is what that query reported (not a number if it failed).
struct FitArrays {
    int n = -1, K = -1;
    double* a = nullptr;
    double* b = nullptr;
    double* work = nullptr;
    int* index = nullptr;
    int lwork = 0;
    double wsize = NAN;
};

static void releaseFitArrays(FitArrays* arrays) {
    free(arrays->work);
    free(arrays->b);
    free(arrays->a);
    free(arrays->index);
    *arrays = FitArrays();
}

// Sizes the arrays for n rows and K endpoints (n >= 1). The workspace is
// what dgels reports as optimal for the shape (at least one element); the
// solve itself then takes the same path as with any larger workspace.
// Returns 1, or 0 (the arrays released) when one cannot be allocated.
static int prepareFitArrays(FitArrays* arrays, int n, int K) {
    if (arrays->n == n && arrays->K == K) return 1;
    releaseFitArrays(arrays);
    arrays->n = n;
    arrays->K = K;
    const int lda = maxOf(1, n), ldb = maxOf(n, K), nrhs = 1;
    arrays->index = int_array("endpoint_index", K + 2);
    arrays->a = static_cast<double*>(allocate_array("Amatrix", static_cast<long>(lda) * K, sizeof(double)));
    arrays->b = double_array("Bvector", ldb);
    if (arrays->index == nullptr || arrays->a == nullptr || arrays->b == nullptr) {
        releaseFitArrays(arrays);
        return 0;
    }
    double optimal = 0.0;
    int query = -1, info = 0;
    dgels_("N", &n, &K, &nrhs, arrays->a, &lda, arrays->b, &ldb, &optimal, &query, &info, 1);
    const int minimal = minOf(n, K) + maxOf(1, minOf(n, K));
    arrays->lwork = info == 0 && optimal >= minimal ? static_cast<int>(optimal) : 32 * maxOf(1, maxOf(n, K)) + minOf(n, K);
    arrays->wsize = info == 0 ? optimal : NAN;
    arrays->work = static_cast<double*>(allocate_array("WORK", arrays->lwork, sizeof(double)));
    if (arrays->work == nullptr) {
        releaseFitArrays(arrays);
        return 0;
    }
    return 1;
}

static double fitWithArrays(int n, const float* x, const float* y, int h, const int* hinges, float* endpoints_x,
                            float* endpoints_y, FitArrays* arrays) {
    if (h < 0) h = 0;
    const int K = h + 2;
    if (n < 1) {
        for (int k = 0; k < K; k++) endpoints_x[k] = endpoints_y[k] = NAN;
        return NAN;
    }
    if (!prepareFitArrays(arrays, n, K)) {
        for (int k = 0; k < K; k++) endpoints_x[k] = endpoints_y[k] = NAN;
        return FIT_NO_MEMORY;
    }

    endpoints_x[0] = x[0];
    sCopySelEls(h, x, hinges, endpoints_x + 1);
    endpoints_x[K - 1] = x[n - 1];
    int* endpoint_index = arrays->index;
    endpoint_index[0] = 0;
    for (int k = 0; k < h; k++) endpoint_index[k + 1] = hinges[k];
    endpoint_index[K - 1] = n - 1;

    // Hat-function basis: the coefficient of column j is the curve's value
    // at endpoint j. A hinge sample belongs to the segment on its left.
    // Column j is not zero only on the rows of segments j - 1 and j.
    const int lda = maxOf(1, n);
    double* Amatrix = arrays->a;
    // Segment by segment, so that the rows of one segment form a plain loop;
    // the rows of column j outside its two segments are cleared as the
    // segments pass, so that every element is written once. The largest
    // magnitude in the matrix is that of the segments' elements, every other
    // element being zero: the solve takes it from here instead of scanning
    // all n * K elements.
    // anorm: the largest of them; nanInA: whether one is not a number.
    double anorm = 0.0;
    bool nanInA = false;
    int i = 0;
    for (int j = 0; j < K - 1; j++) {
        const int last = j < K - 2 ? endpoint_index[j + 1] : n - 1;
        const double xl = endpoints_x[j], width = static_cast<double>(endpoints_x[j + 1]) - xl;
        double* left = Amatrix + static_cast<long>(j) * lda;
        double* right = left + lda;
        // column j + 1 is zero above this segment
        memset(right, 0, static_cast<size_t>(i) * sizeof(double));
        const int end = last < n - 1 ? last + 1 : n;
        if (width != 0.0) {
#if defined(__SSE2__)
            // Two rows at a time in the two lanes of a vector: the same
            // conversions, subtractions and divisions, each rounded as in
            // the loop below, at twice the rate of the divider. The lanes
            // also keep the largest magnitude and whether one was NaN
            // (which _mm_max_pd would pass over).
            const __m128d lanesXl = _mm_set1_pd(xl), lanesWidth = _mm_set1_pd(width), lanesOne = _mm_set1_pd(1.0);
            const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
            __m128d lanesMax = _mm_setzero_pd(), lanesNan = _mm_setzero_pd();
            for (; i + 1 < end; i += 2) {
                const __m128 pair = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(x + i)));
                const __m128d t = _mm_div_pd(_mm_sub_pd(_mm_cvtps_pd(pair), lanesXl), lanesWidth);
                const __m128d rest = _mm_sub_pd(lanesOne, t);
                _mm_storeu_pd(left + i, rest);
                _mm_storeu_pd(right + i, t);
                const __m128d a = _mm_and_pd(t, magnitude), b = _mm_and_pd(rest, magnitude);
                lanesNan = _mm_or_pd(lanesNan, _mm_cmpunord_pd(a, b));
                lanesMax = _mm_max_pd(lanesMax, _mm_max_pd(a, b));
            }
            double lanes[2];
            _mm_storeu_pd(lanes, lanesMax);
            anorm = largerOf(anorm, largerOf(lanes[0], lanes[1]));
            nanInA = nanInA || _mm_movemask_pd(lanesNan) != 0;
#endif
            for (; i < end; i++) {
                const double t = (x[i] - xl) / width;
                left[i] = 1.0 - t;
                right[i] = t;
                nanInA = nanInA || isnan(t) || isnan(left[i]);
                anorm = largerOf(anorm, largerOf(fabs(t), fabs(left[i])));
            }
        } else {
            if (i < end) nanInA = true;
            for (; i < end; i++) left[i] = right[i] = NAN;
        }
        // column j is zero below this segment
        memset(left + i, 0, static_cast<size_t>(n - i) * sizeof(double));
    }
    // the last column is zero below the last segment, when it ends early
    memset(Amatrix + static_cast<long>(K - 1) * lda + i, 0, static_cast<size_t>(n - i) * sizeof(double));

    // dgels needs a right-hand side of at least K rows; with n >= K (the
    // fits of the model selection) that is exactly n.
    const int ldb = maxOf(n, K);
    double* Bvector = arrays->b;
    const double bnorm = widen(n, y, Bvector);
    for (int i = n; i < ldb; i++) Bvector[i] = 0.0;

    const int lwork = arrays->lwork;
    double* WORK = arrays->work;
    int info = 0;
    if (pDgelsNanos == nullptr) {
        lsq_solve(n, K, Amatrix, lda, Bvector, ldb, WORK, lwork, arrays->wsize, nanInA ? NAN : anorm, bnorm, &info);
    } else {
        const int64_t start = steadyNanos();
        lsq_solve(n, K, Amatrix, lda, Bvector, ldb, WORK, lwork, arrays->wsize, nanInA ? NAN : anorm, bnorm, &info);
        *pDgelsNanos += steadyNanos() - start;
    }
    if (info < 0) DEBUGMSG("dgels failed miserably!");

    for (int k = 0; k < K; k++) endpoints_y[k] = static_cast<float>(Bvector[k]);
    double rss = 0.0;
    for (int i = K; i < n; i++) rss += Bvector[i] * Bvector[i];
    return rss;
}

double find_piec_lin_fit_ord(int n, const float* x, const float* y, int h, const int* hinges, float* endpoints_x,
                             float* endpoints_y) {
    FitArrays arrays;
    const double rss = fitWithArrays(n, x, y, h, hinges, endpoints_x, endpoints_y, &arrays);
    releaseFitArrays(&arrays);
    return rss;
}

double best_piecewise_fit(int n, const float* x, const float* y, int P, const int* candidates, int h,
                          float* endpoints_x, float* endpoints_y) {
    if (P < 0) P = 0;
    if (h > P) {
        fprintf(stderr, "You specified more hinges than allowed hinge positions.\n");
        fprintf(stderr, "Taking standard corrective actions.\n");
        fprintf(stderr, "Reducing the number of desired hinges to maximum allowed");
        h = P;
    }
    if (h < 0) h = 0;
    const int K = h + 2;

    double best = -1.0;
    bool accepted = false;
    float* curr_endpoints_x = float_array("curr_endpoints_x", K);
    float* curr_endpoints_y = float_array("curr_endpoints_y", K);
    float* best_endpoints_x = float_array("curr_endpoints_x", K);
    float* best_endpoints_y = float_array("curr_endpoints_y", K);
    int* curr_hinge_pos = int_array("curr_hinge_pos", h);
    int* hinge_pos = int_array("hinge_pos", h);
    FitArrays arrays;
    bool noMemory = curr_endpoints_x == nullptr || curr_endpoints_y == nullptr || best_endpoints_x == nullptr ||
                    best_endpoints_y == nullptr || curr_hinge_pos == nullptr || hinge_pos == nullptr;
    for (int k = 0; k < h && !noMemory; k++) hinge_pos[k] = k;

    while (!noMemory) {
        iCopySelEls(h, candidates, hinge_pos, curr_hinge_pos);
        const double rss =
            fitWithArrays(n, x, y, h, curr_hinge_pos, curr_endpoints_x, curr_endpoints_y, &arrays);
        if (rss == FIT_NO_MEMORY) {
            noMemory = true;
            break;
        }
        // A residual that is not a number (a degenerate basis) gives way to
        // the first one that is.
        if (!accepted || rss < best || (isnan(best) && !isnan(rss))) {
            accepted = true;
            best = rss;
            float* swap = curr_endpoints_x;
            curr_endpoints_x = best_endpoints_x;
            best_endpoints_x = swap;
            swap = curr_endpoints_y;
            curr_endpoints_y = best_endpoints_y;
            best_endpoints_y = swap;
        }
        int k = h - 1;
        while (k >= 0 && hinge_pos[k] >= P - h + k) k--;
        if (k < 0) break;
        hinge_pos[k]++;
        for (int later = k + 1; later < h; later++) hinge_pos[later] = hinge_pos[later - 1] + 1;
    }

    releaseFitArrays(&arrays);
    if (noMemory) {
        for (int k = 0; k < K; k++) endpoints_x[k] = endpoints_y[k] = NAN;
        best = FIT_NO_MEMORY;
    } else {
        scopy(K, best_endpoints_x, 1, endpoints_x, 1);
        scopy(K, best_endpoints_y, 1, endpoints_y, 1);
    }
    free(hinge_pos);
    free(curr_hinge_pos);
    free(best_endpoints_y);
    free(best_endpoints_x);
    free(curr_endpoints_y);
    free(curr_endpoints_x);
    return best;
}

// Slope of the segment between endpoints j - 1 and j, in double; not a
// number for a segment of zero width.
static double segmentSlope(const float* X, const float* Y, int j) {
    const double width = static_cast<double>(X[j]) - X[j - 1];
    return width != 0.0 ? (static_cast<double>(Y[j]) - Y[j - 1]) / width : NAN;
}

int y_eq_piec_lin_x(int K, const float* endpoints_x, const float* endpoints_y, int n, const float* x, float* y) {
    if (K < 2) {
        fprintf(stderr, "y_eq_piec_lin_x: Need at least 2 endpoints, specified %d\n", K);
        return 0;
    }
    if (n < 0) {
        fprintf(stderr, "y_eq_piec_lin_x: the length of the array to fit is %d < 0\n", n);
        return 0;
    }
    const float* X = endpoints_x;
    const float* Y = endpoints_y;
    int i = 0;
    double slope = segmentSlope(X, Y, 1);
    for (; i < n && x[i] < X[0]; i++) y[i] = static_cast<float>((x[i] - static_cast<double>(X[0])) * slope + Y[0]);
    for (int j = 1; j < K; j++) {
        slope = segmentSlope(X, Y, j);
        for (; i < n && x[i] < X[j]; i++)
            y[i] = static_cast<float>((x[i] - static_cast<double>(X[j])) * slope + Y[j]);
    }
    for (; i < n; i++) y[i] = static_cast<float>((x[i] - static_cast<double>(X[K - 1])) * slope + Y[K - 1]);
    return 1;
}
