#!/bin/bash
# Runs one JVM test in a scratch working directory and fails it on any JNI
# warning of -Xcheck:jni.
#
#   run-jvm-test.sh --java JAVA --library LIB --classpath CP [--preload LIBS] [--discard] [--scratch-path]
#                   -- CLASS [ARGS...]
#
# With --scratch-path the JVM's PATH is the scratch root's bin/ alone, which
# the test fills (a fake df, or none); the PATH this script was given is in
# -Dvatix.path.
#
# The scratch root holds work/ (the JVM's working directory), log/,
# tempdata/ and data/, so the agent's "..//log//" and "../tempdata/" land
# beside work/. The test finds the root in -Dvatix.scratch and the library
# in -Dvatix.library. The root is removed when the test passes and kept
# (and named) when it fails; with --discard (for a test that is meant to
# fail) it is removed in either case.
set -u
java=java library= classpath= preload= discard=0 scratchpath=
while [ $# -gt 0 ]; do
  case "$1" in
    --java) java=$2; shift 2 ;;
    --library) library=$2; shift 2 ;;
    --classpath) classpath=$2; shift 2 ;;
    --preload) preload=$2; shift 2 ;;
    --discard) discard=1; shift ;;
    --scratch-path) scratchpath=1; shift ;;
    --) shift; break ;;
    *) echo "run-jvm-test.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ $# -ge 1 ] || { echo "run-jvm-test.sh: no test class" >&2; exit 2; }

root=$(mktemp -d /tmp/vatix-jvm-XXXXXX) || exit 2
mkdir -p "$root/work" "$root/log" "$root/tempdata" "$root/data"
output="$root/jvm-output.txt"
jvmpath=$PATH
if [ -n "$scratchpath" ]; then
  mkdir -p "$root/bin"
  jvmpath=$root/bin
fi

cd "$root/work" || exit 2
if [ -n "$preload" ]; then
  # The JVM handles its own SIGSEGV (implicit null checks, safepoints), so
  # the sanitizer must leave that signal alone; leaks of the JVM are not ours.
  PATH="$jvmpath" LD_PRELOAD="$preload" \
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:handle_segv=0:allow_user_segv_handler=1:use_sigaltstack=0:halt_on_error=1:abort_on_error=1}" \
  UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}" \
    "$java" -Xcheck:jni -Xmx256m -XX:+UseSerialGC -Djava.library.path="$(dirname "$library")" -Dvatix.scratch="$root" \
      -Dvatix.library="$library" -Dvatix.path="$PATH" -cp "$classpath" "$@" >"$output" 2>&1
else
  PATH="$jvmpath" "$java" -Xcheck:jni -Xmx256m -XX:+UseSerialGC -Djava.library.path="$(dirname "$library")" -Dvatix.scratch="$root" \
    -Dvatix.library="$library" -Dvatix.path="$PATH" -cp "$classpath" "$@" >"$output" 2>&1
fi
rc=$?
cat "$output"

if grep -nE '^WARNING|WARNING in native method|FATAL ERROR in native method' "$output" >"$root/jni-warnings.txt"; then
  echo "FAIL: the JVM reported JNI problems:"
  cat "$root/jni-warnings.txt"
  [ $rc -eq 0 ] && rc=1
fi
if [ $rc -eq 0 ] || [ $discard -eq 1 ]; then
  rm -rf "$root"
else
  echo "exit status $rc; scratch directory kept: $root"
fi
exit $rc
