// Closed-form least-squares line.
#ifndef VATIX_NUMERIC_LINEARREGRESSION_H
#define VATIX_NUMERIC_LINEARREGRESSION_H

// Fits y = intercept + slope * x to n points. Means and the centred sums
// are taken in double. When the abscissas do not vary (or their spread is
// not a number) the slope is 0 and the intercept the mean ordinate.
void linearRegression(int n, const float* x, const float* y, float* intercept, float* slope);

#endif
