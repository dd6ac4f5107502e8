#!/bin/bash
# The agent's cost beside a monitoring agent that samples the same things:
# prometheus-node-exporter with only its filesystem, filefd, meminfo and
# loadavg collectors, on the mounts that df lists, scraped once a second,
# and the agent through the reference host at a 1 s interval, both for the
# same N seconds. Both are measured from /proc/PID/stat (user and system
# time, children included) and VmRSS. A third line gives a minimal C reader
# of the same /proc files with statvfs on the same mounts, as the limit.
#
# Target: the agent's CPU per cycle at most 10 x node_exporter's per scrape,
# before any model is fitted ("ok" or "MISSED").
#
# Usage: bench/peer_compare.sh [--build DIR] [--full] [N]   (N seconds, default 60)
#   --build DIR  the build directory to take the library and the host from
#                (default: build/ of this project)
#   --full  windows of 210 samples, and the measurement starts once they are
#           full (about 215 s after the start), so that every cycle fits
#           the models; the target line is then informative only.
# Run from anywhere after the build (build/libVatixagent.so and
# build/host/VorelAgentHost.jar). It starts node_exporter on 127.0.0.1 on a
# free port and stops both by their process ids.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
full=0 build=$root/build
while [ $# -gt 0 ]; do
  case $1 in
    --full) full=1; shift ;;
    --build) build=$(cd "$2" && pwd) || exit 2; shift 2 ;;
    *) break ;;
  esac
done
seconds=${1:-60}
lib=$build/libVatixagent.so
jar=$build/host/VorelAgentHost.jar
[ -f "$lib" ] && [ -f "$jar" ] || { echo "peer_compare: build the project first" >&2; exit 2; }
exporter=$(command -v prometheus-node-exporter || true)
if [ -z "$exporter" ]; then
  bash "$root/scripts/setup.sh" || exit 2
  exporter=$(command -v prometheus-node-exporter) || { echo "peer_compare: no node_exporter" >&2; exit 2; }
fi
hz=$(getconf CLK_TCK)

work=$(mktemp -d /tmp/vatix-peer-XXXXXX)
exporterPid= agentPid=
cleanup() {
  [ -n "$exporterPid" ] && kill "$exporterPid" 2>/dev/null && wait "$exporterPid" 2>/dev/null
  [ -n "$agentPid" ] && kill "$agentPid" 2>/dev/null && wait "$agentPid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# CPU ticks of a process, its reaped children included (fields 14 to 17).
ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 + $14 + $15 }'; }
rssKb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

# The mounts df lists; node_exporter is kept to them by excluding every
# other mount point of /proc/mounts, and by excluding no file-system type.
df -P | awk 'NR > 1 { print $6 }' | sort -u >"$work/df-mounts"
awk '{ print $2 }' /proc/mounts | sed 's/\\040/ /g' | sort -u | comm -23 - "$work/df-mounts" >"$work/other-mounts"
quote() { sed 's/[][\.|$()*+?{}^]/\\&/g'; }
exclude=$(quote <"$work/other-mounts" | paste -sd'|' -)
[ -n "$exclude" ] || exclude='$^'

# A free port on 127.0.0.1.
port=
for _ in $(seq 1 50); do
  p=$((20000 + RANDOM % 40000))
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then port=$p; break; fi
done
[ -n "$port" ] || { echo "peer_compare: no free port" >&2; exit 2; }

"$exporter" --web.listen-address="127.0.0.1:$port" --collector.disable-defaults \
  --collector.filesystem --collector.filefd --collector.meminfo --collector.loadavg \
  --collector.filesystem.mount-points-exclude="^($exclude)\$" --collector.filesystem.fs-types-exclude='^$' \
  >"$work/exporter.log" 2>&1 &
exporterPid=$!

# The agent in a tree of its own, a sample every second.
java -jar "$jar" --library "$lib" --init "$work/agent" >/dev/null 2>&1 || { echo "peer_compare: --init failed" >&2; exit 1; }
sed -i 's/^\(\S* \S* \S* \S* \S*\) [0-9-]* /\1 1000 /' "$work/agent/data/AutoConfig.ini"
if [ $full -eq 1 ]; then sed -i 's/^\tWindowSize .*/\tWindowSize 0.05834/' "$work/agent/data/res.txt"; fi
(cd "$work/agent/work" && exec java -jar "$jar" --library "$lib" ../data/AutoConfig.ini >"$work/agent.out" 2>&1) &
agentPid=$!

scrape() { curl -s -o /dev/null "http://127.0.0.1:$port/metrics"; }
cycles() { [ -f "$work/agent/data/archive.dat" ] && wc -l <"$work/agent/data/archive.dat" || echo 0; }

# Warm-up: the JVM's start, the exporter's first scrapes; with --full until
# the windows are full.
warm=5
[ $full -eq 1 ] && warm=215
for ((s = 0; s < warm; s++)); do scrape; sleep 1; done
kill -0 "$agentPid" 2>/dev/null || { echo "peer_compare: the agent did not start:" >&2; cat "$work/agent.out" >&2; exit 1; }
kill -0 "$exporterPid" 2>/dev/null || { echo "peer_compare: node_exporter did not start:" >&2; cat "$work/exporter.log" >&2; exit 1; }

a0=$(ticks "$agentPid") e0=$(ticks "$exporterPid") c0=$(cycles)
t0=$(date +%s.%N)
scrapes=0
for ((s = 0; s < seconds; s++)); do scrape && scrapes=$((scrapes + 1)); sleep 1; done
a1=$(ticks "$agentPid") e1=$(ticks "$exporterPid") c1=$(cycles)
t1=$(date +%s.%N)
agentRss=$(rssKb "$agentPid") exporterRss=$(rssKb "$exporterPid")
agentThreads=$(ls "/proc/$agentPid/task" | wc -l)

# The limit: the same files and statvfs calls in C, timed over many reads.
cat >"$work/reader.c" <<'EOF'
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>
static void slurp(const char* path) {
    char buf[65536];
    int fd = open(path, O_RDONLY);
    if (fd < 0) return;
    while (read(fd, buf, sizeof buf) > 0) {}
    close(fd);
}
int main(int argc, char** argv) {
    const char* files[] = {"/proc/loadavg", "/proc/meminfo", "/proc/sys/kernel/threads-max",
                           "/proc/sys/fs/file-nr", "/proc/mounts"};
    const int rounds = 2000;
    struct timespec a, b;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
    for (int r = 0; r < rounds; r++) {
        for (int i = 0; i < 5; i++) slurp(files[i]);
        for (int m = 1; m < argc; m++) { struct statvfs s; statvfs(argv[m], &s); }
    }
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
    printf("%.6f\n", ((b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6) / rounds);
    return 0;
}
EOF
cc -O2 -o "$work/reader" "$work/reader.c" || exit 1
mapfile -t mounts <"$work/df-mounts"
readerMs=$("$work/reader" "${mounts[@]}")

kill "$agentPid" 2>/dev/null; wait "$agentPid" 2>/dev/null; agentPid=
kill "$exporterPid" 2>/dev/null; wait "$exporterPid" 2>/dev/null; exporterPid=

awk -v a0="$a0" -v a1="$a1" -v e0="$e0" -v e1="$e1" -v c0="$c0" -v c1="$c1" -v n="$scrapes" -v hz="$hz" \
    -v t0="$t0" -v t1="$t1" -v ar="$agentRss" -v er="$exporterRss" -v rd="$readerMs" -v full="$full" \
    -v mounts="${#mounts[@]}" -v threads="$agentThreads" 'BEGIN {
  wall = t1 - t0; cyc = c1 - c0
  if (cyc < 1 || n < 1) { print "peer_compare: no cycles or scrapes measured"; exit 1 }
  agent = (a1 - a0) * 1000 / hz / cyc; exporter = (e1 - e0) * 1000 / hz / n
  printf "over %.0f s: %d agent cycles, %d scrapes, %d mounts%s (CPU from clock ticks of %.0f ms)\n", wall, cyc, n, mounts,
         full ? ", windows full" : ", before any model is fitted", 1000 / hz
  printf "%-34s %9.3f ms per cycle   %6.2f %% of a core   VmRSS %7.1f MB\n", "agent (reference host, 1 s)", agent,
         100 * (a1 - a0) / hz / wall, ar / 1024
  printf "%-34s %d threads in the host JVM\n", "", threads
  printf "%-34s %9.3f ms per scrape  %6.2f %% of a core   VmRSS %7.1f MB\n", "node_exporter (4 collectors, 1 s)", exporter,
         100 * (e1 - e0) / hz / wall, er / 1024
  printf "%-34s %9.3f ms per read    %6.2f %% of a core at 1 s\n", "minimal C reader (limit)", rd, rd / 10
  ratio = exporter > 0 ? agent / exporter : 1e9
  printf "ratio agent / node_exporter: %.1f (target: at most 10%s)  %s\n", ratio, full ? ", before any model is fitted" : "",
         full ? "(windows full: informative)" : (ratio <= 10 ? "ok" : "MISSED")
}'
