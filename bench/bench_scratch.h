// A scratch tree for benchmarks that run agent code: <root>/work (made the
// working directory, since the agent's paths are relative to it), log/,
// tempdata/ and data/ (the data home directory, `data` ends in "/").
// The destructor closes the debug log, restores the working directory and
// removes the tree.
#ifndef VATIX_BENCH_BENCH_SCRATCH_H
#define VATIX_BENCH_BENCH_SCRATCH_H

#include <ftw.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/DEBUGMSG.h"

struct Scratch {
    std::string root, data, previous;
    Scratch() {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) != nullptr) previous = cwd;
        char tmpl[] = "/tmp/vatix-bench-XXXXXX";
        root = mkdtemp(tmpl) ? tmpl : "/tmp";
        for (const char* sub : {"/work", "/log", "/tempdata", "/data"}) mkdir((root + sub).c_str(), 0755);
        data = root + "/data/";
        if (chdir((root + "/work").c_str()) != 0) perror("chdir");
        closeLogFile();
    }
    ~Scratch() {
        closeLogFile();
        if (!previous.empty() && chdir(previous.c_str()) != 0) perror("chdir");
        if (root.rfind("/tmp/vatix-bench-", 0) == 0)
            nftw(root.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
                 FTW_DEPTH | FTW_PHYS);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

#endif
