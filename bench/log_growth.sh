#!/bin/bash
# How fast the debug log grows, with log=full and with log=cycle: a working
# tree laid out by --init (this machine's declarations), samples every
# second, the launcher run for SECONDS (300 by default, at least 120) in each
# mode. Prints the bytes the log gains per cycle and how long a log of
# 1 MB (the size at which the agent moves it to VorelAgent.log.bak) lasts at
# one sample a second, from the 10th cycle on and, when the run gets that
# far, from the 210th on (the first models need 200 samples). The target:
# with log=cycle, 1 MB lasts an hour at least ("ok" or "MISSED", exit
# status 1 when missed).
#   bench/log_growth.sh [SECONDS]
# JAVA, HOST_JAR and LIBRARY override the java on PATH and build/'s jar and
# library.
set -eu
seconds=${1:-300}
[ "$seconds" -ge 120 ] || { echo "log_growth.sh: measure for 120 s at least" >&2; exit 2; }
here=$(cd "$(dirname "$0")/.." && pwd)
java=${JAVA:-java}
jar=${HOST_JAR:-$here/build/host/VorelAgentHost.jar}
lib=${LIBRARY:-$here/build/libVatixagent.so}
root=$(mktemp -d /tmp/vatix-loggrowth-XXXXXX)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT

# "cycles bytes" once a second while the launcher runs: the archive's lines
# (one per cycle) and the bytes the log has gained in all (a log that was
# moved away, to .bak or .event, and begun afresh counts on from its size).
measure() {
  local tree=$1 previous=0 total=0 size cycles
  while kill -0 "$pid" 2>/dev/null; do
    size=$(stat -c %s "$tree/log/VorelAgent.log" 2>/dev/null || echo 0)
    if [ "$size" -ge "$previous" ]; then total=$((total + size - previous)); else total=$((total + size)); fi
    previous=$size
    cycles=0
    [ -f "$tree/data/archive.dat" ] && cycles=$(wc -l <"$tree/data/archive.dat")
    echo "$cycles $total"
    sleep 1
  done
}

# Bytes per cycle between the first sample at or after cycle FROM and the last.
rate() {
  awk -v from="$1" '$1 >= from && !start { c0 = $1; b0 = $2; start = 1 } { c1 = $1; b1 = $2 }
    END { if (start && c1 > c0) printf "%.0f %d", (b1 - b0) / (c1 - c0), c1 - c0; else print "- 0" }' "$2"
}

missed=0
# Sets target to " (target an hour: ok)" when R bytes a cycle let 1 MB last
# an hour at one cycle a second, else to "... MISSED)" and missed to 1.
verdict() {
  if awk -v r="$1" 'BEGIN { exit !(1000000 / r >= 3600) }'; then target=" (target an hour: ok)"
  else missed=1; target=" (target an hour: MISSED)"; fi
}

lasts() {
  awk -v r="$1" 'BEGIN { s = 1000000 / r; if (s >= 3600) printf "%.1f hours", s / 3600; else printf "%.1f minutes", s / 60 }'
}

for mode in full cycle; do
  tree=$root/$mode
  "$java" -jar "$jar" --library "$lib" --init "$tree" >/dev/null
  config=$tree/data/AutoConfig.ini
  sed -i -e '1s/ 5000 / 1000 /' -e "s/^log=cycle\$/log=$mode/" "$config"
  grep -q " 1000 1 24 10 0 0\$" "$config" && grep -q "^log=$mode\$" "$config" \
    || { echo "log_growth.sh: unexpected --init configuration: $(cat "$config")" >&2; exit 1; }
  (cd "$tree/work" && exec "$java" -jar "$jar" --library "$lib" --seconds "$seconds" ../data/AutoConfig.ini) \
    >"$tree/launcher.out" 2>&1 &
  pid=$!
  measure "$tree" >"$tree/samples"
  wait "$pid" || { echo "log_growth.sh: the launcher failed in mode $mode:" >&2; cat "$tree/launcher.out" >&2; exit 1; }
  pid=
  read -r -a first <"$tree/data/archive.dat"
  resources=$(((${#first[@]} - 1) / 3))
  read -r early earlyCycles <<<"$(rate 10 "$tree/samples")"
  read -r late lateCycles <<<"$(rate 210 "$tree/samples")"
  [ "$early" != - ] || { echo "log_growth.sh: fewer than 10 cycles in mode $mode" >&2; exit 1; }
  echo "log=$mode, $resources resources, one sample a second:"
  target=""
  [ "$mode" = cycle ] && verdict "$early"
  echo "  before the first models: $early bytes per cycle over $earlyCycles cycles; 1 MB lasts $(lasts "$early")$target"
  if [ "$late" != - ]; then
    [ "$mode" = cycle ] && verdict "$late"
    echo "  with models:             $late bytes per cycle over $lateCycles cycles; 1 MB lasts $(lasts "$late")$target"
  else
    echo "  with models:             not reached (run for 240 s or more)"
  fi
done
exit $missed
