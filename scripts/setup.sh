#!/bin/bash
# Installs what the project needs on a fresh Debian machine: each package is
# checked with dpkg; when any is missing the package lists are updated once
# and the missing ones installed.
#
# While another apt-get or dpkg holds the package lock, setup says so and
# waits, up to SETUP_LOCK_WAIT seconds (default 600). The first try of each
# apt-get call does not wait, so that setup can say why it waits; later tries
# let apt wait for dpkg's lock itself (DPkg::Lock::Timeout). apt fails at
# once on the lock of the package lists and of the download cache, so setup
# tries again every SETUP_LOCK_RETRY seconds (default 5) until the time is
# up. apt's standard error is shown once each try has ended.
set -euo pipefail
# libopenblas0-serial: the LAPACK provider, single-threaded (the agent starts
# no threads in its host); the build links liblapack.so.3 and libblas.so.3,
# which the alternatives point at OpenBLAS once it is installed (README,
# "LAPACK provider").
# prometheus-node-exporter and curl: bench/peer_compare.sh; prometheus (its
# server and promtool) and jq, which reads its API's answers:
# bench/forecast_corpus.sh.
packages=(cmake g++ clang libclang-rt-14-dev googletest libgtest-dev libbenchmark-dev liblapack-dev libblas-dev
          libopenblas0-serial openjdk-17-jdk-headless gnuplot-nox locales prometheus prometheus-node-exporter curl
          jq)
# Headless Chromium looks at the status page in the demonstration's test.
packages+=(chromium fonts-dejavu-core)
# The launcher's --web-config: Bouncy Castle reads PEM keys and checks bcrypt
# hashes, SnakeYAML reads the file; openssl makes the tests' certificates.
packages+=(libbcprov-java libbcpkix-java libbcutil-java libyaml-snake-java openssl)
# lintian checks the Debian package in its test (tests/package/).
packages+=(lintian)
# Alertmanager (its server and amtool): the demonstration's test delivers the
# sample alerts through it, and amtool checks samples/alertmanager.yml.
packages+=(prometheus-alertmanager)

lock_wait=${SETUP_LOCK_WAIT:-600}
lock_retry=${SETUP_LOCK_RETRY:-5}
for n in "$lock_wait" "$lock_retry"; do
  [[ $n =~ ^[0-9]+$ ]] || { echo "setup: SETUP_LOCK_WAIT and SETUP_LOCK_RETRY are whole seconds, not $n" >&2; exit 2; }
done

lock_busy='Could not get lock\|Unable to acquire the dpkg frontend lock'

# apt_get ARGS...: apt-get ARGS as root, without questions, waiting for the
# package lock; returns apt-get's status.
apt_get() {
  local started=$SECONDS wait=0 said= rc waited
  while :; do
    rc=0
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o "DPkg::Lock::Timeout=$wait" "$@" 2>"$errors" || rc=$?
    waited=$((SECONDS - started))
    if [ $rc -eq 0 ] || ! grep -q "$lock_busy" "$errors"; then
      cat "$errors" >&2
      return $rc
    fi
    if [ $waited -ge "$lock_wait" ]; then
      cat "$errors" >&2
      echo "setup: gave up waiting for the package lock after ${waited} s" >&2
      return $rc
    fi
    if [ -z "$said" ]; then
      echo "setup: waiting for the package lock ($(grep -m1 -o 'held by process .*' "$errors" \
        || echo 'held by another apt-get or dpkg')), up to ${lock_wait} s"
      said=1
    fi
    # From the second try on apt waits for dpkg's lock itself; the locks of
    # the lists and the download cache it does not wait for, so those are
    # tried again in a moment.
    if [ $wait -ne 0 ] || ! grep -q 'Unable to acquire the dpkg frontend lock' "$errors"; then
      sleep "$lock_retry"
    fi
    wait=$((lock_wait - (SECONDS - started)))
    [ $wait -gt 0 ] || wait=1
  done
}

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  errors=$(mktemp)
  trap 'rm -f "$errors"' EXIT
  SUDO=
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  apt_get update
  apt_get install -y "${missing[@]}"
fi
