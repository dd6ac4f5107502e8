#include "numeric/least_squares.h"

#include <math.h>
#include <stddef.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
void dgels_(const char* trans, const int* m, const int* n, const int* nrhs, double* a, const int* lda, double* b,
            const int* ldb, double* work, const int* lwork, int* info, size_t transLength);
void dgeqrf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work, const int* lwork,
             int* info);
void dormqr_(const char* side, const char* trans, const int* m, const int* n, const int* k, const double* a,
             const int* lda, const double* tau, double* c, const int* ldc, double* work, const int* lwork, int* info,
             size_t sideLength, size_t transLength);
void dtrtrs_(const char* uplo, const char* trans, const char* diag, const int* n, const int* nrhs, const double* a,
             const int* lda, double* b, const int* ldb, int* info, size_t uploLength, size_t transLength,
             size_t diagLength);
double dlamch_(const char* cmach, size_t cmachLength);
}

bool lsqThroughDgels = false;
int64_t* pLsqDirectSolves = nullptr;

namespace {

// dgels' scaling thresholds, from the provider's own machine constants.
struct ScalingRange {
    double smlnum, bignum;
};

const ScalingRange& scalingRange() {
    static const ScalingRange range = [] {
        ScalingRange r;
        r.smlnum = dlamch_("S", 1) / dlamch_("P", 1);
        r.bignum = 1.0 / r.smlnum;
        return r;
    }();
    return range;
}

int maxOf(int a, int b) { return a > b ? a : b; }

}  // namespace

double maxabs(int count, const double* v) {
    int i = 0;
    double largest = 0.0;
    bool nan = false;
#if defined(__SSE2__)
    // Two lanes: the largest magnitude, and whether a lane met a NaN
    // (which _mm_max_pd would pass over).
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
    __m128d lanesMax = _mm_setzero_pd(), lanesNan = _mm_setzero_pd();
    for (; i + 1 < count; i += 2) {
        const __m128d a = _mm_and_pd(_mm_loadu_pd(v + i), magnitude);
        lanesNan = _mm_or_pd(lanesNan, _mm_cmpunord_pd(a, a));
        lanesMax = _mm_max_pd(lanesMax, a);
    }
    nan = _mm_movemask_pd(lanesNan) != 0;
    double lanes[2];
    _mm_storeu_pd(lanes, lanesMax);
    largest = lanes[0] > lanes[1] ? lanes[0] : lanes[1];
#endif
    for (; i < count; i++) {
        const double a = fabs(v[i]);
        if (a != a) nan = true;
        if (a > largest) largest = a;
    }
    return nan ? NAN : largest;
}

int lsq_solve(int m, int n, double* a, int lda, double* b, int ldb, double* work, int lwork, double wsize,
              double anorm, double bnorm, int* info) {
    const int nrhs = 1;
    const ScalingRange& range = scalingRange();
    // Every comparison below is false for a NaN, which then takes dgels.
    const bool direct = !lsqThroughDgels && n >= 1 && m >= n && lda >= maxOf(1, m) && ldb >= maxOf(1, m) &&
                        lwork >= 2 * n && wsize >= 1.0 && wsize < 2147483648.0 && anorm > range.smlnum &&
                        anorm < range.bignum && (bnorm == 0.0 || (bnorm > range.smlnum && bnorm < range.bignum));
    if (!direct) {
        dgels_("N", &m, &n, &nrhs, a, &lda, b, &ldb, work, &lwork, info, 1);
        return 0;
    }
    // dgels' own steps for M >= N, TRANS "N": the QR factors with tau in
    // WORK(1..N) and the rest of the workspace beyond; B := Q**T * B; then
    // B(1..N) := inv(R) * B(1..N), which reports a zero diagonal element of
    // R in INFO and leaves the workspace as it is.
    const int rest = lwork - n;
    dgeqrf_(&m, &n, a, &lda, work, work + n, &rest, info);
    dormqr_("Left", "Transpose", &m, &nrhs, &n, a, &lda, work, b, &ldb, work + n, &rest, info, 4, 9);
    dtrtrs_("Upper", "No transpose", "Non-unit", &n, &nrhs, a, &lda, b, &ldb, info, 5, 12, 8);
    if (pLsqDirectSolves != nullptr) ++*pLsqDirectSolves;
    if (*info > 0) return 1;
    work[0] = wsize;
    return 1;
}
