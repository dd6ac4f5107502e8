// lsq_solve against LAPACK's dgels on the same systems, bit for bit: the
// factors left in A, the solution and residuals in B, the whole workspace
// and INFO. Each case also states which way the solve must go, so that a
// solve that always fell back to dgels could not pass for a correct one.
//
// With VATIX_EXPECT_LAPACK_DIR set, the program first checks that dgels
// comes from a library under that directory (ctest runs it once more with
// the reference LAPACK first on LD_LIBRARY_PATH).
#include <dlfcn.h>
#include <float.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "numeric/least_squares.h"
#include "numeric/piecewise_lin_fit.h"

extern "C" {
void dgels_(const char* trans, const int* m, const int* n, const int* nrhs, double* a, const int* lda, double* b,
            const int* ldb, double* work, const int* lwork, int* info, size_t transLength);
double dlange_(const char* norm, const int* m, const int* n, const double* a, const int* lda, double* work,
               size_t normLength);
double dlamch_(const char* cmach, size_t cmachLength);
}

namespace {

std::string libraryOf(void* symbol) {
    Dl_info where;
    if (dladdr(symbol, &where) == 0 || where.dli_fname == nullptr) return "";
    char resolved[PATH_MAX];
    return realpath(where.dli_fname, resolved) ? resolved : where.dli_fname;
}

TEST(LeastSquares, DgelsComesFromTheProviderAskedFor) {
    const std::string provider = libraryOf(reinterpret_cast<void*>(&dgels_));
    ASSERT_FALSE(provider.empty());
    const char* wanted = getenv("VATIX_EXPECT_LAPACK_DIR");
    if (wanted != nullptr) EXPECT_EQ(provider.rfind(wanted, 0), 0u) << provider << " is not under " << wanted;
    RecordProperty("dgels", provider);
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

double smlnum() { return dlamch_("S", 1) / dlamch_("P", 1); }

// One least-squares system, column-major, with the workspace dgels reports
// as optimal for its shape unless lwork is given.
struct System {
    int m, n, lda, ldb;
    std::vector<double> a, b;
    int lwork = 0;
};

double queriedWorkspace(const System& s) {
    std::vector<double> a(s.a), b(s.b);
    double optimal = 0.0;
    int query = -1, info = 0, nrhs = 1;
    dgels_("N", &s.m, &s.n, &nrhs, a.data(), &s.lda, b.data(), &s.ldb, &optimal, &query, &info, 1);
    EXPECT_EQ(info, 0);
    return optimal;
}

// The hat-function basis of the fits on times 0, 1, ..., m - 1 with
// endpoints at the given rows, and a noisy rising right-hand side.
System hatSystem(int m, const std::vector<int>& endpoints, unsigned seed) {
    const int n = static_cast<int>(endpoints.size());
    System s{m, n, m, m, std::vector<double>(static_cast<size_t>(m) * n, 0.0), std::vector<double>(m)};
    for (int j = 0; j + 1 < n; j++) {
        const int from = endpoints[j], to = endpoints[j + 1];
        for (int i = j == 0 ? from : from + 1; i <= to; i++) {
            const double t = static_cast<double>(i - from) / (to - from);
            s.a[static_cast<size_t>(j) * m + i] = 1.0 - t;
            s.a[static_cast<size_t>(j + 1) * m + i] = t;
        }
    }
    std::mt19937 rng(seed);
    std::normal_distribution<double> z(0.0, 0.5);
    for (int i = 0; i < m; i++) s.b[i] = 30.0 + 0.02 * i + z(rng);
    return s;
}

System denseSystem(int m, int n, int ldb, unsigned seed) {
    System s{m, n, m, ldb, std::vector<double>(static_cast<size_t>(m) * n), std::vector<double>(ldb, 0.0)};
    std::mt19937 rng(seed);
    std::normal_distribution<double> z(0.0, 1.0);
    for (double& v : s.a) v = z(rng);
    for (int i = 0; i < m; i++) s.b[i] = z(rng);
    return s;
}

// Values divided by 8 (exact) and clipped to [-1, 1], the first set to -1,
// then all multiplied by norm: the largest magnitude is then exactly norm.
void toNorm(double* v, int count, double norm) {
    for (int i = 0; i < count; i++) v[i] = fmin(1.0, fmax(-1.0, v[i] / 8.0));
    v[0] = -1.0;
    for (int i = 0; i < count; i++) v[i] *= norm;
}
System withANorm(System s, double norm) {
    toNorm(s.a.data(), static_cast<int>(s.a.size()), norm);
    return s;
}
System withBNorm(System s, double norm) {
    toNorm(s.b.data(), s.m, norm);
    return s;
}
System with(System s, const std::function<void(System&)>& change) {
    change(s);
    return s;
}

const int kAnyInfo = INT_MIN;

TEST(LeastSquares, GivesWhatDgelsGivesOnEveryKindOfSystem) {
    const double small = smlnum(), big = 1.0 / small;
    const System hat40 = hatSystem(40, {0, 17, 39}, 1);
    const System dense = denseSystem(50, 4, 50, 2);
    struct Case {
        const char* name;
        System system;
        int direct;  // 1: dgels' steps taken here, 0: dgels called
        int info;    // dgels' INFO, or kAnyInfo where only equality matters
    } cases[] = {
        {"hat basis 40 x 3", hat40, 1, 0},
        {"hat basis 1728 x 4", hatSystem(1728, {0, 600, 1100, 1727}, 3), 1, 0},
        {"hat basis 8640 x 4", hatSystem(8640, {0, 2000, 6000, 8639}, 4), 1, 0},
        {"dense 50 x 4", dense, 1, 0},
        {"square 4 x 4", denseSystem(4, 4, 4, 5), 1, 0},
        {"one column", denseSystem(30, 1, 30, 6), 1, 0},
        {"right-hand side of zeros", with(hat40, [](System& s) { s.b.assign(s.b.size(), 0.0); }), 1, 0},
        {"minimal workspace", with(dense, [](System& s) { s.lwork = 2 * s.n; }), 1, 0},
        {"a larger leading dimension of B", denseSystem(20, 3, 25, 7), 1, 0},
        {"A just above the lower edge", withANorm(dense, 2 * small), 1, 0},
        {"A just below the upper edge", withANorm(dense, big / 2), 1, 0},
        {"B just above the lower edge", withBNorm(dense, 2 * small), 1, 0},
        {"B just below the upper edge", withBNorm(dense, big / 2), 1, 0},
        {"last column zero: rank deficient", with(dense, [](System& s) {
             for (int i = 0; i < s.m; i++) s.a[static_cast<size_t>(3) * s.lda + i] = 0.0;
         }), 1, 4},
        {"first column zero: rank deficient", with(hat40, [](System& s) {
             for (int i = 0; i < s.m; i++) s.a[i] = 0.0;
         }), 1, 1},
        // dgels scales these, or returns early, or meets a value that is
        // not a number: it is called itself.
        {"A below the lower edge", withANorm(dense, small / 4), 0, 0},
        {"A on the lower edge", withANorm(dense, small), 0, 0},
        {"A on the upper edge", withANorm(dense, big), 0, 0},
        {"A above the upper edge", withANorm(dense, big * 4), 0, 0},
        {"A of zeros", with(dense, [](System& s) { s.a.assign(s.a.size(), 0.0); }), 0, 0},
        {"A with a NaN", with(dense, [](System& s) { s.a[77] = NAN; }), 0, 0},
        {"A with an infinity", with(dense, [](System& s) { s.a[3] = -INFINITY; }), 0, kAnyInfo},
        {"B below the lower edge", withBNorm(dense, small / 2), 0, 0},
        {"B on the lower edge", withBNorm(dense, small), 0, 0},
        {"B on the upper edge", withBNorm(dense, big), 0, 0},
        {"B above the upper edge", withBNorm(dense, big * 2), 0, 0},
        {"B with a NaN", with(dense, [](System& s) { s.b[49] = NAN; }), 0, 0},
        {"B with an infinity", with(dense, [](System& s) { s.b[0] = INFINITY; }), 0, 0},
        {"underdetermined 3 x 5", denseSystem(3, 5, 5, 8), 0, 0},
    };
    for (const Case& c : cases) {
        const System& s = c.system;
        const int lwork = s.lwork > 0 ? s.lwork : static_cast<int>(queriedWorkspace(s));
        const double wsize = queriedWorkspace(s);
        // The workspace starts with the same filler on both sides, so that
        // what either leaves in it can be compared.
        std::vector<double> aRef(s.a), bRef(s.b), workRef(lwork, 7.25), a(s.a), b(s.b), work(lwork, 7.25);
        int infoRef = -99, info = -99, nrhs = 1;
        dgels_("N", &s.m, &s.n, &nrhs, aRef.data(), &s.lda, bRef.data(), &s.ldb, workRef.data(), &lwork, &infoRef, 1);
        const double anorm = maxabs(static_cast<int>(s.a.size()), s.a.data()), bnorm = maxabs(s.m, s.b.data());
        const int direct =
            lsq_solve(s.m, s.n, a.data(), s.lda, b.data(), s.ldb, work.data(), lwork, wsize, anorm, bnorm, &info);
        EXPECT_EQ(direct, c.direct) << c.name;
        if (c.info != kAnyInfo) EXPECT_EQ(infoRef, c.info) << c.name;
        EXPECT_EQ(info, infoRef) << c.name;
        EXPECT_TRUE(sameBits(a, aRef)) << c.name << ": A differs";
        EXPECT_TRUE(sameBits(b, bRef)) << c.name << ": B differs";
        EXPECT_TRUE(sameBits(work, workRef)) << c.name << ": the workspace differs";
    }
}

// Where the caller cannot vouch for a norm or the workspace size, or the
// hook asks for it, the solve is dgels itself.
TEST(LeastSquares, UnknownNormOrWorkspaceOrTheHookTakeDgels) {
    const System s = hatSystem(60, {0, 30, 59}, 9);
    const double wsize = queriedWorkspace(s);
    const int lwork = static_cast<int>(wsize);
    const double anorm = maxabs(static_cast<int>(s.a.size()), s.a.data()), bnorm = maxabs(s.m, s.b.data());
    struct Case {
        const char* name;
        double anorm, bnorm, wsize;
        bool hook;
        int direct;
    } cases[] = {
        {"everything known", anorm, bnorm, wsize, false, 1},
        {"norm of A not known", NAN, bnorm, wsize, false, 0},
        {"norm of B not known", anorm, NAN, wsize, false, 0},
        {"workspace size not known", anorm, bnorm, NAN, false, 0},
        {"workspace size of zero", anorm, bnorm, 0.0, false, 0},
        {"hook set", anorm, bnorm, wsize, true, 0},
    };
    for (const Case& c : cases) {
        std::vector<double> aRef(s.a), bRef(s.b), workRef(lwork, 0.5), a(s.a), b(s.b), work(lwork, 0.5);
        int infoRef = -99, info = -99, nrhs = 1;
        dgels_("N", &s.m, &s.n, &nrhs, aRef.data(), &s.lda, bRef.data(), &s.ldb, workRef.data(), &lwork, &infoRef, 1);
        lsqThroughDgels = c.hook;
        const int direct = lsq_solve(s.m, s.n, a.data(), s.lda, b.data(), s.ldb, work.data(), lwork, c.wsize, c.anorm,
                                     c.bnorm, &info);
        lsqThroughDgels = false;
        EXPECT_EQ(direct, c.direct) << c.name;
        EXPECT_EQ(info, infoRef) << c.name;
        EXPECT_TRUE(sameBits(b, bRef) && sameBits(a, aRef) && sameBits(work, workRef)) << c.name;
    }
}

// maxabs is dlange("M"): the same value, not a number wherever an element
// is one, whichever lane or tail element it sits in.
TEST(LeastSquares, MaxabsIsDlangesNorm) {
    const double tiny = DBL_TRUE_MIN;
    struct Case {
        const char* name;
        std::vector<double> v;
    } cases[] = {
        {"one negative", {-3.5}},
        {"largest last of an odd count", {1, -2, 3, -4, -5}},
        {"largest first of an even count", {-9, 2, 3, 4}},
        {"negative zeros", {-0.0, -0.0, -0.0}},
        {"subnormals", {tiny, -2 * tiny, tiny}},
        {"an infinity in the tail", {1, 2, -INFINITY}},
        {"NaN first", {NAN, 1, 2, 3}},
        {"NaN second", {1, NAN, 2, 3}},
        {"NaN in the tail", {1, 2, 3, 4, NAN}},
        {"NaN beside an infinity", {INFINITY, NAN}},
    };
    for (const Case& c : cases) {
        const int m = static_cast<int>(c.v.size()), one = 1;
        const double expected = dlange_("M", &m, &one, c.v.data(), &m, nullptr, 1);
        const double got = maxabs(m, c.v.data());
        if (isnan(expected))
            EXPECT_TRUE(isnan(got)) << c.name;
        else
            EXPECT_EQ(got, expected) << c.name;
    }
    EXPECT_EQ(maxabs(0, nullptr), 0.0);
}

// The fits through lsq_solve against the same fits with the hook set, over
// every pair of hinges among candidate rows of a series, for series the
// model selection meets and series it should never meet: the residual sum
// of squares (a double) and the endpoints, bit for bit. A fit on finite,
// increasing times takes dgels' steps itself.
TEST(LeastSquares, EveryFitIsTheFitThroughDgels) {
    const int n = 400;
    std::vector<float> rising(n), times(n), flat(n, 0.0f), withNan(n), sameTimes(n, 5.0f), shuffled(n);
    std::mt19937 rng(11);
    std::normal_distribution<double> z(0.0, 0.7);
    for (int i = 0; i < n; i++) {
        times[i] = 60.0f * i;
        rising[i] = static_cast<float>(20.0 + (i < 250 ? 0.01 * i : 2.5 + 0.15 * (i - 250)) + z(rng));
        shuffled[i] = times[i];
    }
    withNan = rising;
    withNan[123] = NAN;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    std::vector<float> nanTime(times), infiniteTime(times);
    nanTime[201] = NAN;
    infiniteTime[150] = INFINITY;
    struct Case {
        const char* name;
        const std::vector<float>* x;
        const std::vector<float>* y;
        bool direct;
    } cases[] = {
        {"a noisy hinge", &times, &rising, true},
        {"zeros", &times, &flat, true},
        {"times out of order", &shuffled, &rising, true},
        {"a value that is not a number", &times, &withNan, false},
        {"all times equal", &sameTimes, &rising, false},
        {"a time that is not a number", &nanTime, &rising, false},
        {"an infinite time", &infiniteTime, &rising, false},
    };
    const std::vector<int> candidates = {40, 80, 120, 160, 200, 240, 280, 320, 360};
    for (const Case& c : cases) {
        int fits = 0;
        int64_t directSolves = 0;
        for (size_t p = 0; p < candidates.size(); p++) {
            for (size_t q = p; q < candidates.size(); q++) {
                // h = 1 when p == q, else the hinges p and q
                const int hinges[2] = {candidates[p], candidates[q]};
                const int h = p == q ? 1 : 2;
                float exRef[4], eyRef[4], ex[4], ey[4];
                lsqThroughDgels = true;
                const double rssRef = find_piec_lin_fit_ord(n, c.x->data(), c.y->data(), h, hinges, exRef, eyRef);
                lsqThroughDgels = false;
                pLsqDirectSolves = &directSolves;
                const double rss = find_piec_lin_fit_ord(n, c.x->data(), c.y->data(), h, hinges, ex, ey);
                pLsqDirectSolves = nullptr;
                ++fits;
                EXPECT_EQ(memcmp(&rss, &rssRef, sizeof rss), 0) << c.name << " hinges " << hinges[0] << "," << hinges[1];
                EXPECT_EQ(memcmp(ex, exRef, (h + 2) * sizeof(float)), 0) << c.name;
                EXPECT_EQ(memcmp(ey, eyRef, (h + 2) * sizeof(float)), 0) << c.name;
            }
        }
        EXPECT_EQ(directSolves, c.direct ? fits : 0) << c.name;
    }
}

}  // namespace
