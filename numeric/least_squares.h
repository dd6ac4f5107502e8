// The least-squares solve of the piecewise-linear fits: LAPACK's dgels for
// one right-hand side, TRANS "N", without dgels' scan of A for its norm
// where the caller already knows that norm.
//
// dgels first takes the largest absolute element of A and of B (dlange,
// with a not-a-number test per element) and scales a matrix whose value
// lies outside [smlnum, bignum] (smlnum = dlamch("S") / dlamch("P"),
// bignum = 1 / smlnum); for a zero A it returns a zero solution at once.
// The fits build A from hat functions and know its few non-zero elements,
// so they find its norm in O(n) where dlange reads all n * K elements, and
// B's while they write B.
//
// lsq_solve takes those norms. When the call is the overdetermined case
// (m >= n >= 1) with valid arguments, A's norm lies strictly inside
// (smlnum, bignum), and B's is 0 or strictly inside that range, neither
// would be scaled: it then calls the steps that dgels takes next (dgeqrf,
// dormqr, dtrtrs, with dgels' split of the workspace) and sets WORK(1) to
// `wsize` as dgels does on success. Everywhere else (a zero, tiny, huge, infinite or not-a-number
// norm, a norm on the edge of the range, m < n, arguments dgels would
// refuse, `wsize` not a positive finite count) it calls dgels itself. A, B,
// WORK and INFO are bit for bit those of dgels with the same provider:
// INFO > 0 (a zero diagonal element of R) comes from dtrtrs, as in dgels.
//
// `anorm` and `bnorm` must be the largest absolute element of A (m x n) and
// of B's first m elements as dlange("M") finds them (not a number if any
// element is one; maxabs below gives them); pass NAN for one not known.
// `wsize` is the optimal workspace that dgels' workspace query (LWORK = -1)
// reported for this shape.
#ifndef VATIX_NUMERIC_LEAST_SQUARES_H
#define VATIX_NUMERIC_LEAST_SQUARES_H

#include <stdint.h>

// Returns 1 when it took dgels' steps itself, 0 when it called dgels.
int lsq_solve(int m, int n, double* a, int lda, double* b, int ldb, double* work, int lwork, double wsize,
              double anorm, double bnorm, int* info);

// Largest absolute value of v[0..count), as dlange("M") finds it: not a
// number when any element is one, 0 for count < 1.
double maxabs(int count, const double* v);

// Test and benchmark hooks: while lsqThroughDgels is true, lsq_solve
// always calls dgels; while pLsqDirectSolves is non-null, each solve that
// took dgels' steps itself adds 1 to *pLsqDirectSolves.
extern bool lsqThroughDgels;
extern int64_t* pLsqDirectSolves;

#endif
