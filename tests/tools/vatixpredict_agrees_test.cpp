// vatixpredict is there to show what the agent would predict: the curve,
// the model and the crossing it prints for a series must be those of the
// agent's own prediction pass on the same window, as the trend files show
// them.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/DEBUGMSG.h"
#include "bridge/events.h"
#include "prediction/predictor.h"
#include "support/links.h"
#include "support/scratch.h"

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A curve with a deterministic jitter, times a minute apart from an epoch
// origin. On these windows the models score closely enough that each of
// the model settings (median window and stride, hinge slots, tail, the
// forgetting factor and the method) changes the prediction.
std::vector<double> jitteredPairs(int n, double (*shape)(double t, double jitter)) {
    std::vector<double> pairs;
    unsigned state = 12345;
    for (int i = 0; i < n; ++i) {
        state = state * 1103515245u + 12345u;
        double jitter = ((state >> 16) % 1000) / 1000.0 - 0.5;
        pairs.push_back(1700000000.0 + 60.0 * i);
        pairs.push_back(shape(i / (double)n, jitter));
    }
    return pairs;
}

double rising(double t, double jitter) { return 20.0 + 3.0 * jitter + 10.0 * t * t; }
double falling(double t, double jitter) { return 60.0 - 2.0 * jitter - 15.0 * t * t * t; }

struct AgreementTest : ::testing::Test {
    ScratchDir scratch;
    std::string home = scratch.data;
    Clasp clasp = claspWithHome(&home[0]);
    Link link = namedLink(&clasp, "PercentFileDescriptorsUsed", "_Total");
    ExhaustionRun run{};
    void SetUp() override { closeLogFile(); }
    void TearDown() override { closeLogFile(); }
    // Runs the tool on the pairs (written with all their digits) and
    // returns its output.
    std::string runTool(const std::vector<double>& pairs, const std::string& options) {
        std::string input = scratch.root + "/series.txt";
        std::string text;
        char line[96];
        for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
            snprintf(line, sizeof line, "%.17g %.17g\n", pairs[i], pairs[i + 1]);
            text += line;
        }
        EXPECT_TRUE(writeFile(input, text));
        std::string command = std::string(VATIXPREDICT_PATH) + " " + options + " " + input;
        FILE* p = popen(command.c_str(), "r");
        EXPECT_NE(nullptr, p);
        std::string out;
        if (p == nullptr) return out;
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, got);
        int status = pclose(p);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
        return out;
    }
};

TEST_F(AgreementTest, TheToolPrintsTheAgentsModelCurveAndCrossing) {
    struct Case {
        const char* what;
        int samples;
        double (*shape)(double, double);
        float lower, upper;
        const char* options;
    } cases[] = {
        {"rising toward 100", 600, rising, -1, 100, ""},
        {"a shorter window, another horizon", 320, rising, -1, 100, "--from-hours 2 --to-hours 30"},
        {"falling toward 0, both limits", 600, falling, 0, 100, "--lower 0"},
    };
    for (const Case& c : cases) {
        std::vector<double> pairs = jitteredPairs(c.samples, c.shape);
        double from = 0, to = 48;
        sscanf(c.options, "--from-hours %lf --to-hours %lf", &from, &to);
        link.IntentToNotify = 0;
        bestmodel(&run, &link, c.samples, pairs.data(), c.upper, c.lower, (float)(to * 3600), (float)(from * 3600),
                  (char*)"", 1700100000);
        std::vector<std::string> tool = lines(runTool(pairs, c.options));
        ASSERT_EQ(202u, tool.size()) << c.what;

        std::string stem = home + "PercentFileDescriptorsUsed_Total";
        std::string ini = readFile(stem + "BM.ini");
        // the model named in the label, between the second and third ", "
        size_t a = ini.find(", ");
        size_t b = ini.find(", ", a + 2);
        size_t e = ini.find(", notif level=");
        ASSERT_TRUE(a != std::string::npos && b != std::string::npos && e != std::string::npos) << ini;
        EXPECT_EQ("model: " + ini.substr(b + 2, e - b - 2), tool[0]) << c.what;
        std::string crossing = ini.substr(a + 2, b - a - 2);
        if (crossing == "no exhaustion within horizon") {
            EXPECT_EQ("exhaustion: none within horizon", tool[1]) << c.what;
        } else {
            ASSERT_NE(std::string::npos, crossing.find(" hours to exhaustion")) << ini;
            EXPECT_EQ("exhaustion: " + crossing.substr(0, crossing.find(" to exhaustion")), tool[1]) << c.what;
        }

        // The agent's curve is clipped at 0 and 100; inside, the two are
        // the same numbers.
        std::vector<std::string> agent = lines(readFile(stem + "BMPRD.gnp"));
        ASSERT_EQ(200u, agent.size()) << c.what;
        int compared = 0;
        for (int j = 0; j < 200; ++j) {
            double t, v;
            ASSERT_EQ(2, sscanf(agent[j].c_str(), "%lf %lf", &t, &v)) << agent[j];
            if (v <= 0.0 || v >= 100.0) continue;
            EXPECT_EQ(agent[j], tool[j + 2] + " ") << c.what << " point " << j;
            ++compared;
        }
        EXPECT_GT(compared, 20) << c.what;  // the comparison covered the curve, not just its clipped ends
    }
}

}  // namespace
