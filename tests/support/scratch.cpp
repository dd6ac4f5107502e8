#include "support/scratch.h"

#include "base/DEBUGMSG.h"

#include <dirent.h>
#include <ftw.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

static int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

ScratchDir::ScratchDir(bool makeLog, bool makeTempdata) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) != nullptr) previous = cwd;
    char tmpl[] = "/tmp/vatix-test-XXXXXX";
    char* made = mkdtemp(tmpl);
    // When mkdtemp fails the tree falls back to /tmp itself, which the destructor recognises by
    // its missing prefix and leaves in place.
    root = made ? made : "/tmp";
    work = root + "/work";
    log = root + "/log";
    tempdata = root + "/tempdata";
    data = root + "/data/";
    mkdir(work.c_str(), 0755);
    if (makeLog) mkdir(log.c_str(), 0755);
    if (makeTempdata) mkdir(tempdata.c_str(), 0755);
    mkdir(data.c_str(), 0755);
    if (chdir(work.c_str()) != 0) perror("chdir");
    // Each scratch directory is a run of its own: conditions logged in an
    // earlier one are logged again in this one's log.
    initLogFile();
}

ScratchDir::~ScratchDir() {
    closeLogFile();
    if (!previous.empty() && chdir(previous.c_str()) != 0) perror("chdir");
    // FTW_DEPTH visits the contents before their directory, as remove() needs an empty one.
    // FTW_PHYS removes a symbolic link itself instead of following it out of the tree.
    if (root.rfind("/tmp/vatix-test-", 0) == 0) nftw(root.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A process that ends during the scan is no error: its cwd link and stat file can't be read, and
// it is passed over.
static std::string lookForLeftovers(const std::string& dir) {
    std::string found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return "/proc cannot be listed";
    const std::string self = std::to_string(getpid());
    for (struct dirent* e; (e = readdir(proc)) != nullptr;) {
        const std::string pid = e->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
        char cwd[PATH_MAX];
        ssize_t n = readlink(("/proc/" + pid + "/cwd").c_str(), cwd, sizeof cwd - 1);
        // readlink adds no terminating null, so the length comes from n. The match is exact: dir
        // must be absolute without a trailing slash, and a process in a subdirectory doesn't
        // count.
        if (n > 0 && std::string(cwd, (size_t)n) == dir) found += pid + " in the scratch directory; ";
        std::string stat = readFile("/proc/" + pid + "/stat");
        // The command name stands in parentheses and may hold blanks or a ')' itself, so the
        // fields are read after the last one: "42 (a) b) Z 7" gives state Z and parent 7.
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid())
            found += pid + " a child in state " + std::string(1, state) + "; ";
    }
    closedir(proc);
    return found;
}

std::string leftoverProcesses(const std::string& dir) {
    std::string found;
    // 100 looks 20 ms apart make the two seconds; the first empty result ends the wait.
    for (int i = 0; i < 100; ++i) {
        found = lookForLeftovers(dir);
        if (found.empty()) return "";
        usleep(20000);
    }
    return found;
}

FakeDf::FakeDf(const ScratchDir& scratch, const std::string& output, const std::string& inodeOutput) {
    dir = scratch.root + "/bin";
    mkdir(dir.c_str(), 0755);
    // Saved before set() runs, because set() builds the new PATH from oldPath.
    const char* path = getenv("PATH");
    oldPath = path ? path : "";
    set(output, inodeOutput);
    setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
}

// Each file is written under another name and renamed into place, so that
// a df running meanwhile (the agent on its own thread) sees the old or the
// new content, never a half-written script or capture.
static void replaceWhole(const std::string& path, const std::string& content, mode_t mode) {
    const std::string temporary = path + ".new";
    writeFile(temporary, content);
    // The mode is set before the rename, so df is already executable when it appears under its own
    // name.
    chmod(temporary.c_str(), mode);
    rename(temporary.c_str(), path.c_str());
}

void FakeDf::set(const std::string& output, const std::string& inodeOutput) {
    replaceWhole(dir + "/df.out", output, 0644);
    // Without an inodeOutput, "df -i" prints the same text as plain df. The captures are in place
    // before the script that reads them.
    replaceWhole(dir + "/df-i.out", inodeOutput.empty() ? output : inodeOutput, 0644);
    replaceWhole(dir + "/df",
                 "#!/bin/sh\nif [ \"$1\" = \"-i\" ]; then cat '" + dir + "/df-i.out'; else cat '" + dir +
                     "/df.out'; fi\n",
                 0755);
    setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
}

void FakeDf::script(const std::string& body) {
    replaceWhole(dir + "/df", "#!/bin/sh\n" + body + "\n", 0755);
    setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
}

void FakeDf::install(const std::string& path) {
    replaceWhole(dir + "/df", readFile(path), 0755);
    setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
}

// A later set(), script() or install() brings df back, as each writes the script and PATH anew.
void FakeDf::hide() {
    remove((dir + "/df").c_str());
    setenv("PATH", dir.c_str(), 1);
}

FakeDf::~FakeDf() { setenv("PATH", oldPath.c_str(), 1); }
