// Single-precision vector routines in the manner of the level-1 BLAS.
//
// Arguments come in the order count, array, stride (smadd takes its two
// scalars first). Stride convention of the strided routines (scopy, saxpy,
// smadd, sves, svem, ssum, smean): element j of a vector with stride inc is
// at index j*inc when inc > 0; when inc <= 0 the walk starts at index
// (-inc)*(n-1) and moves by inc, so a negative stride walks the vector
// backwards and a zero stride uses its first element n times.
//
// Count check: the routines that name a check (Check_N) refuse a negative
// count with two lines in the debug log and do nothing (ssum returns 0,
// smean not a number). A count of 0 does nothing (ssum returns 0, smean
// returns 0/0, not a number).
//
// Each result element is computed in double precision and rounded to float
// when stored; ssum and smean add the elements strictly in index order into
// a double. The loops are unrolled four times with results identical to the
// plain loop.
#ifndef VATIX_NUMERIC_VECTOR_MATRIX_OP_H
#define VATIX_NUMERIC_VECTOR_MATRIX_OP_H

// Safe minimum of slogx: -1.0 until the first slogx call sets it to
// LAPACK's dlamch("S").
extern double smlnum;

// 1 when n is not negative; otherwise logs the two lines and returns 0.
int Check_N(int n, const char* name);

void scopy(int n, const float* x, int incx, float* y, int incy);                 // y <- x
void saxpy(int n, float a, const float* x, int incx, float* y, int incy);        // y <- a*x + y
void smadd(float a, float b, int n, const float* x, int incx, float* y, int incy);  // y <- a*x + b
// z <- x - y element-wise.
void sves(int n, const float* x, int incx, const float* y, int incy, float* z, int incz);
// z <- x * y element-wise; z may be the same array as x and y.
void svem(int n, const float* x, int incx, const float* y, int incy, float* z, int incz);
double ssum(int n, const float* x, int incx);
double smean(int n, const float* x, int incx);

// dst[k] <- src[idx[k]] for k < n; no count check (n <= 0 does nothing).
void sCopySelEls(int n, const float* src, const int* idx, float* dst);
void iCopySelEls(int n, const int* src, const int* idx, int* dst);

// y <- ln(x) where x > 0, else (zero, negative, not a number) smlnum rounded
// to float, which is +0.0. Unlike the routines above, slogx and sexpx start
// at index 0 and move by inc; they take non-negative strides only and do
// nothing when a stride is negative. No count check.
void slogx(int n, const float* x, int incx, float* y, int incy);
// y <- e^x; may run in place.
void sexpx(int n, const float* x, int incx, float* y, int incy);

#endif
