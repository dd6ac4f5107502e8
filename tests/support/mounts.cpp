#include "support/mounts.h"

#include <errno.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

// /proc/self/mountinfo writes a blank, tab, newline and backslash as a
// backslash and three octal digits.
std::string decode(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() &&
            field.find_first_not_of("01234567", i + 1) >= i + 4) {
            out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::vector<MountEntry> oddMounts() {
    std::vector<MountEntry> odd;
    for (const MountEntry& m : readMountInfo())
        if (isOddMountName(m.source) || isOddMountName(m.mountPoint)) odd.push_back(m);
    return odd;
}

}  // namespace

std::vector<MountEntry> readMountInfo() {
    std::vector<MountEntry> mounts;
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        // id parent major:minor root mountpoint options [optional fields] - type source super-options
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        auto dash = std::find(w.begin(), w.end(), "-");
        if (w.size() < 5 || dash == w.end() || dash + 2 >= w.end()) continue;
        mounts.push_back({decode(*(dash + 2)), decode(w[4])});
    }
    return mounts;
}

bool isOddMountName(const std::string& name) {
    for (char c : name) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     strchr("/._-+:=@,", c) != nullptr;
        if (!plain) return true;
    }
    return false;
}

std::string usePlainMountTable() {
    std::vector<MountEntry> odd = oddMounts();
    if (odd.empty()) return "";
    if (unshare(CLONE_NEWNS) != 0)
        return std::string("the mount table holds names such as <") + odd[0].mountPoint +
               "> and no private mount namespace can be made here: " + strerror(errno);
    // Nothing done here may reach the machine's namespace.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot make the mounts private: ") + strerror(errno);
    // The deepest first; a mount detached with its parent is gone already,
    // and one stacked on another shows the one below next time.
    for (int pass = 0; pass < 8 && !odd.empty(); ++pass) {
        std::sort(odd.begin(), odd.end(),
                  [](const MountEntry& a, const MountEntry& b) { return a.mountPoint.size() > b.mountPoint.size(); });
        for (const MountEntry& m : odd) umount2(m.mountPoint.c_str(), MNT_DETACH);
        odd = oddMounts();
    }
    if (!odd.empty()) return "cannot detach the mount <" + odd[0].mountPoint + ">: " + strerror(errno);
    return "";
}
