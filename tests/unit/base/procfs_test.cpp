/*
 * Checks how paths under /proc are built in the caller's buffer, and how the root and the tasks
 * header can be pointed at a fixture. Both settings last beyond a test, so each test undoes what
 * it set by passing nullptr.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/procfs.h"

namespace {

TEST(ProcPath, RealRootByDefaultAndFixtureRootOnRequest) {
    char out[256];
    EXPECT_STREQ("/proc/loadavg", procPath(out, sizeof out, "loadavg"));
    EXPECT_STREQ("/usr/src/linux/include/linux/tasks.h", tasksHeaderPath());

    setProcRootForTesting("/tmp/fixture");
    setTasksHeaderForTesting("/tmp/fixture/tasks.h");
    EXPECT_STREQ("/tmp/fixture/sys/fs/file-nr", procPath(out, sizeof out, "sys/fs/file-nr"));
    EXPECT_STREQ("/tmp/fixture/tasks.h", tasksHeaderPath());

    setProcRootForTesting(nullptr);
    setTasksHeaderForTesting(nullptr);
    EXPECT_STREQ("/proc/1234/stat", procPath(out, sizeof out, "1234/stat"));
    EXPECT_STREQ("/usr/src/linux/include/linux/tasks.h", tasksHeaderPath());
}

TEST(ProcPath, CutsToTheCallersBuffer) {
    char small[8];
    procPath(small, sizeof small, "sys/kernel/threads-max");
    // Seven characters and the NUL fill the 8 bytes.
    EXPECT_STREQ("/proc/s", small);

    std::string longRoot(2000, 'r');
    setProcRootForTesting(longRoot.c_str());
    char out[1024];
    procPath(out, sizeof out, "loadavg");
    // The kept root, a slash and "loadavg" make 519, well inside the 1024 bytes, so the root's own
    // field does the cutting.
    EXPECT_EQ(511u + 1 + 7, std::string(out).size());  // root kept to its 511-character field
    setProcRootForTesting(nullptr);
}

}  // namespace
