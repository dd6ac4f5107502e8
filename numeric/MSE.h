// Fit error measures between observed and fitted values.
#ifndef VATIX_NUMERIC_MSE_H
#define VATIX_NUMERIC_MSE_H

// Sum over i of weight[i] * (observed[i] - fitted[i])^2, divided by n (not
// by the sum of the weights). Each square and each weighted square is
// rounded to float; the mean is accumulated in double. n = 0 gives not a
// number; a negative n is refused by the count check (logged) and gives not
// a number too. FIT_NO_MEMORY (numeric/allocate.h) when the work array
// cannot be allocated.
double WMSE(int n, const float* observed, const float* fitted, const float* weights);
// The same without weights.
double MSE(int n, const float* observed, const float* fitted);

#endif
