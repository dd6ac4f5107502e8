#!/bin/bash
# peer-compare-test.sh CASE SOURCE BUILD: one plumbing check of the peer
# benchmark (bench/peer_compare.sh); the full run stays a benchmark. Exits
# non-zero with a message when the case fails, 77 (skipped) when
# node_exporter or unshare is not installed or no private mount namespace
# can be made (that needs root).
#   help      --help says how to pin the run and names every target; wrong
#             options are refused with status 2
#   plumbing  a 5-second run of every phase (--quick): the side-by-side
#             round, 2 tmpfs mounts (one named with bytes that are not
#             UTF-8) that the agent and node_exporter see, 20 sleeping
#             children, the table and a verdict for every target; nothing
#             is left behind
#   stopped   SIGTERM to the script while the agents run: every process it
#             started is gone and its scratch directory removed
#   killed    SIGKILL to the script: the same, through the kernel's
#             parent-death signal
set -u
case_name=$1 source=$2 build=$3
bench=$source/bench/peer_compare.sh
work=$(mktemp -d /tmp/peer-compare-test-XXXXXX)
# Whatever fails, no run of this test outlives it: what is left under $work
# is stopped by its process id before the directory goes.
finish() {
  local left end=$((SECONDS + 30))
  left=$(survivors "$work" | cut -d: -f1)
  if [ -n "$left" ]; then
    # shellcheck disable=SC2086
    kill -TERM $left 2>/dev/null
    while [ -n "$(survivors "$work")" ] && [ $SECONDS -lt $end ]; do sleep 0.2; done
    left=$(survivors "$work" | cut -d: -f1)
    # shellcheck disable=SC2086
    [ -z "$left" ] || kill -KILL $left 2>/dev/null
  fi
  rm -rf "$work"
}
trap finish EXIT

fail() { echo "FAIL ($case_name): $*" >&2; exit 1; }
needPeer() {
  command -v prometheus-node-exporter >/dev/null ||
    { echo "SKIP: prometheus-node-exporter is not installed (scripts/setup.sh installs it)"; exit 77; }
  command -v unshare >/dev/null ||
    { echo "SKIP: unshare is not installed (util-linux)"; exit 77; }
  unshare -m --propagation private true 2>/dev/null ||
    { echo "SKIP: no private mount namespace can be made here (it needs root)"; exit 77; }
}

# The processes whose command line or working directory lies under DIR, in
# one pass over /proc (a fork per process would make each look take seconds
# on a busy machine); the scan leaves itself out.
survivors() {
  perl -e '
    my $dir = shift;
    for my $p (glob "/proc/[0-9]*") {
      my ($pid) = $p =~ m{(\d+)$};
      next if $pid == $$;
      my $c = "";
      if (open(my $f, "<", "$p/cmdline")) { local $/; $c = <$f> // ""; close $f }
      $c =~ tr/\0/ /;
      my $w = readlink("$p/cwd") // "";
      print "$pid: $c (in $w)\n" if index("$c|$w", $dir) >= 0;
    }' "$1"
}

# Waits up to LIMIT seconds of the clock until nothing of the run under
# $work/tmp is left.
expectNothingLeft() {
  local end=$((SECONDS + $1)) left
  while :; do
    left=$(survivors "$work/tmp")
    [ -z "$left" ] && [ -z "$(ls -A "$work/tmp")" ] && return 0
    [ $SECONDS -lt $end ] || break
    sleep 0.2
  done
  fail "left behind after $1 s: ${left:-no process}; in $work/tmp: $(ls -A "$work/tmp")"
}

# Starts a run whose round lasts two minutes and waits until its agents
# run; sets run.
startRun() {
  mkdir -p "$work/tmp"
  TMPDIR=$work/tmp bash "$bench" --build "$build" --quick --no-growth 120 >"$work/out.txt" 2>&1 &
  run=$!
  local end=$((SECONDS + 60))
  while [ $SECONDS -lt $end ]; do
    ls "$work"/tmp/vatix-peer-*/base/spec5/agent.out >/dev/null 2>&1 && [ -n "$(survivors "$work/tmp/vatix-peer-" |
      grep -a VorelAgentHost)" ] && return 0
    kill -0 "$run" 2>/dev/null || fail "the run ended before its agents ran: $(cat "$work/out.txt")"
    sleep 0.1
  done
  fail "the agents did not start within 60 s: $(cat "$work/out.txt")"
}

case $case_name in
help)
    bash "$bench" --help >"$work/help.txt" 2>&1 || fail "--help exited with $?"
    for word in 'usage: bench/peer_compare.sh' 'taskset -c' 'at most 2.0' 'at most 3.0' 'spec at 1 s, in every round' \
                'growth with file systems' 'growth with processes' 'profile not available' 'unshare -m'; do
      grep -qF -- "$word" "$work/help.txt" || fail "--help does not say \"$word\""
    done
    for bad in '--rounds 0' '--fs 5,x' '--procs -3' '--window-1s 100' '--frobnicate' 'ten'; do
      # shellcheck disable=SC2086
      bash "$bench" $bad >"$work/bad.txt" 2>&1
      rc=$?
      [ $rc -eq 2 ] || fail "\"$bad\" exited with $rc, not 2: $(cat "$work/bad.txt")"
    done
    ;;
plumbing)
    needPeer
    mkdir -p "$work/tmp"
    TMPDIR=$work/tmp bash "$bench" --build "$build" --quick >"$work/out.txt" 2>&1
    rc=$?
    out=$(cat "$work/out.txt")
    [ $rc -eq 0 ] || [ $rc -eq 1 ] || fail "exited with $rc: $out"
    for phase in base fs2 procs20; do
      grep -q "^  $phase round 1/1 " "$work/out.txt" || fail "no round of the phase $phase: $out"
    done
    grep -q "^agent spec, 1 s  *[0-9.]*[1-9]" "$work/out.txt" || fail "no CPU figure of the agent at 1 s: $out"
    grep -q -e '^  lean: profile not available' -e '^agent lean, 1 s  *[0-9]' "$work/out.txt" ||
      fail "neither lean figures nor \"lean: profile not available\": $out"
    for target in 'lean at the --init defaults' 'lean at 1 s' 'spec at 1 s, every round' 'growth with file systems' \
                  'growth with processes'; do
      grep -qE "^  $target.*  (ok|MISSED)\$" "$work/out.txt" || fail "no verdict for \"$target\": $out"
    done
    grep -q '^load average: .* at the start, .* at the end' "$work/out.txt" || fail "no load average: $out"
    # Both see the two new mounts (node_exporter 1.5 cannot take the one
    # that is not UTF-8, and the run must say so).
    grep -q 'the mount whose name is not UTF-8 (fs2): the agent samples it: yes' "$work/out.txt" ||
      fail "the agent does not sample the mount whose name is not UTF-8: $out"
    base=$(sed -n 's/^side by side, \([0-9]*\) mounts that df lists.*/\1/p' "$work/out.txt")
    [ -n "$base" ] || fail "no count of the machine's mounts: $out"
    line=$(grep '^    fs2 ' "$work/out.txt")
    agent=$(echo "$line" | sed -n 's/.*spec1 [0-9.]* ms at \([0-9]*\).*/\1/p')
    exporter=$(echo "$line" | sed -n 's/.*ne1 [0-9.]* ms at \([0-9]*\).*/\1/p')
    [ "$agent" = $((base + 2)) ] || fail "the agent sees $agent file systems, not $base + 2: $out"
    if grep -q 'node_exporter reads it: yes' "$work/out.txt"; then
      [ "$exporter" = $((base + 2)) ] || fail "node_exporter reads $exporter file systems, not $base + 2: $out"
    else
      grep -q 'not valid UTF-8.*left out of its collector' "$work/out.txt" ||
        fail "node_exporter does not read the mount and the run does not say why: $out"
      [ "$exporter" = $((base + 1)) ] || fail "node_exporter reads $exporter file systems, not $base + 1: $out"
    fi
    # The lean figures, once the agent takes profile=lean, follow spec's on the line.
    procs=$(grep '^    procs20 .* processes$' "$work/out.txt" | sed -n 's/.*spec1 [0-9.]* ms at \([0-9]*\) .*/\1/p')
    [ -n "$procs" ] && [ "$procs" -gt 20 ] || fail "the process phase counted ${procs:-no} processes: $out"
    expectNothingLeft 10
    ;;
stopped|killed)
    needPeer
    startRun
    if [ "$case_name" = stopped ]; then kill -TERM "$run"; else kill -KILL "$run"; fi
    wait "$run"
    rc=$?
    [ $rc -ne 0 ] || fail "the run exited with 0 after a signal"
    # After SIGKILL the script cannot remove what it made outside the
    # namespace; the inner run removes its scratch directory itself. The
    # round would go on for two minutes: all must be gone well before.
    expectNothingLeft 30
    ;;
*)
    fail "unknown case"
    ;;
esac
exit 0
