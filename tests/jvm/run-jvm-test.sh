#!/bin/bash
# Runs one JVM test in a scratch working directory and fails it on any JNI
# warning of -Xcheck:jni.
#
#   run-jvm-test.sh --java JAVA --library LIB --classpath CP [--preload LIBS] [--discard] [--scratch-path]
#                   [--tmpfs DIR:SIZE] -- CLASS [ARGS...]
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
#
# --tmpfs DIR:SIZE mounts a tmpfs of SIZE (such as 256k) on the scratch
# root's DIR (data or log) for a test of a full disk. Where the mount cannot
# be made (it needs root) the test is skipped with status 77. The test runs
# in a mount namespace of its own where one can be made, so the mount goes
# away with the test's last process even when it is killed; it is also
# unmounted on every way out of this script.
set -u
arguments=("$@")
java=java library= classpath= preload= discard=0 scratchpath= tmpfs=
while [ $# -gt 0 ]; do
  case "$1" in
    --java) java=$2; shift 2 ;;
    --library) library=$2; shift 2 ;;
    --classpath) classpath=$2; shift 2 ;;
    --preload) preload=$2; shift 2 ;;
    --discard) discard=1; shift ;;
    --scratch-path) scratchpath=1; shift ;;
    --tmpfs) tmpfs=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "run-jvm-test.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ $# -ge 1 ] || { echo "run-jvm-test.sh: no test class" >&2; exit 2; }

if [ -n "$tmpfs" ] && [ -z "${VATIX_MOUNT_NAMESPACE:-}" ] && unshare --mount --propagation private true 2>/dev/null; then
  VATIX_MOUNT_NAMESPACE=1 exec unshare --mount --propagation private bash "$0" "${arguments[@]}"
fi

root=$(mktemp -d /tmp/vatix-jvm-XXXXXX) || exit 2
mkdir -p "$root/work" "$root/log" "$root/tempdata" "$root/data"
output="$root/jvm-output.txt"
jvmpath=$PATH
if [ -n "$scratchpath" ]; then
  mkdir -p "$root/bin"
  jvmpath=$root/bin
fi

mounted=
unmount() {
  if [ -n "$mounted" ]; then
    umount "$mounted" 2>/dev/null || umount -l "$mounted" 2>/dev/null
    mounted=
  fi
}
trap unmount EXIT
trap 'exit 143' TERM INT HUP
if [ -n "$tmpfs" ]; then
  dir=${tmpfs%%:*} size=${tmpfs#*:}
  if ! problem=$(mount -t tmpfs -o "size=$size" vatix-full "$root/$dir" 2>&1); then
    echo "SKIP: a tmpfs of $size cannot be mounted on $root/$dir here (mounting needs root): $problem"
    rm -rf "$root"
    exit 77
  fi
  mounted="$root/$dir"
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
# What the mounted directory held is kept beside it when the test failed.
if [ -n "$mounted" ] && [ $rc -ne 0 ] && [ $discard -eq 0 ]; then cp -a "$mounted" "$mounted.kept" 2>/dev/null; fi
unmount
if [ $rc -eq 0 ] || [ $discard -eq 1 ]; then
  rm -rf "$root"
else
  echo "exit status $rc; scratch directory kept: $root"
fi
exit $rc
