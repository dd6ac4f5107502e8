/*
 * Both entry points share one routine that squares the residuals in a work array, weights them if
 * asked, and averages them.
 */
#include "numeric/MSE.h"

#include <math.h>
#include <stdlib.h>

#include "numeric/allocate.h"
#include "numeric/vector_matrix_op.h"

static double meanSquaredError(int n, const float* observed, const float* fitted, const float* weights) {
    // A negative count is refused by the first routine's check.
    if (!Check_N(n, "sves")) return NAN;
    // Widened to long before the addition, so an n near the int maximum does not overflow.
    float* diff = float_array("diff", static_cast<long>(n) + 3);
    if (diff == nullptr) return FIT_NO_MEMORY;
    sves(n, observed, 1, fitted, 1, diff, 1);
    svem(n, diff, 1, diff, 1, diff, 1);
    // Applied after squaring: residual 3 with weight 2 contributes 18, not 36.
    if (weights != nullptr) svem(n, diff, 1, weights, 1, diff, 1);
    const double mean = smean(n, diff, 1);
    free(diff);
    return mean;
}

double WMSE(int n, const float* observed, const float* fitted, const float* weights) {
    return meanSquaredError(n, observed, fitted, weights);
}

double MSE(int n, const float* observed, const float* fitted) { return meanSquaredError(n, observed, fitted, nullptr); }
