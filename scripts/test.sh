#!/bin/bash
# The project's test command: installs what is missing, builds, and runs
#   1. every test of the normal build (unit, JVM, further suites),
#   2. the unit, JVM and soak tests (not the two long end-to-end runs, which
#      leak file handles on the real machine) of a build with
#      AddressSanitizer and UndefinedBehaviorSanitizer (errors fatal; the JVM
#      gets the sanitizer runtimes preloaded; the soak test's leak check),
#   3. the tests labelled tsan of a ThreadSanitizer build,
#   4. the normal build's tests that read the machine's mount table or run
#      its df, again in a private mount namespace whose table also holds odd
#      names (tests/tools/odd-mounts.sh; skipped where no namespace can be
#      made).
# Ends with one line "N passed, N failed" over all runs; exits non-zero on
# any failure.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

bash scripts/setup.sh || { echo "setup failed"; exit 1; }

passed=0
failed=0
status=0

# run_ctest <build dir> [ctest arguments...]: runs ctest (through the
# command in the array runner, when it has one) and adds its counts.
runner=()
run_ctest() {
  local dir=$1
  shift
  local out
  out=$(mktemp)
  (cd "$dir" && "${runner[@]}" ctest -j"$jobs" --output-on-failure "$@") 2>&1 | tee "$out"
  local rc=${PIPESTATUS[0]}
  local line total bad
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$out" | tail -n 1)
  if [ -n "$line" ]; then
    bad=$(echo "$line" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/')
    total=$(echo "$line" | sed -E 's/.* tests failed out of ([0-9]+).*/\1/')
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  elif ! grep -q 'No tests were found' "$out"; then
    failed=$((failed + 1))
  fi
  [ "$rc" -eq 0 ] || grep -q 'No tests were found' "$out" || status=1
  rm -f "$out"
}

# build <dir> [cmake arguments...]
build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@" && cmake --build "$dir" -j"$jobs"
}

if build build -DCMAKE_BUILD_TYPE=RelWithDebInfo; then
  run_ctest build
else
  echo "build failed"; failed=$((failed + 1)); status=1
fi

if build build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVATIX_SANITIZE=address,undefined; then
  run_ctest build-asan -L 'unit|jvm|soak' -LE 'demo|e2e'
else
  echo "sanitizer build failed"; failed=$((failed + 1)); status=1
fi

if build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVATIX_SANITIZE=thread; then
  run_ctest build-tsan -L tsan
else
  echo "thread sanitizer build failed"; failed=$((failed + 1)); status=1
fi

# The tests that read the real mount table or run the real df.
real_table_tests='^(DiskEnumerationTest\.RealDfFindsTheMountedFileSystems|DiskTest\.RealRootFileSystemAgreesWithStatvfs'
real_table_tests+='|DriveExistsTest\.RealMountTable|jvm\.sampling\..*|jvm\.resources\..*|jvm\.operator\.initLaysOutATree'
real_table_tests+='|jvm\.status\.table\.printedWhileTheAgentRuns)$'
if [ -d build ] && bash tests/tools/odd-mounts.sh true >/dev/null; then
  runner=(bash "$PWD/tests/tools/odd-mounts.sh")
  run_ctest build -R "$real_table_tests"
  runner=()
else
  echo "the run on a mount table with odd names is skipped: no private mount namespace can be made here"
fi

echo "$passed passed, $failed failed"
[ "$status" -eq 0 ] && [ "$failed" -eq 0 ]
