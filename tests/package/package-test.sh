#!/bin/bash
# The Debian package, built, checked, installed, run, removed and purged on
# this machine:
#   1. cmake --build BUILD --target package makes vatix-agent_VERSION_ARCH.deb;
#   2. its file list (dpkg-deb -c) and control fields (dpkg-deb -I);
#   3. lintian: no error, and every warning named in the README;
#   4. dpkg -i: the system user vatix, /var/lib/vatix laid out by --init as
#      vatix, the unit enabled and not started, systemd-analyze verify;
#   5. the installed launcher run as the unit's ExecStart line runs it, as
#      vatix in /var/lib/vatix/work with --metrics on 127.0.0.1 and a free
#      port; /metrics says vatix_up 1; stopped by its process id; then again
#      with --web-config (HTTPS and basic auth), which must refuse a wrong
#      password with 401;
#   6. dpkg -r keeps /var/lib/vatix, and a second dpkg -i leaves it and the
#      user as they were;
#   7. dpkg --purge removes the tree and the unit's enablement and keeps the
#      user, which this test then removes: nothing of the run is left.
# It installs into the system's directories, so it needs root (skipped, 77,
# without it), runs one at a time on the machine (a lock in /run/lock), and
# refuses to start where a package vatix-agent, a user or group vatix or a
# /var/lib/vatix exists, so that it never removes what it did not make. On
# every path out it stops what it started and purges what it installed.
#   package-test.sh BUILD_DIR SOURCE_DIR
set -u
build=$1 source=$2
[ "$(id -u)" -eq 0 ] || { echo "SKIP: installs a package, which needs root"; exit 77; }
for tool in dpkg dpkg-deb lintian flock setpriv curl openssl; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"; exit 77; }
done

fail() { echo "FAIL: $*"; exit 1; }
step() { echo "--- $*"; }

# One run at a time on this machine: a second one waits for the first.
lockdir=/run/lock
[ -d "$lockdir" ] || lockdir=/tmp
exec 9>"$lockdir/vatix-package-test.lock" || fail "cannot open $lockdir/vatix-package-test.lock"
flock -w 500 9 || fail "another run of this test held $lockdir/vatix-package-test.lock for 500 s"

state=$(dpkg-query -W -f='${db:Status-Status}' vatix-agent 2>/dev/null)
refuse=
[ -z "$state" ] || [ "$state" = not-installed ] || refuse="the package vatix-agent is on this machine ($state)"
getent passwd vatix >/dev/null && refuse="a user vatix exists"
getent group vatix >/dev/null && refuse="a group vatix exists"
{ [ -e /var/lib/vatix ] || [ -L /var/lib/vatix ]; } && refuse="/var/lib/vatix exists"
if [ -n "$refuse" ]; then
  fail "refusing to run: $refuse, and this test would remove it; remove it first (dpkg --purge vatix-agent, userdel vatix, groupdel vatix, rm -r /var/lib/vatix) if it is left from an earlier run"
fi
hsperf_before=
[ -e /tmp/hsperfdata_vatix ] && hsperf_before=1

scratch=$(mktemp -d /tmp/vatix-package-XXXXXX) || exit 2
chmod 755 "$scratch"
pid= installed= user_made=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; fi
  if [ -n "$installed" ]; then
    echo "cleanup: dpkg --purge vatix-agent"
    dpkg_locked --purge vatix-agent >/dev/null 2>&1 || dpkg --purge --force-remove-reinstreq vatix-agent >/dev/null 2>&1
  fi
  if [ -n "$user_made" ]; then
    getent passwd vatix >/dev/null && userdel vatix
    getent group vatix >/dev/null && groupdel vatix
    rm -rf /var/lib/vatix
    [ -n "$hsperf_before" ] || rm -rf /tmp/hsperfdata_vatix
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# dpkg_locked ARGS...: dpkg ARGS, tried again for up to two minutes while
# another dpkg or apt holds dpkg's lock.
dpkg_locked() {
  local tries=0 rc
  while :; do
    DEBIAN_FRONTEND=noninteractive dpkg "$@" >"$scratch/dpkg.out" 2>&1
    rc=$?
    if [ $rc -ne 0 ] && grep -Eq 'lock (was|is) locked|database is locked' "$scratch/dpkg.out" && [ $tries -lt 120 ]; then
      tries=$((tries + 1)); sleep 1; continue
    fi
    cat "$scratch/dpkg.out"
    return $rc
  done
}

step "1. the package target"
version=$(sed -n '1s/^vatix-agent (\([^)]*\)).*/\1/p' "$source/packaging/debian/changelog")
[ -n "$version" ] || fail "no version in packaging/debian/changelog"
arch=$(dpkg --print-architecture)
deb=$build/vatix-agent_${version}_$arch.deb
rm -f "$deb"
cmake --build "$build" --target package >"$scratch/build.out" 2>&1 || { cat "$scratch/build.out"; fail "the package target failed"; }
[ -f "$deb" ] || { cat "$scratch/build.out"; fail "the package target made no $deb"; }
cp "$deb" "$scratch/" && deb=$scratch/$(basename "$deb") && chmod 644 "$deb"

step "2. file list and control fields"
# type, mode, owner and path of every entry, without the leading "."
dpkg-deb -c "$deb" | awk '{sub(/^\./, "", $6); print substr($1, 1, 1), $1, $2, $6}' >"$scratch/entries"
awk '$1 != "d" {print $4}' "$scratch/entries" | sort >"$scratch/files"
{
  cat <<'FILES'
/lib/systemd/system/vatix-agent.service
/usr/bin/vatix-agent
/usr/bin/vatixpredict
/usr/bin/vatixreplay
/usr/lib/vatix-agent/libVatixagent.so
/usr/share/doc/vatix-agent/README.md.gz
/usr/share/doc/vatix-agent/changelog.Debian.gz
/usr/share/doc/vatix-agent/copyright
/usr/share/man/man1/vatix-agent.1.gz
/usr/share/man/man1/vatixpredict.1.gz
/usr/share/man/man1/vatixreplay.1.gz
/usr/share/vatix-agent/VorelAgentHost.jar
FILES
  for f in "$source"/samples/*; do echo "/usr/share/doc/vatix-agent/examples/$(basename "$f")"; done
} | sort >"$scratch/files.expected"
diff "$scratch/files.expected" "$scratch/files" || fail "the package's files differ from those expected (< expected, > in the package)"
bad=$(awk '$3 != "root/root" || ($1 == "d" && $2 != "drwxr-xr-x") ||
           ($1 == "-" && ($4 ~ /^\/usr\/bin\// ? $2 != "-rwxr-xr-x" : $2 != "-rw-r--r--")) || ($1 != "d" && $1 != "-")' "$scratch/entries")
[ -z "$bad" ] || fail "entries with the wrong owner, mode or type: $bad"
cmp -s <(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./lib/systemd/system/vatix-agent.service) "$source/samples/vatix-agent.service" \
  || fail "the packaged unit is not samples/vatix-agent.service"

dpkg-deb -I "$deb" >"$scratch/info"
cat "$scratch/info"
field() { dpkg-deb -f "$deb" "$1"; }
# field | a text it must hold (an empty text: the field must exist)
while IFS='|' read -r name text; do
  [ -n "$name" ] || continue
  value=$(field "$name")
  [ -n "$value" ] || fail "no $name field"
  [[ $value == *"$text"* ]] || fail "$name: <$value> does not hold <$text>"
done <<FIELDS
Package|vatix-agent
Version|$version
Architecture|$arch
Maintainer|@
Section|admin
Priority|optional
Depends|default-jre-headless (>= 2:1.17) | java17-runtime-headless
Depends|liblapack3 | liblapack.so.3
Depends|libblas3 | libblas.so.3
Depends|libc6 (>=
Depends|libstdc++6 (>=
Depends|adduser
Depends|libyaml-snake-java
Depends|libbcprov-java
Depends|libbcpkix-java
Depends|libbcutil-java
Recommends|gnuplot-nox
Description|resource-exhaustion prediction agent
FIELDS
for script in postinst prerm postrm; do
  grep -Eq "^ +[0-9]+ bytes, +[0-9]+ lines +\* +$script +#!/bin/sh" "$scratch/info" || fail "no executable $script"
done

step "3. lintian"
mkdir "$scratch/lintian" && chown nobody "$scratch/lintian"
setpriv --reuid=nobody --regid=nogroup --clear-groups \
  env -i PATH=/usr/bin:/bin HOME="$scratch/lintian" TMPDIR="$scratch/lintian" \
  lintian --pedantic -I "$deb" >"$scratch/lintian.out" 2>&1
rc=$?
cat "$scratch/lintian.out"
[ $rc -le 1 ] || fail "lintian did not run (exit $rc)"
! grep -q '^E: ' "$scratch/lintian.out" || fail "lintian reports errors"
for tag in $(sed -n 's/^W: vatix-agent: \([a-z0-9.+-]*\).*/\1/p' "$scratch/lintian.out" | sort -u); do
  grep -qF -- "\`$tag\`" "$source/README.md" || fail "lintian warns $tag, which the README does not explain"
done

step "4. dpkg -i"
installed=1
user_made=1
dpkg_locked -i "$deb" >"$scratch/install.out"
rc=$?
cat "$scratch/install.out"
[ $rc -eq 0 ] || fail "dpkg -i failed"
grep -q '^vatix-agent: laid out /var/lib/vatix: ' "$scratch/install.out" || fail "postinst did not say it laid out /var/lib/vatix"
[ "$(dpkg-query -W -f='${db:Status-Abbrev}' vatix-agent)" = "ii " ] || fail "vatix-agent is not installed and configured"
IFS=: read -r _ _ uid gid _ home shell < <(getent passwd vatix) || fail "no user vatix"
[ "$uid" -lt 1000 ] || fail "vatix is not a system user (uid $uid)"
[ "$(getent group vatix | cut -d: -f3)" = "$gid" ] || fail "vatix's group is not the group vatix"
[ "$home" = /var/lib/vatix ] || fail "vatix's home is $home"
[ "$shell" = /usr/sbin/nologin ] || fail "vatix may log in ($shell)"
for p in /var/lib/vatix /var/lib/vatix/work /var/lib/vatix/log /var/lib/vatix/tempdata /var/lib/vatix/data \
         /var/lib/vatix/data/AutoConfig.ini /var/lib/vatix/data/res.txt; do
  [ -e "$p" ] || fail "--init did not make $p"
  [ "$(stat -c %U:%G "$p")" = vatix:vatix ] || fail "$p belongs to $(stat -c %U:%G "$p"), not vatix"
done
# The descriptor limit --init declared is the one the service will run with:
# 65536, or the hard limit where that is lower.
hard=$(ulimit -Hn)
limit=65536
[ "$hard" != unlimited ] && [ "$hard" -lt $limit ] && limit=$hard
declared=$(awk '/FindObject \(PercentFileDescriptorsUsed\)/ {fd = 1} fd && /UpperLimitAbs/ {print $2; exit}' /var/lib/vatix/data/res.txt)
[ "$declared" = "$limit.0" ] || fail "--init declared $declared handles, not $limit"
link=/etc/systemd/system/multi-user.target.wants/vatix-agent.service
[ "$(readlink "$link")" = /lib/systemd/system/vatix-agent.service ] || fail "the unit is not enabled ($link)"
! pgrep -u vatix >/dev/null || fail "something runs as vatix after the installation: $(pgrep -a -u vatix)"
dpkg -L vatix-agent >"$scratch/installed"
while read -r f; do [ -f "$f" ] || fail "dpkg -i did not install $f"; done <"$scratch/files"
if command -v systemd-analyze >/dev/null; then
  out=$(systemd-analyze verify /lib/systemd/system/vatix-agent.service 2>&1)
  rc=$?
  [ -n "$out" ] && echo "$out"
  [ $rc -eq 0 ] && ! grep -qF vatix-agent.service <<<"$out" || fail "systemd-analyze verify rejects the installed unit"
fi

step "5. the unit's ExecStart line, as vatix"
line=$(sed -n 's/^ExecStart=//p' /lib/systemd/system/vatix-agent.service)
[[ $line == *" --metrics 127.0.0.1:9891 "* ]] || fail "ExecStart does not serve --metrics 127.0.0.1:9891: $line"
read -ra words <<<"${line/ --metrics 127.0.0.1:9891 / --metrics 127.0.0.1:0 }"
# launch [LAUNCHER OPTIONS...]: the line's launcher with the options before
# its configuration file, in the background ($pid), its output in
# $scratch/out and $scratch/err; $port is the port it serves once it says so.
launch() {
  local argv=("${words[@]:0:${#words[@]}-1}" "$@" "${words[-1]}")
  # setpriv, env, the script and the JVM each exec the next: the process
  # started is the launcher, with the environment systemd gives a service.
  (cd /var/lib/vatix/work && exec setpriv --reuid=vatix --regid=vatix --init-groups \
     env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/var/lib/vatix USER=vatix LOGNAME=vatix \
     SHELL=/usr/sbin/nologin LANG=C.UTF-8 "${argv[@]}") >"$scratch/out" 2>"$scratch/err" &
  pid=$!
  port=
  for _ in $(seq 1 300); do
    port=$(sed -n 's#^metrics: serving https\{0,1\}://127\.0\.0\.1:\([0-9]*\)/metrics$#\1#p' "$scratch/out")
    [ -n "$port" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$port" ] || { cat "$scratch/out" "$scratch/err"; fail "the installed launcher served no endpoint"; }
}
# stop: SIGTERM to the launcher, which must exit with 0.
stop() {
  kill -TERM "$pid"
  wait "$pid"
  local rc=$?
  pid=
  cat "$scratch/out" "$scratch/err"
  [ $rc -eq 0 ] || fail "SIGTERM ended the launcher with $rc, not 0"
}
launch
up=
for _ in $(seq 1 100); do
  up=$(curl -sf "http://127.0.0.1:$port/metrics" | grep '^vatix_up ')
  [ "$up" = "vatix_up 1" ] && break
  sleep 0.1
done
[ "$up" = "vatix_up 1" ] || { cat "$scratch/out" "$scratch/err"; fail "/metrics says ${up:-nothing}, not vatix_up 1"; }
[ "$(awk '/^Uid:/ {print $2}' "/proc/$pid/status")" = "$uid" ] || fail "the launcher does not run as vatix"
[ "$(readlink "/proc/$pid/exe")" = "$(readlink -f "$(command -v java)")" ] || fail "process $pid is not the JVM"
got=$(awk '/^Max open files/ {print $4 ":" $5}' "/proc/$pid/limits")
[ "$got" = "$limit:$limit" ] || fail "the launcher runs with $got descriptors, not $limit:$limit"
stop
[ -s /var/lib/vatix/data/archive.dat ] || fail "the agent wrote no archive"
echo "ok: /metrics on port $port said vatix_up 1; the launcher ran as vatix with $got descriptors"

step "5b. --web-config on the installed launcher: HTTPS and basic auth through Debian's jars"
# The jars come from the package's dependencies, found through the manifest's
# /usr/share/java class path: SnakeYAML reads the file, Bouncy Castle the PEM
# key and the bcrypt hash (the sample's, of a password nobody knows).
hash=$(sed -n 's/^  prometheus: //p' "$source/samples/web-config.yml")
[ -n "$hash" ] || fail "no hash in samples/web-config.yml"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$scratch/agent.key" -out "$scratch/agent.crt" 2>/dev/null \
  || fail "openssl made no certificate"
chown vatix: "$scratch/agent.key" && chmod 600 "$scratch/agent.key"
printf 'tls_server_config:\n  cert_file: agent.crt\n  key_file: agent.key\nbasic_auth_users:\n  prometheus: %s\n' "$hash" \
  >"$scratch/web-config.yml"
launch --web-config "$scratch/web-config.yml"
grep -q "^metrics: serving https://127.0.0.1:$port/metrics$" "$scratch/out" || fail "--web-config did not give HTTPS"
code=
for _ in $(seq 1 50); do
  code=$(curl -s -o /dev/null -w '%{http_code}' --cacert "$scratch/agent.crt" -u prometheus:not-the-password \
           "https://127.0.0.1:$port/metrics")
  [ "$code" = 401 ] && break
  sleep 0.1
done
[ "$code" = 401 ] || { cat "$scratch/out" "$scratch/err"; fail "a wrong password over HTTPS got ${code:-no answer}, not 401"; }
stop
! grep -q 'NoClassDefFoundError\|ClassNotFoundException' "$scratch/err" || fail "the launcher missed a class of its jars"
echo "ok: HTTPS on port $port refused a wrong password with 401"

step "6. dpkg -r keeps the tree; dpkg -i again leaves it as it is"
sum=$(md5sum /var/lib/vatix/data/AutoConfig.ini /var/lib/vatix/data/res.txt)
dpkg_locked -r vatix-agent || fail "dpkg -r failed"
while read -r f; do [ ! -e "$f" ] || fail "dpkg -r left $f"; done <"$scratch/files"
[ -s /var/lib/vatix/data/archive.dat ] || fail "dpkg -r removed the archive"
[ "$(md5sum /var/lib/vatix/data/AutoConfig.ini /var/lib/vatix/data/res.txt)" = "$sum" ] || fail "dpkg -r changed the configuration"
dpkg_locked -i "$deb" >"$scratch/reinstall.out" || { cat "$scratch/reinstall.out"; fail "dpkg -i after dpkg -r failed"; }
cat "$scratch/reinstall.out"
! grep -q 'laid out' "$scratch/reinstall.out" || fail "the second installation ran --init again"
[ "$(id -u vatix)" = "$uid" ] || fail "the second installation changed the user vatix"
[ "$(md5sum /var/lib/vatix/data/AutoConfig.ini /var/lib/vatix/data/res.txt)" = "$sum" ] || fail "the second installation changed the configuration"
[ -L "$link" ] || fail "the second installation did not keep the unit enabled"

step "7. dpkg --purge"
dpkg_locked --purge vatix-agent || fail "dpkg --purge failed"
installed=
state=$(dpkg-query -W -f='${db:Status-Status}' vatix-agent 2>/dev/null)
[ -z "$state" ] || [ "$state" = not-installed ] || fail "vatix-agent is still known to dpkg ($state)"
while read -r f; do [ ! -e "$f" ] || fail "the purge left $f"; done <"$scratch/files"
[ ! -e /var/lib/vatix ] || fail "the purge left /var/lib/vatix"
left=$(find /etc/systemd/system /var/lib/systemd/deb-systemd-helper-enabled /var/lib/systemd/deb-systemd-helper-masked \
         -name 'vatix-agent*' 2>/dev/null)
[ -z "$left" ] || fail "the purge left the unit's enablement: $left"
# The user stays (files it owns may be left elsewhere); this test made it, so
# it removes it.
getent passwd vatix >/dev/null || fail "the purge removed the user vatix, which it keeps"
userdel vatix || fail "userdel vatix failed"
getent group vatix >/dev/null && groupdel vatix
[ -n "$hsperf_before" ] || rm -rf /tmp/hsperfdata_vatix
user_made=
! getent passwd vatix >/dev/null && ! getent group vatix >/dev/null || fail "the user or group vatix is left"
echo "PASS: the package built, passed lintian, installed, ran as vatix, was scraped and purged; nothing of it is left"
