/*
 * Checks the float regression and hinge-fitting routines against a second least-squares solver
 * written here in long double. Seeded noisy series feed both sides; fixed-hinge fits are compared
 * directly, and the hinge search is compared with a brute-force loop over the same candidates.
 * Small hand-made inputs then settle what noise cannot: ties, exact fits, too many or no hinges,
 * repeated abscissas, and evaluation outside the endpoints.
 */
#include <gtest/gtest.h>
#include <math.h>

#include <random>
#include <string>
#include <vector>

#include "base/DEBUGMSG.h"
#include "numeric/linearRegression.h"
#include "numeric/piecewise_lin_fit.h"
#include "support/scratch.h"

namespace {

// An independent continuous piecewise-linear least-squares fit: the
// truncated-power basis 1, u, (u - u1)+, ..., (u - uh)+ on the abscissas
// scaled to [0, 1], normal equations in long double, Gaussian elimination
// with partial pivoting. Returns the curve's values at the endpoints and
// the residual sum of squares.
struct IndependentFit {
    // Holds hinges + 2 values: the first abscissa, each hinge in the order given, then the last
    // abscissa. This is the layout of the ex and ey arrays filled by the routines under test.
    std::vector<long double> endpointValues;
    long double rss = 0;
};

// Hinges are sample indices and must be distinct and lie strictly inside the series. A repeated
// hinge would give two equal basis columns, and one at the first or last sample a column that
// duplicates u or is all zero; either way a pivot vanishes. The first and last abscissas must
// differ too, because span is a divisor.
IndependentFit independentFit(const std::vector<float>& x, const std::vector<float>& y, const std::vector<int>& hinges) {
    const size_t n = x.size(), p = hinges.size() + 2;
    const long double x0 = x.front(), span = static_cast<long double>(x.back()) - x0;
    std::vector<long double> knots;
    for (int h : hinges) knots.push_back((x[h] - x0) / span);
    // Each truncated term is zero up to and including its knot, so adding it changes the slope
    // there but leaves the curve continuous.
    auto basis = [&](long double u, std::vector<long double>& row) {
        row[0] = 1;
        row[1] = u;
        for (size_t k = 0; k < knots.size(); k++) row[k + 2] = u > knots[k] ? u - knots[k] : 0;
    };
    // Column p, one past the square part, holds the right-hand side, so row swaps and eliminations
    // carry it along. With hinges {30, 61}, p is 4 and each row has 5 entries.
    std::vector<std::vector<long double>> N(p, std::vector<long double>(p + 1, 0));
    std::vector<long double> row(p);
    for (size_t i = 0; i < n; i++) {
        basis((x[i] - x0) / span, row);
        for (size_t a = 0; a < p; a++) {
            for (size_t b = 0; b < p; b++) N[a][b] += row[a] * row[b];
            N[a][p] += row[a] * y[i];
        }
    }
    // Each column is cleared in the rows above the pivot as well as below it. The matrix ends up
    // diagonal, and the coefficients follow from one division each, with no back substitution.
    for (size_t c = 0; c < p; c++) {
        size_t pivot = c;
        for (size_t r = c + 1; r < p; r++)
            if (fabsl(N[r][c]) > fabsl(N[pivot][c])) pivot = r;
        std::swap(N[c], N[pivot]);
        for (size_t r = 0; r < p; r++) {
            if (r == c) continue;
            // The factor is taken before the inner loop, whose first step overwrites N[r][c]. That
            // loop can start at c because the pivot row is already zero in the earlier columns.
            const long double f = N[r][c] / N[c][c];
            for (size_t k = c; k <= p; k++) N[r][k] -= f * N[c][k];
        }
    }
    std::vector<long double> coef(p);
    for (size_t c = 0; c < p; c++) coef[c] = N[c][p] / N[c][c];
    // Evaluation reuses the shared row buffer, so it may start only after the normal equations
    // have been summed up.
    auto curve = [&](long double u) {
        basis(u, row);
        long double v = 0;
        for (size_t k = 0; k < p; k++) v += coef[k] * row[k];
        return v;
    };
    IndependentFit fit;
    fit.endpointValues.push_back(curve(0));
    for (long double u : knots) fit.endpointValues.push_back(curve(u));
    fit.endpointValues.push_back(curve(1));
    for (size_t i = 0; i < n; i++) {
        const long double r = y[i] - curve((x[i] - x0) / span);
        fit.rss += r * r;
    }
    return fit;
}

struct NoisySeries {
    std::vector<float> x, y;
};

// Irregularly spaced, strictly increasing times and a noisy bent curve.
NoisySeries noisySeries(unsigned seed, int n) {
    // A seed repeats its series only with the same standard library, since the standard does not
    // fix the distributions' algorithms. The tests therefore compare against a fit of the same
    // series and store no expected numbers.
    std::mt19937 rng(seed);
    // A gap of at least 5 keeps neighbouring times distinct in float even at the end of the
    // 2000-sample series.
    std::uniform_real_distribution<float> gap(5.0f, 60.0f);
    std::normal_distribution<float> noise(0.0f, 2.0f);
    NoisySeries s;
    float t = 0;
    for (int i = 0; i < n; i++) {
        s.x.push_back(t);
        s.y.push_back(30.0f + 10.0f * sinf(t / 2000.0f) + 0.002f * t + noise(rng));
        t += gap(rng);
    }
    return s;
}

TEST(LinearRegression, LineAndDegenerateAbscissas) {
    const float x[] = {0, 1, 2, 3, 4};
    const float y[] = {1, 3, 5, 7, 9};
    float a = 0, b = 0;
    linearRegression(5, x, y, &a, &b);
    EXPECT_FLOAT_EQ(b, 2.0f);
    EXPECT_FLOAT_EQ(a, 1.0f);

    // Equal abscissas leave the slope undefined. The expected answer is slope 0 with the mean as
    // intercept, (1 + 2 + 3 + 6) / 4 = 3.
    const float same[] = {7, 7, 7, 7};
    const float v[] = {1, 2, 3, 6};
    linearRegression(4, same, v, &a, &b);
    EXPECT_EQ(b, 0.0f);
    EXPECT_FLOAT_EQ(a, 3.0f);
}

TEST(LinearRegression, AgreesWithTheIndependentLeastSquares) {
    for (unsigned seed : {1u, 2u, 3u}) {
        const NoisySeries s = noisySeries(seed, 120);
        float a = 0, b = 0;
        linearRegression(120, s.x.data(), s.y.data(), &a, &b);
        const IndependentFit fit = independentFit(s.x, s.y, {});
        // The series starts at time 0, so the reference value at the left end is the intercept
        // itself.
        EXPECT_NEAR(a, static_cast<double>(fit.endpointValues[0]), 1e-3) << seed;
        const double slope = static_cast<double>((fit.endpointValues[1] - fit.endpointValues[0]) /
                                                 (static_cast<long double>(s.x.back()) - s.x.front()));
        EXPECT_NEAR(b, slope, 1e-6 * fabs(slope) + 1e-9) << seed;
    }
}

// Fixed-hinge fits on noisy random series against the independent solution,
// for one, two and three hinges and several lengths.
TEST(PiecewiseFit, FixedHingesAgreeWithTheIndependentLeastSquares) {
    struct Case {
        unsigned seed;
        int n;
        std::vector<int> hinges;
    } cases[] = {
        {11, 40, {17}}, {12, 100, {30, 61}}, {13, 257, {10, 100, 200}}, {14, 2000, {500, 1500}}, {15, 6, {2}},
    };
    for (const Case& c : cases) {
        const NoisySeries s = noisySeries(c.seed, c.n);
        const int K = static_cast<int>(c.hinges.size()) + 2;
        std::vector<float> ex(K), ey(K);
        const double rss = find_piec_lin_fit_ord(c.n, s.x.data(), s.y.data(), static_cast<int>(c.hinges.size()),
                                                 c.hinges.data(), ex.data(), ey.data());
        const IndependentFit fit = independentFit(s.x, s.y, c.hinges);
        SCOPED_TRACE("n=" + std::to_string(c.n));
        // The tolerance is relative because the residual sum grows with the number of samples,
        // from 6 to 2000 here.
        EXPECT_NEAR(rss, static_cast<double>(fit.rss), 1e-6 * static_cast<double>(fit.rss));
        // Endpoint abscissas are compared exactly: they have to be the samples' own values, not
        // recomputed ones.
        EXPECT_EQ(ex.front(), s.x.front());
        EXPECT_EQ(ex.back(), s.x.back());
        for (size_t k = 0; k < c.hinges.size(); k++) EXPECT_EQ(ex[k + 1], s.x[c.hinges[k]]);
        for (int k = 0; k < K; k++) EXPECT_NEAR(ey[k], static_cast<double>(fit.endpointValues[k]), 5e-4) << k;
    }
}

// The exhaustive search against the independent fit of every hinge set.
TEST(PiecewiseFit, BestFitIsTheSmallestIndependentResidualOverAllHingeSets) {
    const NoisySeries s = noisySeries(21, 150);
    const std::vector<int> candidates = {12, 27, 40, 55, 71, 90, 101, 118, 133};
    for (int h : {1, 2}) {
        long double bestRss = INFINITY;
        std::vector<int> bestSet;
        const int P = static_cast<int>(candidates.size());
        // Nine candidates give 9 single hinges or 36 pairs. Starting j at i + 1 visits each pair
        // once and in ascending order, the order that ex is expected to follow below.
        for (int i = 0; i < P; i++) {
            if (h == 1) {
                const long double r = independentFit(s.x, s.y, {candidates[i]}).rss;
                if (r < bestRss) bestRss = r, bestSet = {candidates[i]};
                continue;
            }
            for (int j = i + 1; j < P; j++) {
                const long double r = independentFit(s.x, s.y, {candidates[i], candidates[j]}).rss;
                if (r < bestRss) bestRss = r, bestSet = {candidates[i], candidates[j]};
            }
        }
        std::vector<float> ex(h + 2), ey(h + 2);
        const double rss = best_piecewise_fit(150, s.x.data(), s.y.data(), P, candidates.data(), h, ex.data(), ey.data());
        EXPECT_NEAR(rss, static_cast<double>(bestRss), 1e-6 * static_cast<double>(bestRss)) << h;
        for (int k = 0; k < h; k++) EXPECT_EQ(ex[k + 1], s.x[bestSet[k]]) << h;
    }
}

TEST(PiecewiseFit, ExactHingeAtACandidateIsFoundWithZeroResidual) {
    std::vector<float> x(60), y(60);
    for (int i = 0; i < 60; i++) {
        x[i] = 10.0f * i;
        // The pieces meet at sample 35, where 20 + 0.1 * 35 = 23.5, so only that candidate can fit
        // without error. The last sample, 59, is 24 steps further on, at 23.5 + 1.5 * 24 = 59.5.
        y[i] = i <= 35 ? 20.0f + 0.1f * i : 23.5f + 1.5f * (i - 35);
    }
    const int candidates[] = {10, 20, 35, 45};
    float ex[3], ey[3];
    const double rss = best_piecewise_fit(60, x.data(), y.data(), 4, candidates, 1, ex, ey);
    // The ordinates are rounded to float, so the residual is tiny but need not be exactly zero.
    EXPECT_LT(rss, 1e-8);
    EXPECT_EQ(ex[1], x[35]);
    EXPECT_NEAR(ey[0], 20.0, 1e-4);
    EXPECT_NEAR(ey[1], 23.5, 1e-4);
    EXPECT_NEAR(ey[2], 23.5 + 1.5 * 24, 1e-3);
}

// All six pairs of the four candidates reach a residual of 0, so a later pair may replace the best
// only if it is strictly smaller. The first pair is 5 and 9, and the abscissas equal their
// indices.
TEST(PiecewiseFit, EqualResidualsKeepTheFirstCombination) {
    // All-zero ordinates fit exactly with every hinge set.
    std::vector<float> x(30), y(30, 0.0f);
    for (int i = 0; i < 30; i++) x[i] = static_cast<float>(i);
    const int candidates[] = {5, 9, 14, 20};
    float ex[4], ey[4];
    EXPECT_EQ(best_piecewise_fit(30, x.data(), y.data(), 4, candidates, 2, ex, ey), 0.0);
    EXPECT_EQ(ex[1], 5.0f);
    EXPECT_EQ(ex[2], 9.0f);
}

TEST(PiecewiseFit, MoreHingesThanCandidatesAreReduced) {
    const NoisySeries s = noisySeries(31, 50);
    const int candidates[] = {15, 30};
    // Four slots suffice only because the request for 3 hinges drops to 2 before the endpoints are
    // written: the first sample, two hinges and the last sample.
    float ex[4] = {}, ey[4] = {};
    ::testing::internal::CaptureStderr();
    best_piecewise_fit(50, s.x.data(), s.y.data(), 2, candidates, 3, ex, ey);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "You specified more hinges than allowed hinge positions.\n"
              "Taking standard corrective actions.\n"
              "Reducing the number of desired hinges to maximum allowed");
    EXPECT_EQ(ex[1], s.x[15]);
    EXPECT_EQ(ex[2], s.x[30]);
    EXPECT_EQ(ex[3], s.x[49]);
}

TEST(PiecewiseFit, NoHingesFitsTheLeastSquaresLine) {
    const NoisySeries s = noisySeries(41, 80);
    float ex[2], ey[2];
    ::testing::internal::CaptureStderr();
    const double rss = best_piecewise_fit(80, s.x.data(), s.y.data(), 0, nullptr, 0, ex, ey);
    ::testing::internal::GetCapturedStderr();  // the empty hinge arrays are reported there
    const IndependentFit fit = independentFit(s.x, s.y, {});
    EXPECT_NEAR(rss, static_cast<double>(fit.rss), 1e-6 * static_cast<double>(fit.rss));
    EXPECT_NEAR(ey[0], static_cast<double>(fit.endpointValues[0]), 1e-3);
}

// Equal abscissas at neighbouring endpoints leave the basis undefined: the
// fit yields not a number rather than dividing by zero, and the search
// prefers any hinge set whose fit is a number.
TEST(PiecewiseFit, ZeroWidthSegmentsYieldNotANumberAndLoseTheSearch) {
    std::vector<float> x = {0, 0, 0, 1, 2, 3, 4, 5, 6, 7};
    std::vector<float> y = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    float ex[3], ey[3];
    const int degenerate[] = {1};
    EXPECT_TRUE(isnan(find_piec_lin_fit_ord(10, x.data(), y.data(), 1, degenerate, ex, ey)));
    // Candidate 1 ends a segment running from x = 0 to x = 0, so its residual is not a number. It
    // comes first on purpose: were it kept as the best so far, a plain less-than would never let
    // candidate 5 replace it.
    const int candidates[] = {1, 5};
    const double rss = best_piecewise_fit(10, x.data(), y.data(), 2, candidates, 1, ex, ey);
    EXPECT_FALSE(isnan(rss));
    EXPECT_EQ(ex[1], x[5]);

    // With all abscissas equal no hinge set gives a number, and the search has to pass that on.
    std::vector<float> flat(10, 3.0f);
    EXPECT_TRUE(isnan(best_piecewise_fit(10, flat.data(), y.data(), 2, candidates, 1, ex, ey)));
}

TEST(PiecewiseEvaluation, ContinuesTheEndSegmentsBeyondTheEndpoints) {
    const float X[] = {0, 10, 20};
    const float Y[] = {0, 10, 0};
    const float x[] = {-5, 0, 5, 10, 15, 20, 25};
    float y[7];
    EXPECT_EQ(y_eq_piec_lin_x(3, X, Y, 7, x, y), 1);
    EXPECT_EQ(std::vector<float>(y, y + 7), (std::vector<float>{-5, 0, 5, 10, 5, 0, -5}));

    // The last segment rises by (8 - 4) / 10 = 0.4 per unit, so 35 gives 8 + 0.4 * 5 = 10 and 130
    // gives 8 + 0.4 * 100 = 48.
    const float X4[] = {0, 10, 20, 30};
    const float Y4[] = {1, 2, 4, 8};
    const float after[] = {35, 130};
    EXPECT_EQ(y_eq_piec_lin_x(4, X4, Y4, 2, after, y), 1);
    EXPECT_FLOAT_EQ(y[0], 10.0f);
    EXPECT_FLOAT_EQ(y[1], 48.0f);
}

TEST(PiecewiseEvaluation, RefusesTooFewEndpointsAndNegativeCounts) {
    const float X[] = {0, 1};
    const float Y[] = {0, 1};
    const float x[] = {0.5f};
    // The preset -3 shows that a refused call returns 0 without writing to the output.
    float y[1] = {-3};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(y_eq_piec_lin_x(1, X, Y, 1, x, y), 0);
    EXPECT_EQ(y_eq_piec_lin_x(2, X, Y, -1, x, y), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "y_eq_piec_lin_x: Need at least 2 endpoints, specified 1\n"
              "y_eq_piec_lin_x: the length of the array to fit is -1 < 0\n");
    EXPECT_EQ(y[0], -3.0f);
}

// Even the point at x = 5, which coincides with both endpoints, becomes not a number. The call
// still returns 1, because that result only reports whether the counts were acceptable.
TEST(PiecewiseEvaluation, ZeroWidthEndSegmentGivesNotANumber) {
    const float X[] = {5, 5};
    const float Y[] = {1, 2};
    const float x[] = {4, 5, 6};
    float y[3];
    EXPECT_EQ(y_eq_piec_lin_x(2, X, Y, 3, x, y), 1);
    for (float v : y) EXPECT_TRUE(isnan(v));
}

}  // namespace
