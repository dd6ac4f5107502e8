#!/bin/bash
# The agent's cost beside a monitoring agent that samples the same things,
# all measured side by side over the same wall-clock spans: node_exporter
# (filesystem, filefd, meminfo and loadavg collectors, on the mounts that df
# lists) scraped at the agent's interval, the agent through the reference
# host in each profile at 1 s and at the --init defaults, an idle JVM (the
# host's floor), and a minimal C reader of the same files. Then the growth
# with file systems (tmpfs mounts in a private mount namespace, one of them
# named with bytes that are not UTF-8) and with processes (sleeping
# children). Prints the CPU per cycle and per scrape, the ratios and "ok" or
# "MISSED" per target.
#
# Run bench/peer_compare.sh --help for the options, the targets and how to
# pin the run.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
me=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")

usage() {
  cat <<'EOF'
usage: bench/peer_compare.sh [--build DIR] [--rounds R] [--growth-seconds S] [--fs LIST] [--procs LIST]
                             [--window-1s N] [--no-growth] [--init-limits] [--quick] [--keep] [SECONDS]
  SECONDS            the length of one round of the side-by-side phase (default 60)
  --build DIR        the build to take libVatixagent.so and host/VorelAgentHost.jar from
                     (default: build/ of this project)
  --rounds R         rounds of the side-by-side phase (default 5)
  --growth-seconds S the length of each growth phase (default 60)
  --fs LIST          tmpfs mounts of the file-system growth phases, comma-separated, rising
                     (default 5,25,100; "none" for no such phase)
  --procs LIST       sleeping children of the process growth phases (default 250,2250; "none")
  --window-1s N      samples per window of the 1 s runs (default 300)
  --no-growth        the side-by-side phase only
  --init-limits      keep the limits --init declares (AnalyticalMethod 1), for a quiet machine
  --quick            a plumbing run: one round of 5 s, 2 mounts, 20 children, 5 s each
  --keep             keep the scratch directory (its path is printed) instead of removing it

What runs, side by side (every process measured over the same wall-clock span):
  node_exporter 1 s  prometheus-node-exporter with the filesystem, filefd, meminfo and loadavg
                     collectors on the mounts that df lists, scraped every second
  node_exporter 5 s  a second one, scraped at the interval --init writes (5 s)
  spec 1 s, lean 1 s the agent through the reference host (java -jar VorelAgentHost.jar) with the
                     configuration --init writes, a sample every second and N-sample windows;
                     "spec" has no [settings] (as every existing file), "lean" has profile=lean
  spec 5 s, lean 5 s the same at the --init defaults (its interval and windows)
  idle JVM           the same java, doing nothing: the host's floor
  minimal reader     a C program that reads the same /proc files and calls statvfs on the same
                     mounts (the limit)
Every agent starts with its windows full (its archive is seeded with quiet samples of this
machine, which the warm start takes), so every measured cycle fits every model, as after the
first window's time. Its resources are predicted without a limit (AnalyticalMethod 4): the same
fits and extrapolations every cycle, but no trend of another process on the machine can start a
notification. The run checks every agent's debug log for a pending notification all the same,
and leaves rounds with one out of the lean targets.

CPU: user + system time of each process and its reaped children (the agent's df runs) from
/proc/PID/stat, in clock ticks (10 ms), divided by the agent's cycles (archive lines) or the
scrapes made. The scrapes ask for no compression.

Targets (ratios of CPU per cycle to node_exporter's CPU per scrape at the same interval):
  lean at the --init defaults, no notification pending   at most 2.0 (the idle JVM's floor included)
  lean at 1 s                                            at most 3.0
  spec at 1 s, in every round                            at most 10
  growth with file systems: lean's extra CPU per file system and cycle at most 2 x node_exporter's
                     per file system and scrape (slopes over the phases, the side-by-side phase the
                     first point)
  growth with processes: lean's extra CPU per process and cycle, no notification pending, at most
                     0.1 x spec's
"lean: profile not available" when the agent refuses profile=lean; its targets are then MISSED.

Pinning: the figures are CPU time, not wall time, but a busy machine still moves them (caches,
frequency, the other processes that the culprit scans read). Run it on a quiet machine, pinned
to cores nothing else uses, for example
    taskset -c 8-11 bench/peer_compare.sh
(every process it starts inherits the set). It prints the set it runs on and the load average.

It needs root for the private mount namespace (unshare -m --propagation private); the machine's
own mount table is never changed. Every process it starts is stopped by its process id, on every
path, and gets SIGTERM from the kernel should the script itself be killed (setpriv --pdeathsig).
node_exporter listens on 127.0.0.1 on free ports. Exit status: 0 when every target is met, 1
when one is missed, 2 when the run failed, 77 when no private mount namespace can be made.
EOF
}

# --- options -----------------------------------------------------------------
build=$root/build rounds=5 seconds=60 growthSeconds=60 fsList=5,25,100 procList=250,2250
window1=300 growth=1 keep=0 quick=0 initLimits=0 work=
inside=0
while [ $# -gt 0 ]; do
  case $1 in
    -h|--help) usage; exit 0 ;;
    --inside) inside=1; work=${2:-}; shift 2 ;;
    --build) build=$(cd "${2:-}" 2>/dev/null && pwd) || { echo "peer_compare: --build: no directory ${2:-}" >&2; exit 2; }; shift 2 ;;
    --rounds) rounds=${2:-}; shift 2 ;;
    --growth-seconds) growthSeconds=${2:-}; shift 2 ;;
    --fs) fsList=${2:-}; shift 2 ;;
    --procs) procList=${2:-}; shift 2 ;;
    --window-1s) window1=${2:-}; shift 2 ;;
    --no-growth) growth=0; shift ;;
    --init-limits) initLimits=1; shift ;;
    --quick) quick=1; rounds=1 seconds=5 growthSeconds=5 fsList=2 procList=20; shift ;;
    --keep) keep=1; shift ;;
    -*) echo "peer_compare: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) seconds=$1; shift ;;
  esac
done
count_ok() { [[ $1 =~ ^[1-9][0-9]*$ ]]; }
list_ok() { [ "$1" = none ] || [[ $1 =~ ^[1-9][0-9]*(,[1-9][0-9]*)*$ ]]; }
count_ok "$rounds" || { echo "peer_compare: --rounds: not a count: $rounds" >&2; exit 2; }
count_ok "$seconds" || { echo "peer_compare: not a number of seconds: $seconds" >&2; exit 2; }
count_ok "$growthSeconds" || { echo "peer_compare: --growth-seconds: not a number: $growthSeconds" >&2; exit 2; }
count_ok "$window1" && [ "$window1" -ge 200 ] ||
  { echo "peer_compare: --window-1s: a model needs windows of 200 samples or more: $window1" >&2; exit 2; }
list_ok "$fsList" || { echo "peer_compare: --fs: not a list of counts: $fsList" >&2; exit 2; }
list_ok "$procList" || { echo "peer_compare: --procs: not a list of counts: $procList" >&2; exit 2; }
[ $growth -eq 1 ] || { fsList=none procList=none; }

# --- outside the namespace: check, make the scratch directory, go inside --------
if [ $inside -eq 0 ]; then
  lib=$build/libVatixagent.so jar=$build/host/VorelAgentHost.jar
  [ -f "$lib" ] && [ -f "$jar" ] || { echo "peer_compare: build the project first ($lib, $jar)" >&2; exit 2; }
  if ! command -v prometheus-node-exporter >/dev/null || ! command -v curl >/dev/null; then
    bash "$root/scripts/setup.sh" || exit 2
  fi
  for tool in prometheus-node-exporter curl java javac cc perl setpriv unshare df; do
    command -v "$tool" >/dev/null || { echo "peer_compare: $tool is missing" >&2; exit 2; }
  done
  if ! unshare -m --propagation private true 2>/dev/null; then
    echo "peer_compare: no private mount namespace can be made here (unshare -m needs root)" >&2
    exit 77
  fi
  # A signal before the inner run has its process id is remembered, and the
  # run is stopped as soon as it has one (or not started at all).
  inner= stopping=0
  stopInner() { stopping=1; [ -n "$inner" ] && kill -TERM "$inner" 2>/dev/null; }
  trap stopInner INT TERM
  work=$(mktemp -d "${TMPDIR:-/tmp}/vatix-peer-XXXXXX") || exit 2
  args=(--build "$build" --rounds "$rounds" --growth-seconds "$growthSeconds" --fs "$fsList"
        --procs "$procList" --window-1s "$window1")
  [ $keep -eq 1 ] && args+=(--keep)
  [ $initLimits -eq 1 ] && args+=(--init-limits)
  if [ $stopping -eq 1 ]; then rm -rf "$work"; exit 143; fi
  setpriv --pdeathsig TERM unshare -m --propagation private bash "$me" --inside "$work" "${args[@]}" "$seconds" &
  inner=$!
  [ $stopping -eq 1 ] && kill -TERM "$inner" 2>/dev/null
  rc=
  while [ -z "$rc" ]; do
    wait "$inner"; rc=$?
    kill -0 "$inner" 2>/dev/null && rc=  # wait was cut short by a signal: the inner run is stopping
  done
  # The mounts ended with the namespace; what is left of the scratch
  # directory here is plain directories.
  [ $keep -eq 1 ] || rm -rf "$work"
  exit "$rc"
fi

# --- inside the private mount namespace ------------------------------------------
lib=$build/libVatixagent.so jar=$build/host/VorelAgentHost.jar
exporter=$(command -v prometheus-node-exporter)
javaBin=$(command -v java)
hz=$(getconf CLK_TCK)
cd "$work" || exit 2
mkdir -p mnt
: >rows.txt

pids=()      # every process started, in order
mounts=()    # every tmpfs mounted here
cleanup() {
  local i
  stopPids "${pids[@]}"
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[i]}" 2>/dev/null; done
  cd /
  if [ $keep -eq 1 ]; then echo "peer_compare: the scratch directory is kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Stops processes by their ids, all at once: SIGTERM (the launcher then
# stops the agent in order), SIGKILL to those left after 20 s; reaps them.
stopPids() {
  local p i left kept=()
  for p in "$@"; do [ -n "$p" ] && kill -TERM "$p" 2>/dev/null; done
  for ((i = 0; i < 200; i++)); do
    left=0
    for p in "$@"; do [ -n "$p" ] && kill -0 "$p" 2>/dev/null && left=1; done
    [ $left -eq 1 ] || break
    sleep 0.1
  done
  for p in "$@"; do [ -n "$p" ] && kill -KILL "$p" 2>/dev/null; done
  for p in "$@"; do [ -n "$p" ] && wait "$p" 2>/dev/null; done
  local q gone
  for q in "${pids[@]}"; do
    gone=0
    for p in "$@"; do [ "$p" = "$q" ] && gone=1; done
    [ $gone -eq 1 ] || kept+=("$q")
  done
  pids=("${kept[@]}")
  return 0
}
stopPid() { stopPids "$1"; }

fail() { echo "peer_compare: $*" >&2; exit 2; }

# CPU ticks of a process, its reaped children included (fields 14 to 17).
ticks() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | awk '{ print $12 + $13 + $14 + $15 }'; }
rssKb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null; }
threadsOf() { ls "/proc/$1/task" 2>/dev/null | wc -l; }
processCount() { local d n=0; for d in /proc/[0-9]*; do n=$((n + 1)); done; echo $n; }
nowUs() { echo "${EPOCHREALTIME//[.,]/}"; }
sleepUntilUs() {
  local d=$(($1 - $(nowUs)))
  [ $d -gt 0 ] && sleep "$((d / 1000000)).$(printf %06d $((d % 1000000)))"
  return 0
}

freePort() {
  local p
  for _ in $(seq 1 50); do
    p=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then echo "$p"; return 0; fi
  done
  return 1
}

# --- helpers compiled once ---------------------------------------------------------
cat >reader.c <<'EOF'
/* The limit: the files the agent reads and a statvfs per mount, timed over
   many rounds; prints milliseconds of CPU per round. */
#include <fcntl.h>
#include <stdio.h>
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
cat >sleepers.c <<'EOF'
/* sleepers N: forks N children that sleep until it is told to stop; prints
   how many it made. On SIGTERM or SIGINT it kills and reaps them all. Each
   child also dies with it (parent-death signal), however it ends. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
int main(int argc, char** argv) {
    int n = argc > 1 ? atoi(argv[1]) : 0;
    if (n < 1) return 2;
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, NULL);
    pid_t self = getpid();
    pid_t* kids = calloc((size_t)n, sizeof *kids);
    if (kids == NULL) return 2;
    int made = 0;
    while (made < n) {
        pid_t p = fork();
        if (p < 0) break;
        if (p == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != self) _exit(0);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, NULL);
            for (;;) pause();
        }
        kids[made++] = p;
    }
    printf("%d\n", made);
    fflush(stdout);
    int sig = 0;
    sigwait(&stop, &sig);
    for (int i = 0; i < made; i++) kill(kids[i], SIGKILL);
    while (wait(NULL) > 0) {}
    free(kids);
    return made == n ? 0 : 1;
}
EOF
cat >IdleJvm.java <<'EOF'
/** The host's floor: a JVM that starts and then does nothing. */
public class IdleJvm {
    public static void main(String[] args) throws InterruptedException {
        Thread.sleep(Long.MAX_VALUE);
    }
}
EOF
# The mounts df lists, and node_exporter's exclusion of every other mount.
# df shows a control character of a mount point as "?", /proc/mounts as an
# octal escape; Go's regexp reads a byte that is not UTF-8 as U+FFFD, so such
# a byte is written \x{FFFD}. With --not-utf8 the mounts df lists whose names
# are not UTF-8 are excluded too. Writes dfmounts (NUL-separated) and prints
# the count of mounts node_exporter reads, a tab, and the regular expression.
cat >mounts.pl <<'EOF'
use strict;
my $notUtf8 = @ARGV && $ARGV[0] eq '--not-utf8';
my (%listed, @listed);
open(my $df, '-|', 'df', '-P') or die "df: $!";
<$df>;
while (my $line = <$df>) {
    chomp $line;
    next unless $line =~ /^.*?\s+(?:\d+|-)\s+(?:\d+|-)\s+(?:\d+|-)\s+(?:\d+%|-)\s+(.*)$/;
    push @listed, $1 unless $listed{$1}++;
}
close $df;
sub shown { my $s = shift; $s =~ s/[\x00-\x1f\x7f]/?/g; $s }
sub isUtf8 { my $s = shift; utf8::decode($s) }
sub quoted {
    my $s = shift;
    my $out = '';
    while ($s =~ /\G(?:([\x00-\x7f])|([\xc2-\xdf][\x80-\xbf]|\xe0[\xa0-\xbf][\x80-\xbf]|[\xe1-\xec\xee\xef][\x80-\xbf]{2}|\xed[\x80-\x9f][\x80-\xbf]|\xf0[\x90-\xbf][\x80-\xbf]{2}|[\xf1-\xf3][\x80-\xbf]{3}|\xf4[\x80-\x8f][\x80-\xbf]{2})|(.))/gs) {
        if (defined $1) {
            my $c = $1;
            if ($c =~ /[\x00-\x1f\x7f]/) { $out .= sprintf('\\x{%02X}', ord $c) }
            elsif ($c =~ /[][\\.|\$()*+?{}^]/) { $out .= "\\$c" }
            else { $out .= $c }
        } elsif (defined $2) { $out .= $2 }
        else { $out .= '\\x{FFFD}' }
    }
    $out;
}
my (@exclude, %seen);
open(my $m, '<', '/proc/self/mounts') or die "/proc/self/mounts: $!";
while (my $line = <$m>) {
    my @f = split / /, $line;
    my $point = $f[1];
    $point =~ s/\\([0-7]{3})/chr(oct($1))/ge;
    next if $seen{$point}++;
    my $isListed = $listed{shown($point)};
    push @exclude, quoted($point) if !$isListed || ($notUtf8 && !isUtf8($point));
}
close $m;
open(my $out, '>', 'dfmounts') or die;
print $out join("\0", @listed), "\0";
close $out;
my $read = grep { !$notUtf8 || isUtf8($_) } @listed;
print $read, "\t", (@exclude ? '^(' . join('|', @exclude) . ')$' : '^$^'), "\n";
EOF
cc -O2 -o reader reader.c && cc -O2 -o sleepers sleepers.c || fail "cannot compile the helpers"
"$(dirname "$(readlink -f "$(command -v javac)")")/javac" -d idle IdleJvm.java 2>/dev/null ||
  javac -d idle IdleJvm.java || fail "cannot compile the idle JVM"

# node_exporter reads the mount table of PID 1, which lies outside this
# namespace; its /proc here is the real one but for 1/, which is its own
# process (its own mount table).
mkdir -p procfs
for f in meminfo loadavg stat sys; do ln -s "/proc/$f" "procfs/$f"; done
ln -s /proc/self procfs/1

# --- the agent's trees -----------------------------------------------------------------
java -jar "$jar" --library "$lib" --init "$work/template" >init.out 2>&1 || { cat init.out >&2; fail "--init failed"; }
read -r -a initTokens < <(awk '/\[settings\]/ { exit } { for (i = 1; i <= NF; i++) printf "%s ", $i }' template/data/AutoConfig.ini)
[ ${#initTokens[@]} -ge 10 ] || fail "--init wrote a configuration of ${#initTokens[@]} tokens"
initMsec=${initTokens[5]} maxHours=${initTokens[7]}
# Without --init-limits every predicted resource is declared without a
# limit (AnalyticalMethod 4): the models are fitted and extrapolated every
# cycle as before, but no crossing, and so no notification, can come of a
# trend elsewhere on a busy machine.
if [ $initLimits -eq 0 ]; then
  sed -i 's/^\([[:space:]]*AnalyticalMethod\) [1-9][0-9]*[[:space:]]*$/\1 4/' template/data/res.txt
fi

# The samples of the largest window at an interval, for WindowSize lines in
# hours (-1 is a tenth of the horizon).
windowSamples() { # msec windowHours|-1
  awk -v msec="$1" -v w="$2" -v max="$maxHours" 'BEGIN { if (w < 0) w = max / 10; printf "%d\n", w * 3600000 / msec }'
}
initWindow=$(awk '$1 == "WindowSize" { print $2 }' template/data/res.txt | sort -g | tail -n 1)
[ "$initMsec" -gt 0 ] 2>/dev/null || fail "--init wrote an interval of $initMsec ms; this script needs a fixed one"
initSamples=$(windowSamples "$initMsec" "$initWindow")
window1Hours=$(awk -v n="$window1" 'BEGIN { printf "%.7f\n", (n + 0.001) / 3600 }')

# configure TREE MSEC WINDOWHOURS PROFILE: the configuration with that
# interval and profile (spec: no profile setting at all, as every existing
# file; other settings of --init are kept) and every window at that size.
configure() {
  local tree=$1 msec=$2 hours=$3 profile=$4
  awk -v msec="$msec" -v profile="$profile" '
    { for (i = 1; i <= NF; i++) t[++n] = $i }
    END {
      for (i = 1; i <= n && t[i] != "[settings]"; i++) { if (i == 6) t[i] = msec; pos = pos (pos == "" ? "" : " ") t[i] }
      for (i++; i <= n; i++) if (t[i] !~ /^profile=/) set = set " " t[i]
      if (profile != "spec") set = set " profile=" profile
      print pos; if (set != "") print "[settings]" set
    }' "$tree/data/AutoConfig.ini" >"$tree/data/AutoConfig.new" && mv "$tree/data/AutoConfig.new" "$tree/data/AutoConfig.ini"
  sed -i "s/^\([[:space:]]*WindowSize\) .*/\1 $hours/" "$tree/data/res.txt"
}

# seedArchive TREE MSEC LINES LASTLINE: LINES archive lines a MSEC apart,
# the newest one interval ago, of the samples of LASTLINE with 1 % noise:
# quiet history that the warm start takes into the rings.
seedArchive() {
  local tree=$1 msec=$2 lines=$3 last=$4
  awk -v step="$((msec / 1000))" -v n="$lines" -v now="$(date +%s)" -v last="$last" 'BEGIN {
    srand(42); k = split(last, f, " ")
    for (j = n; j >= 1; j--) {
      line = now - j * step
      for (i = 2; i + 2 <= k; i += 3) {
        v = f[i + 2] + 0
        if (v > 0) { v *= 1 + 0.01 * (2 * rand() - 1); if (v > 100) v = 100 }
        line = line sprintf(" %s %s %.2f", f[i], f[i + 1], v)
      }
      print line " "
    }
  }' >"$tree/data/archive.dat"
}

archiveLines() { [ -f "$1/data/archive.dat" ] && wc -l <"$1/data/archive.dat" || echo 0; }

# The disk instances the agent declared (their RIDs from the scratch-pad) that
# its newest archive line samples.
agentDisks() { # TREE
  awk 'FNR == 1 { file++ }
       file == 1 && $0 ~ /\(LogicalDisk\)/ && $NF == "-2" { disk[$2] = 1 }
       file == 2 { last = $0 }
       END { k = split(last, f, " "); for (i = 2; i + 2 <= k; i += 3) if (f[i] in disk) n++; print n + 0 }' \
    "$1/data/scratchpad.txt" "$1/data/archive.dat"
}

# startAgent NAME: the launcher in the tree NAME, as an operator starts it.
startAgent() {
  local tree=$work/$phase/$1
  (cd "$tree/work" && exec setpriv --pdeathsig TERM "$javaBin" -jar "$jar" --library "$lib" ../data/AutoConfig.ini \
     >"$tree/agent.out" 2>&1) &
  pid[$1]=$!
  pids+=("$!")
}

# startExporter NAME EXCLUDE: node_exporter on a free port of 127.0.0.1,
# the mounts of EXCLUDE left out. Retries another port when it cannot bind.
startExporter() {
  local name=$1 exclude=$2 try p
  for try in 1 2 3 4 5; do
    p=$(freePort) || fail "no free port"
    setpriv --pdeathsig TERM "$exporter" --web.listen-address="127.0.0.1:$p" --path.procfs="$work/procfs" \
      --collector.disable-defaults --collector.filesystem --collector.filefd --collector.meminfo \
      --collector.loadavg --collector.filesystem.mount-points-exclude="$exclude" \
      --collector.filesystem.fs-types-exclude='^$' >"$work/$phase/$name.log" 2>&1 &
    pid[$name]=$!
    pids+=("$!")
    port[$name]=$p
    local i
    # Its landing page answers once it listens, without a collection.
    for ((i = 0; i < 50; i++)); do
      curl -s -o /dev/null "http://127.0.0.1:$p/" && return 0
      kill -0 "${pid[$name]}" 2>/dev/null || break
      sleep 0.1
    done
    stopPid "${pid[$name]}"
    grep -q 'address already in use' "$work/$phase/$name.log" || return 1
  done
  return 1
}

scrape() { curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:${port[$1]}/metrics" 2>/dev/null | grep -q '^200$'; }
exporterFilesystems() { curl -s "http://127.0.0.1:${port[$1]}/metrics" | grep -ac '^node_filesystem_size_bytes{'; }

# Whether NAME's debug log got a line of a pending notification since the
# last look (the log is renamed to .bak at 1 MB, so a shrunk log means the
# rest of the old one is in .bak).
declare -A pid port logAt pendingIn units0 ticks0 notes
pendingSince() {
  local log=$work/$phase/$1/log/VorelAgent.log at size
  at=${logAt[$1]:-0}
  size=$(stat -c %s "$log" 2>/dev/null || echo 0)
  local found=1
  if [ "$size" -lt "$at" ]; then
    { tail -c +"$((at + 1))" "$log.bak" 2>/dev/null; head -c "$size" "$log"; } |
      grep -aq -e 'Onset of exhaustion detected' -e 'Exhaustion notification pending' && found=0
  else
    tail -c +"$((at + 1))" "$log" | head -c "$((size - at))" |
      grep -aq -e 'Onset of exhaustion detected' -e 'Exhaustion notification pending' && found=0
  fi
  logAt[$1]=$size
  return $found
}

# --- one phase ---------------------------------------------------------------------------
# runPhase NAME ROUNDS SECONDS KIND SIDE: primes a tree, seeds the agents'
# archives, starts the processes of the phase (SIDE "all": both intervals and
# the idle JVM; "one": the 1 s runs), warms up, measures ROUNDS rounds of
# SECONDS and writes one row per process and round to rows.txt:
#   phase round process units ticks wall_s filesystems processes pending rss_kb threads
# (units: cycles, scrapes or seconds; filesystems: those the process reads).
runPhase() {
  phase=$1
  local nRounds=$2 span=$3 kind=$4 side=$5
  mkdir -p "$work/$phase"
  local agents=(spec1 lean1) exporters=(ne1) others=()
  if [ "$side" = all ]; then agents+=(spec5 lean5); exporters+=(ne5); others=(idle); fi

  # A short run at 1 s gives the scratch-pad with this state's disks and
  # the newest samples.
  local prime=$work/$phase/prime
  cp -r "$work/template" "$prime"
  configure "$prime" 1000 "$window1Hours" spec
  startAgent prime
  local i
  for ((i = 0; i < 300; i++)); do
    [ "$(archiveLines "$prime")" -ge 1 ] && break
    kill -0 "${pid[prime]}" 2>/dev/null || break
    sleep 0.1
  done
  stopPid "${pid[prime]}"
  [ "$(archiveLines "$prime")" -ge 1 ] || { cat "$prime/agent.out" >&2; fail "$phase: the agent did not run"; }
  local last
  last=$(tail -n 1 "$prime/data/archive.dat")

  local a tree msec hours profile lines
  for a in "${agents[@]}"; do
    tree=$work/$phase/$a
    mkdir -p "$tree"/{work,log,tempdata,data}
    cp "$prime/data/res.txt" "$prime/data/scratchpad.txt" "$work/template/data/AutoConfig.ini" "$tree/data/"
    case $a in spec*) profile=spec ;; *) profile=lean ;; esac
    case $a in
      *1) msec=1000 hours=$window1Hours lines=$((window1 + 2)) ;;
      *5) msec=$initMsec hours=$initWindow lines=$((initSamples + 2)) ;;
    esac
    configure "$tree" "$msec" "$hours" "$profile"
    seedArchive "$tree" "$msec" "$lines" "$last"
  done

  local exclude read stop
  IFS=$'\t' read -r read exclude < <(perl "$work/mounts.pl")
  for a in "${exporters[@]}"; do
    startExporter "$a" "$exclude" || { cat "$work/$phase/$a.log" >&2; fail "$phase: node_exporter did not start"; }
  done
  # Debian's node_exporter 1.5 ends with a panic on a mount point that is
  # not UTF-8 ("label value ... is not valid UTF-8"): such mounts are left
  # out of its collector, and the report says so.
  if ! scrape ne1 || ! kill -0 "${pid[ne1]}" 2>/dev/null; then
    if grep -aq 'not valid UTF-8' "$work/$phase/ne1.log"; then
      local panic
      panic=$(grep -a -m1 'not valid UTF-8' "$work/$phase/ne1.log")
      notes[exporter-utf8]="node_exporter $("$exporter" --version 2>&1 | awk 'NR == 1 { print $3 }') ended with \"$panic\" on the mount whose name is not UTF-8; such mounts are left out of its collector"
      stop=(); for a in "${exporters[@]}"; do stop+=("${pid[$a]}"); done
      stopPids "${stop[@]}"
      IFS=$'\t' read -r read exclude < <(perl "$work/mounts.pl" --not-utf8)
      for a in "${exporters[@]}"; do
        startExporter "$a" "$exclude" || { cat "$work/$phase/$a.log" >&2; fail "$phase: node_exporter did not start"; }
      done
    else
      cat "$work/$phase/ne1.log" >&2; fail "$phase: node_exporter failed"
    fi
  fi
  for a in "${agents[@]}"; do startAgent "$a"; done
  for a in "${others[@]}"; do
    setpriv --pdeathsig TERM "$javaBin" -cp "$work/idle" IdleJvm >"$work/$phase/idle.out" 2>&1 &
    pid[idle]=$!
    pids+=("$!")
  done

  # Warm-up: the JVMs' start and two cycles of every agent (one in a quick
  # run), with the scrapes going on.
  local want=2 least=5 start=$SECONDS
  [ $quick -eq 1 ] && want=1 least=2
  local -A base
  for a in "${agents[@]}"; do base[$a]=$(archiveLines "$work/$phase/$a"); done
  local t=$(nowUs) s=0 ready
  while :; do
    scrape ne1
    [ "$side" = all ] && [ $((s % 5)) -eq 0 ] && scrape ne5
    ready=1
    for a in "${agents[@]}"; do
      [ -n "${pid[$a]}" ] || continue
      if ! kill -0 "${pid[$a]}" 2>/dev/null; then
        agentEnded "$a"
        continue
      fi
      [ $(($(archiveLines "$work/$phase/$a") - base[$a])) -ge $want ] || ready=0
    done
    [ $ready -eq 1 ] && [ $((SECONDS - start)) -ge $least ] && break
    [ $((SECONDS - start)) -lt 120 ] || fail "$phase: an agent made no cycle in 120 s"
    s=$((s + 1)); t=$((t + 1000000)); sleepUntilUs "$t"
  done
  for a in "${agents[@]}"; do [ -n "${pid[$a]}" ] && pendingSince "$a" >/dev/null; done

  # What each process sees.
  local mnt=$work/mnt
  for a in "${agents[@]}"; do
    [ -n "${pid[$a]}" ] || continue
    seen[$a]=$(agentDisks "$work/$phase/$a")
  done
  seen[ne1]=$(exporterFilesystems ne1)
  [ "$side" = all ] && seen[ne5]=$(exporterFilesystems ne5)
  if [ "$kind" = fs ] && [ -n "${oddMount:-}" ]; then
    # The agent's scratch-pad names the instance "tmpfs MOUNTPOINT"; node_exporter
    # reads it when it has a series for every mount made here.
    local agentOdd=no exporterOdd=no
    grep -aqF "$oddMount)" "$work/$phase/spec1/data/scratchpad.txt" && agentOdd=yes
    [ "$(curl -s "http://127.0.0.1:${port[ne1]}/metrics" | grep -ac "^node_filesystem_size_bytes{.*mountpoint=\"$mnt/")" \
      -eq "${#mounts[@]}" ] && exporterOdd=yes
    echo "  the mount whose name is not UTF-8: the agent samples it: $agentOdd; node_exporter reads it: $exporterOdd"
    notes[odd]="the mount whose name is not UTF-8 ($phase): the agent samples it: $agentOdd; node_exporter reads it: $exporterOdd"
  fi

  # The rounds.
  local r procs0 procs1 wall
  local measured=("${agents[@]}" "${exporters[@]}" "${others[@]}")
  for ((r = 1; r <= nRounds; r++)); do
    procs0=$(processCount)
    for a in "${measured[@]}"; do
      [ -n "${pid[$a]}" ] || continue
      ticks0[$a]=$(ticks "${pid[$a]}")
      case $a in ne*) units0[$a]=0 ;; idle) units0[$a]=0 ;; *) units0[$a]=$(archiveLines "$work/$phase/$a") ;; esac
      pendingIn[$a]=0
    done
    local t0=$(nowUs) done1=0 done5=0
    t=$t0
    for ((s = 0; s < span; s++)); do
      scrape ne1 && done1=$((done1 + 1))
      if [ "$side" = all ] && [ $((s % 5)) -eq 0 ]; then scrape ne5 && done5=$((done5 + 1)); fi
      if [ $((s % 5)) -eq 4 ]; then
        for a in "${agents[@]}"; do [ -n "${pid[$a]}" ] && pendingSince "$a" && pendingIn[$a]=1; done
      fi
      t=$((t + 1000000)); sleepUntilUs "$t"
    done
    local t1=$(nowUs)
    wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e6 }')
    procs1=$(processCount)
    for a in "${agents[@]}"; do [ -n "${pid[$a]}" ] && pendingSince "$a" && pendingIn[$a]=1; done
    for a in "${measured[@]}"; do
      [ -n "${pid[$a]}" ] || continue
      if ! kill -0 "${pid[$a]}" 2>/dev/null; then
        case $a in ne*|idle) fail "$phase: $a ended during the run" ;; *) agentEnded "$a"; continue ;; esac
      fi
      local tk u
      tk=$(($(ticks "${pid[$a]}") - ticks0[$a]))
      case $a in
        ne1) u=$done1 ;; ne5) u=$done5 ;; idle) u=$wall ;;
        *) u=$(($(archiveLines "$work/$phase/$a") - units0[$a])) ;;
      esac
      echo "$phase $r $a $u $tk $wall ${seen[$a]:-0} $(((procs0 + procs1) / 2)) ${pendingIn[$a]:-0}" \
           "$(rssKb "${pid[$a]}") $(threadsOf "${pid[$a]}")" >>"$work/rows.txt"
    done
    printPhaseRound "$phase" "$r" "$nRounds"
  done
  local stop=()
  for a in "${others[@]}" "${agents[@]}" "${exporters[@]}"; do stop+=("${pid[$a]}"); done
  stopPids "${stop[@]}"
  return 0
}
declare -A seen

# An agent that ended: a lean agent that the library refused is reported
# as such; any other end fails the run.
leanAvailable=1
agentEnded() {
  local a=$1 out=$work/$phase/$1/agent.out log=$work/$phase/$1/log/VorelAgent.log why
  stopPid "${pid[$a]}"
  pid[$a]=
  case $a in
    lean*)
      why=$(grep -ah -m1 'profile' "$log" "$out" 2>/dev/null | head -n 1)
      if [ -n "$why" ]; then
        [ $leanAvailable -eq 1 ] && echo "  lean: profile not available (the agent says: $why)"
        leanAvailable=0
        return 0
      fi ;;
  esac
  cat "$out" >&2
  fail "$phase: the agent $a ended"
}

# One line per round as the run goes.
printPhaseRound() {
  awk -v phase="$1" -v round="$2" -v rounds="$3" -v hz="$hz" -v initSec="$((initMsec / 1000))" '
    $1 == phase && $2 == round { ms[$3] = $5 * 1000 / hz / ($4 > 0 ? $4 : 1); wall = $6; p[$3] = $9 }
    END {
      line = sprintf("  %s round %d/%d (%.0f s):", phase, round, rounds, wall)
      if ("ne1" in ms) line = line sprintf(" node_exporter 1 s %.2f ms", ms["ne1"])
      if ("ne5" in ms) line = line sprintf(", 5 s %.2f ms", ms["ne5"])
      split("spec1 lean1 spec5 lean5", order, " ")
      for (i = 1; i <= 4; i++) {
        a = order[i]; if (!(a in ms)) continue
        ref = substr(a, length(a)) == "1" ? "ne1" : "ne5"
        line = line sprintf("; %s %s s %.2f ms (%s)%s", substr(a, 1, 4), substr(a, 5) == "1" ? "1" : initSec,
                            ms[a], ms[ref] > 0 ? sprintf("%.1fx", ms[a] / ms[ref]) : "n/a", p[a] ? " PENDING" : "")
      }
      if ("idle" in ms) line = line sprintf("; idle JVM %.3f ms/s", ms["idle"])
      print line
    }' "$work/rows.txt"
}

# --- the run -------------------------------------------------------------------------------
echo "peer_compare: side by side over the same wall-clock spans; CPU from /proc/PID/stat in ticks of $((1000 / hz)) ms"
echo "  pinned to CPUs $(taskset -pc $$ 2>/dev/null | sed 's/.*: //') of $(nproc --all) (pin it with taskset -c LIST); load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "  the agent: $lib; --init: a sample every $((initMsec / 1000)) s, windows of $initSamples samples; at 1 s: windows of $window1 samples; windows full from the start"
if [ $initLimits -eq 0 ]; then
  echo "  every resource predicted without a limit (AnalyticalMethod 4): no notification can start"
else
  echo "  the limits of --init: a round with a pending notification is left out of the lean targets"
fi
loadStart=$(cut -d' ' -f1-3 /proc/loadavg)

phaseNames=()
runPhase base "$rounds" "$seconds" base all
phaseNames+=(base)
baseMounts=()
mapfile -d '' -t baseMounts <"$work/dfmounts"
readerMs=$("$work/reader" "${baseMounts[@]}")

if [ "$fsList" != none ]; then
  IFS=, read -r -a fsCounts <<<"$fsList"
  oddMount=$work/mnt/fs-$'\xe9t\xe9'   # "été" in Latin-1: not UTF-8
  made=0
  for n in "${fsCounts[@]}"; do
    while [ $made -lt "$n" ]; do
      if [ $made -eq 0 ]; then m=$oddMount; else m=$(printf '%s/fs-%03d' "$work/mnt" "$made"); fi
      mkdir -p "$m" && mount -t tmpfs -o size=1m,nr_inodes=1k tmpfs "$m" || fail "cannot mount a tmpfs on $m"
      mounts+=("$m")
      made=$((made + 1))
    done
    echo "phase fs$n: $n tmpfs mounts added"
    runPhase "fs$n" 1 "$growthSeconds" fs one
    phaseNames+=("fs$n")
  done
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount "${mounts[i]}" 2>/dev/null; done
  mounts=()
fi

if [ "$procList" != none ]; then
  IFS=, read -r -a procCounts <<<"$procList"
  for n in "${procCounts[@]}"; do
    setpriv --pdeathsig TERM "$work/sleepers" "$n" >"$work/sleepers.out" 2>&1 &
    sleepersPid=$!
    pids+=("$!")
    for ((i = 0; i < 300; i++)); do [ -s "$work/sleepers.out" ] && break; sleep 0.1; done
    [ "$(head -n 1 "$work/sleepers.out")" = "$n" ] || fail "could not start $n sleeping children"
    echo "phase procs$n: $n sleeping children"
    runPhase "procs$n" 1 "$growthSeconds" procs one
    phaseNames+=("procs$n")
    stopPid "$sleepersPid"
    : >"$work/sleepers.out"
  done
fi
loadEnd=$(cut -d' ' -f1-3 /proc/loadavg)

# --- the report ------------------------------------------------------------------------------
echo
# (the notes go through the environment: awk -v would read their backslashes)
NOTE=${notes[exporter-utf8]:-} ODD=${notes[odd]:-} awk -v hz="$hz" -v reader="$readerMs" -v lean="$leanAvailable" -v loadStart="$loadStart" -v loadEnd="$loadEnd" \
    -v initSec="$((initMsec / 1000))" -v mounts="${#baseMounts[@]}" '
function ms(key) { return T[key] * 1000 / hz / (U[key] > 0 ? U[key] : 1) }
function ratio(a, b) { return b > 0 ? a / b : 1e9 }  # 1e9: no denominator
function shown(x) { return x >= 1e9 ? "      n/a" : sprintf("%8.2fx", x) }
function plain(x) { return x >= 1e9 ? "n/a" : sprintf(x >= 1 || x <= -1 ? "%.2f" : "%.3g", x) }
function verdict(ok) { if (!ok) missed = 1; return ok ? "ok" : "MISSED" }
# slope of y over x by least squares, over the phases that measured both
function slope(proc, kind,   i, p, n, sx, sy, sxx, sxy, x, y) {
  n = 0; sx = sy = sxx = sxy = 0
  for (i = 1; i <= nPhases; i++) {
    p = phases[i]
    if (!(kind == "fs" ? (p == "base" || p ~ /^fs/) : (p == "base" || p ~ /^procs/))) continue
    if (!((p, proc) in PT) || PU[p, proc] <= 0) continue
    if (PP[p, proc]) continue
    x = kind == "fs" ? PX[p, proc] : PN[p, proc]; y = PT[p, proc] * 1000 / hz / PU[p, proc]
    n++; sx += x; sy += y; sxx += x * x; sxy += x * y
  }
  if (n < 2 || n * sxx - sx * sx == 0) return "none"
  return (n * sxy - sx * sy) / (n * sxx - sx * sx)
}
{
  phase = $1; r = $2; a = $3
  if (!(phase in seenPhase)) { seenPhase[phase] = 1; phases[++nPhases] = phase }
  # whole phase, and per round
  PU[phase, a] += $4; PT[phase, a] += $5; PX[phase, a] = $7; PN[phase, a] = $8; PP[phase, a] += $9
  RSS[phase, a] = $10; THR[phase, a] = $11
  if (phase == "base") {
    if (r > rounds) rounds = r
    RU[r, a] = $4; RT[r, a] = $5
    if (!$9) { U[a] += $4; T[a] += $5 } else pendingRounds[a] = pendingRounds[a] " " r
    W[a] += $6
  }
}
END {
  split("ne1 ne5 spec1 lean1 spec5 lean5 idle", order, " ")
  name["ne1"] = "node_exporter, scraped every 1 s"; name["ne5"] = "node_exporter, scraped every " initSec " s"
  name["spec1"] = "agent spec, 1 s"; name["lean1"] = "agent lean, 1 s"
  name["spec5"] = "agent spec, " initSec " s (--init)"; name["lean5"] = "agent lean, " initSec " s (--init)"
  name["idle"] = "idle JVM (the host'"'"'s floor)"
  printf "side by side, %d mounts that df lists, %d rounds:\n", mounts, rounds
  printf "%-36s", "process"
  for (r = 1; r <= rounds; r++) printf " %9s", "round " r
  printf " %9s  %-14s %7s %7s %7s\n", "whole", "unit", "core %", "RSS MB", "threads"
  for (i = 1; i <= 7; i++) {
    a = order[i]
    if (!(("base", a) in PT)) { if (a ~ /^lean/) printf "%-36s lean: profile not available\n", name[a]; continue }
    printf "%-36s", name[a]
    for (r = 1; r <= rounds; r++) printf " %9.3f", RT[r, a] * 1000 / hz / (RU[r, a] > 0 ? RU[r, a] : 1)
    unit = a ~ /^ne/ ? "ms per scrape" : a == "idle" ? "ms per second" : "ms per cycle"
    whole = PT["base", a] * 1000 / hz / (PU["base", a] > 0 ? PU["base", a] : 1)
    printf " %9.3f  %-14s %7.2f %7.1f %7d\n", whole, unit, 100 * PT["base", a] / hz / (W[a] > 0 ? W[a] : 1),
           RSS["base", a] / 1024, THR["base", a]
    if (a ~ /^(spec|lean)/) {
      ref = a ~ /1$/ ? "ne1" : "ne5"
      printf "%-36s", "  / node_exporter"
      for (r = 1; r <= rounds; r++) {
        rr = ratio(RT[r, a] / (RU[r, a] > 0 ? RU[r, a] : 1), RT[r, ref] / (RU[r, ref] > 0 ? RU[r, ref] : 1))
        printf " %s", shown(rr)
      }
      printf " %s%s\n", shown(ratio(ms(a), ms(ref))), pendingRounds[a] != "" ? "  notification pending in round" pendingRounds[a] : ""
    }
  }
  printf "%-36s %9.3f  ms per read (%.3f %% of a core at 1 s)\n", "minimal C reader (the limit)", reader, reader / 10
  if ("idle" in U) printf "the idle JVM per cycle: %.3f ms at 1 s, %.3f ms at %d s\n", ms("idle"), ms("idle") * initSec, initSec
  print ""

  print "targets (CPU per cycle / node_exporter CPU per scrape at the same interval):"
  if (!lean) {
    print "  lean: profile not available (the agent refused profile=lean)"
    printf "  lean at the --init defaults (%d s), no notification pending: not measured (at most 2.0)  %s\n", initSec, verdict(0)
    printf "  lean at 1 s: not measured (at most 3.0)  %s\n", verdict(0)
  } else {
    if (U["lean5"] > 0) printf "  lean at the --init defaults (%d s), no notification pending: %s (at most 2.0)  %s\n", initSec,
                               plain(ratio(ms("lean5"), ms("ne5"))), verdict(ratio(ms("lean5"), ms("ne5")) <= 2.0)
    else printf "  lean at the --init defaults: no round without a pending notification  %s\n", verdict(0)
    if (U["lean1"] > 0) printf "  lean at 1 s: %s (at most 3.0)  %s\n", plain(ratio(ms("lean1"), ms("ne1"))), verdict(ratio(ms("lean1"), ms("ne1")) <= 3.0)
    else printf "  lean at 1 s: no round without a pending notification  %s\n", verdict(0)
  }
  worst = 0; list = ""
  for (r = 1; r <= rounds; r++) {
    rr = ratio(RT[r, "spec1"] / (RU[r, "spec1"] > 0 ? RU[r, "spec1"] : 1), RT[r, "ne1"] / (RU[r, "ne1"] > 0 ? RU[r, "ne1"] : 1))
    list = list " " plain(rr); if (rr > worst) worst = rr
  }
  printf "  spec at 1 s, every round:%s (at most 10)  %s\n", list, verdict(worst <= 10)

  sl = slope("lean1", "fs"); se = slope("ne1", "fs"); ss = slope("spec1", "fs")
  if (!lean) printf "  growth with file systems: lean not measured (at most 2 x node_exporter)  %s\n", verdict(0)
  else if (sl == "none" || se == "none") printf "  growth with file systems: not measured (no file-system phase)  %s\n", verdict(0)
  else printf "  growth with file systems: lean %+.4f ms per file system and cycle, node_exporter %+.4f ms per scrape: %s (at most 2)  %s\n",
              sl, se, plain(ratio(sl, se)), verdict(se > 0 ? sl <= 2 * se : sl <= 0)
  if (ss != "none" && se != "none")
    printf "    spec: %+.4f ms per file system and cycle; node_exporter: %+.4f ms per file system and scrape\n", ss, se
  sl = slope("lean1", "procs"); ss = slope("spec1", "procs"); se = slope("ne1", "procs")
  if (!lean) printf "  growth with processes: lean not measured (at most 0.1 x spec)  %s\n", verdict(0)
  else if (sl == "none" || ss == "none") printf "  growth with processes: not measured (no process phase)  %s\n", verdict(0)
  else printf "  growth with processes: lean %+.2f us per process and cycle, spec %+.2f us: %s (at most 0.1)%s  %s\n",
              sl * 1000, ss * 1000, plain(ratio(sl, ss)), (ss > 0 ? "" : " (spec did not grow: not judged)"),
              verdict(ss > 0 ? sl <= 0.1 * ss : 0)
  if (ss != "none" && se != "none")
    printf "    spec: %+.2f us per process and cycle; node_exporter: %+.2f us per process and scrape\n", ss * 1000, se * 1000
  for (i = 1; i <= nPhases; i++) {
    p = phases[i]; if (p == "base") continue
    line = sprintf("    %-10s", p)
    split("ne1 spec1 lean1", g, " ")
    for (j = 1; j <= 3; j++) if ((p, g[j]) in PT)
      line = line sprintf("  %s %.3f ms at %d%s", g[j], PT[p, g[j]] * 1000 / hz / (PU[p, g[j]] > 0 ? PU[p, g[j]] : 1),
                          p ~ /^fs/ ? PX[p, g[j]] : PN[p, g[j]], PP[p, g[j]] ? " (pending)" : "")
    print line (p ~ /^fs/ ? " file systems" : " processes")
  }
  if (ENVIRON["NOTE"] != "") print "  note: " ENVIRON["NOTE"]
  if (ENVIRON["ODD"] != "") print "  " ENVIRON["ODD"]
  printf "load average: %s at the start, %s at the end (1, 5 and 15 minutes)\n", loadStart, loadEnd
  print "the figures move with the load of the machine: compare ratios measured in the same run"
  exit missed ? 1 : 0
}' "$work/rows.txt"
exit $?
