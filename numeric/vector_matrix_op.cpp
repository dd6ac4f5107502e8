#include "numeric/vector_matrix_op.h"

#include <math.h>
#include <stdlib.h>

#include "base/DEBUGMSG.h"

extern "C" double dlamch_(const char* cmach, size_t cmachLength);

double smlnum = -1.0;

int Check_N(int n, const char* name) {
    if (n >= 0) return 1;
    DEBUGMSG("%s : the number of elements in the vector should be non-negative.\n", name);
    DEBUGMSG("  The Provided value is %d \n", n);
    return 0;
}

// Index of element 0 of a strided vector under the BLAS convention.
static inline long firstIndex(int n, int inc) { return inc > 0 ? 0 : -static_cast<long>(inc) * (n - 1); }

// Visits the n elements of up to three strided vectors (BLAS index
// convention) in index order, four per pass and then the n mod 4 left:
// body(ix, iy, iz) with the element indexes of each vector. The order of
// the visits, and so of any sum, is that of the plain loop.
template <class Body>
static void stridedByFours(int n, int incx, int incy, int incz, Body body) {
    long ix = firstIndex(n, incx), iy = firstIndex(n, incy), iz = firstIndex(n, incz);
    int m = n % 4, i = 0;
    for (; i < n - m; i += 4) {
        body(ix, iy, iz);
        body(ix + incx, iy + incy, iz + incz);
        body(ix + 2L * incx, iy + 2L * incy, iz + 2L * incz);
        body(ix + 3L * incx, iy + 3L * incy, iz + 3L * incz);
        ix += 4L * incx;
        iy += 4L * incy;
        iz += 4L * incz;
    }
    for (; i < n; i++, ix += incx, iy += incy, iz += incz) body(ix, iy, iz);
}

void scopy(int n, const float* x, int incx, float* y, int incy) {
    if (!Check_N(n, "scopy") || n == 0) return;
    stridedByFours(n, incx, incy, 1, [&](long ix, long iy, long) { y[iy] = x[ix]; });
}

void saxpy(int n, float a, const float* x, int incx, float* y, int incy) {
    if (!Check_N(n, "saxpy") || n == 0) return;
    const double da = a;
    stridedByFours(n, incx, incy, 1,
                   [&](long ix, long iy, long) { y[iy] = static_cast<float>(da * x[ix] + y[iy]); });
}

void smadd(float a, float b, int n, const float* x, int incx, float* y, int incy) {
    if (!Check_N(n, "smadd") || n == 0) return;
    const double da = a, db = b;
    stridedByFours(n, incx, incy, 1, [&](long ix, long iy, long) { y[iy] = static_cast<float>(da * x[ix] + db); });
}

void sves(int n, const float* x, int incx, const float* y, int incy, float* z, int incz) {
    if (!Check_N(n, "sves") || n == 0) return;
    stridedByFours(n, incx, incy, incz, [&](long ix, long iy, long iz) {
        z[iz] = static_cast<float>(static_cast<double>(x[ix]) - y[iy]);
    });
}

void svem(int n, const float* x, int incx, const float* y, int incy, float* z, int incz) {
    if (!Check_N(n, "svem") || n == 0) return;
    stridedByFours(n, incx, incy, incz, [&](long ix, long iy, long iz) {
        z[iz] = static_cast<float>(static_cast<double>(x[ix]) * y[iy]);
    });
}

// Sum in index order into a double; shared by ssum and smean after their
// own count checks.
static double sumInOrder(int n, const float* x, int incx) {
    double sum = 0.0;
    if (n == 0) return sum;
    stridedByFours(n, incx, 1, 1, [&](long ix, long, long) { sum += x[ix]; });
    return sum;
}

double ssum(int n, const float* x, int incx) {
    if (!Check_N(n, "sum")) return 0.0;
    return sumInOrder(n, x, incx);
}

double smean(int n, const float* x, int incx) {
    if (!Check_N(n, "mean")) return NAN;
    return sumInOrder(n, x, incx) / n;
}

void sCopySelEls(int n, const float* src, const int* idx, float* dst) {
    for (int k = 0; k < n; k++) dst[k] = src[idx[k]];
}

void iCopySelEls(int n, const int* src, const int* idx, int* dst) {
    for (int k = 0; k < n; k++) dst[k] = src[idx[k]];
}

void slogx(int n, const float* x, int incx, float* y, int incy) {
    if (smlnum == -1.0) smlnum = dlamch_("S", 1);
    if (incx < 0 || incy < 0) return;
    const float floor = static_cast<float>(smlnum);
    long ix = 0, iy = 0;
    for (int i = 0; i < n; i++, ix += incx, iy += incy)
        y[iy] = x[ix] > 0.0f ? static_cast<float>(log(static_cast<double>(x[ix]))) : floor;
}

void sexpx(int n, const float* x, int incx, float* y, int incy) {
    if (incx < 0 || incy < 0) return;
    long ix = 0, iy = 0;
    for (int i = 0; i < n; i++, ix += incx, iy += incy) y[iy] = static_cast<float>(exp(static_cast<double>(x[ix])));
}
