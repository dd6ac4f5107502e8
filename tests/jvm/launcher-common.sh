# The start that the launcher's tests share. A test script run as
#   <script> JAVA HOST_JAR LIBRARY [SANITIZER_RUNTIMES]
# sources this file as
#   . "$(dirname "$0")/launcher-common.sh" <tree name> "$@"
# and gets java, jar and lib; the sanitizer runtimes preloaded as in
# run-jvm-test.sh (the JVM's SIGSEGV left to it); a scratch tree $root
# (/tmp/vatix-<tree name>-*) with work/ (the working directory), log/,
# tempdata/ and data/; and the helpers fail, launch (the launcher with
# -Xcheck:jni and the library) and nojni (no JNI warning in a file).
set -u
name=$1
java=$2 jar=$3 lib=$4 preload=${5:-}
if [ -n "$preload" ]; then
  export LD_PRELOAD=$preload
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:handle_segv=0:allow_user_segv_handler=1:use_sigaltstack=0:halt_on_error=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
fi
root=$(mktemp -d "/tmp/vatix-$name-XXXXXX") || exit 2
mkdir -p "$root/work" "$root/log" "$root/tempdata" "$root/data"
cd "$root/work" || exit 2
fail() { echo "FAIL: $*"; echo "scratch directory kept: $root"; exit 1; }
launch() { "$java" -Xcheck:jni -jar "$jar" --library "$lib" "$@"; }
nojni() { ! grep -nE '^WARNING|WARNING in native method' "$1" || fail "JNI warning in $1"; }
