// A scratch working directory for tests that run agent code: the agent's
// relative paths ("..//log//", "../tempdata/", "temp") resolve against the
// working directory, so each test gets
//   <root>/work      (made the working directory)
//   <root>/log       (the debug log's directory)
//   <root>/tempdata  (the df capture's directory)
//   <root>/data/     (a data home directory)
// The tests and the benchmarks use it alike. The destructor closes the debug
// log (which lies inside the tree), restores the previous working directory
// and removes root.
#ifndef VATIX_TESTS_SUPPORT_SCRATCH_H
#define VATIX_TESTS_SUPPORT_SCRATCH_H

#include <string>
#include <vector>

struct ScratchDir {
    std::string root, work, log, tempdata, data;
    explicit ScratchDir(bool makeLog = true, bool makeTempdata = true);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

  private:
    std::string previous;
};

// Whole content of a file ("" when it cannot be read).
std::string readFile(const std::string& path);
// Writes content to path, replacing it; returns true on success.
bool writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);
// The names in a directory but "." and "..", sorted (none when it cannot be
// read).
std::vector<std::string> listing(const std::string& dir);

// Processes left behind by programs this process started: others whose
// working directory is dir (every process started in a scratch directory
// inherits it) and children of this process, a zombie included. Looks
// again for up to two seconds, since a killed process takes a moment to
// go. "" when there are none, else one description per process.
std::string leftoverProcesses(const std::string& dir);

// Puts a fake `df` first on PATH: a script that prints `output` for plain
// "df" and `inodeOutput` for "df -i". Restored by the destructor.
struct FakeDf {
    FakeDf(const ScratchDir& scratch, const std::string& output, const std::string& inodeOutput = "");
    ~FakeDf();
    void set(const std::string& output, const std::string& inodeOutput = "");
    // Makes df the shell script "#!/bin/sh\n" + body (its arguments in "$@").
    void script(const std::string& body);
    // Makes df a copy of the script at path (a fixture's df).
    void install(const std::string& path);
    // Takes df off PATH: PATH names only the fake's directory, now without df.
    void hide();
    // The directory that holds the fake df.
    const std::string& directory() const { return dir; }

  private:
    std::string dir, oldPath;
};

#endif
