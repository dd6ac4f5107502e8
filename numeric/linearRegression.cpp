/*
 * Takes both means first, then the centred sums, the slope and the intercept in turn.
 */
#include "numeric/linearRegression.h"

#include "numeric/vector_matrix_op.h"

void linearRegression(int n, const float* x, const float* y, float* intercept, float* slope) {
    const double mx = ssum(n, x, 1) / n;
    const double my = ssum(n, y, 1) / n;
    double sxy = 0.0, sxx = 0.0;
    for (int i = 0; i < n; i++) {
        const double dx = x[i] - mx;
        sxy += dx * (y[i] - my);
        sxx += dx * dx;
    }
    // Rounded to float before the intercept uses it, so the returned pair agree.
    const float b = sxx > 0.0 ? static_cast<float>(sxy / sxx) : 0.0f;
    *slope = b;
    *intercept = static_cast<float>(my - static_cast<double>(b) * mx);
}
