// Shared pieces of the fuzz targets: a private working directory and a
// fixed family discovery (fuzz_discovery.cpp), so that every run is
// deterministic and no df is started.
#ifndef VATIX_TESTS_FUZZ_COMMON_H
#define VATIX_TESTS_FUZZ_COMMON_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "resources/records.h"

// A FamilyDiscovery (resources/declarations.h) that offers the disks
// "/dev/hda1 /", "/dev/hda2 /boot" and "/dev/hda2 /boot" again, and no
// process. Returns 1, or -3 when there is no memory for a working Link.
int fuzzFamilyDiscovery(void* discoverer, const Link* family, Link* work, void (*place)(Link* work, void* context),
                        void* context, int* listResult);

// Stops the run with a message; libFuzzer records the input as a finding.
#define FUZZ_CHECK(cond)                                                        \
    do {                                                                        \
        if (!(cond)) {                                                          \
            fprintf(stderr, "FUZZ_CHECK failed: %s (%s:%d)\n", #cond, __FILE__, \
                    __LINE__);                                                  \
            abort();                                                            \
        }                                                                       \
    } while (0)

// A fresh directory under $VATIX_FUZZ_DIR (or /tmp), made the working
// directory. The agent's relative log path then points to a directory that
// does not exist, so log lines are dropped instead of piling up.
inline std::string fuzzWorkDirectory() {
    static std::string dir;
    if (dir.empty()) {
        const char* base = getenv("VATIX_FUZZ_DIR");
        std::string tmpl = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/vatix-fuzz-XXXXXX";
        std::vector<char> name(tmpl.begin(), tmpl.end());
        name.push_back('\0');
        const char* made = mkdtemp(name.data());
        if (made == nullptr) abort();
        dir = made;
        std::string work = dir + "/work";
        if (mkdir(work.c_str(), 0755) != 0 || chdir(work.c_str()) != 0) abort();
    }
    return dir;
}

inline void writeBytes(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) abort();
    if (size > 0 && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
}

// Every fixed text field of a Link is terminated within its 128 bytes.
inline bool fieldsTerminated(const Link* l) {
    const char* fields[] = {l->Descriptor0, l->Descriptor1, l->Descriptor2, l->Descriptor3, l->NameIs,
                            l->CulpritMarker};
    for (const char* f : fields)
        if (memchr(f, '\0', LINK_TEXT_SIZE) == nullptr) return false;
    return true;
}

#endif
