#!/bin/bash
# The launcher's --status-every and its status page as a user runs them: a
# table every second naming the window's samples still needed, the page at
# "/" of the --metrics endpoint, and usage errors for a bad interval.
#   launcher-status-test.sh JAVA HOST_JAR LIBRARY [SANITIZER_RUNTIMES]
. "$(dirname "$0")/launcher-common.sh" launcher-status "$@"

for bad in 0 -3 x ''; do
  launch --status-every "$bad" ../data/AutoConfig.ini >"$root/bad.out" 2>&1
  rc=$?
  [ $rc -eq 2 ] || fail "exit status $rc for --status-every '$bad'"
  grep -q -- '--status-every needs a number of seconds' "$root/bad.out" || fail "no reason for --status-every '$bad'"
done

# One sample a second of the file handles: a window of 360 samples.
echo "../data/ arch.dat ../data/s.txt a.log ../data/res.txt 1000 0 1 10 0 0" >"$root/data/AutoConfig.ini"
cat >"$root/data/res.txt" <<'DECL'
BeginResourceDeclaration
BeginResourceInput FindObject (PercentFileDescriptorsUsed) FindInstance (_Total) FindCounter (Pct) WindowSize -1.
  NameIs (Handles) AnalyticalMethod 1 UpperLimitAbs 100000 UpperLimitCalc 0 LowerLimitAbs 0 LowerLimitCalc 0
  CulpritMarker () EndResourceInput
EndResourceDeclaration
DECL

launch --seconds 5 --status-every 1 --metrics 127.0.0.1:0 ../data/AutoConfig.ini >"$root/run.out" 2>&1 &
pid=$!
url=
for _ in $(seq 100); do
  url=$(sed -n 's|^status page: http://127\.0\.0\.1:\([0-9]*\)/$|\1|p' "$root/run.out")
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || { kill $pid; fail "no status page announced"; }
# GET / with the shell's own TCP client.
exec 3<>"/dev/tcp/127.0.0.1/$url" || { kill $pid; fail "cannot connect to port $url"; }
printf 'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' >&3
page=$(cat <&3)
exec 3<&-
wait $pid
rc=$?
cat "$root/run.out"
[ $rc -eq 0 ] || fail "exit status $rc"
case "$page" in "HTTP/1.1 200 OK"*) ;; *) fail "the page's answer: ${page:0:200}" ;; esac
grep -q '^Content-Type: text/html; charset=utf-8' <<<"${page//$'\r'/}" || fail "not HTML: ${page:0:300}"
grep -q '<title>libVatixagent on ' <<<"$page" || fail "no page title"
[ "$(grep -c '^status [0-9:]*, agent cycle [0-9]*:$' "$root/run.out")" -ge 3 ] || fail "fewer than 3 status tables"
grep -qE '^  resource +instance +level +model +time to exhaustion +pending +window$' "$root/run.out" || fail "no table head"
grep -qE '^  Handles +_Total +[0-9.]+ % +- +- +no +[0-9]+/360, [0-9]+ more needed$' "$root/run.out" \
  || fail "no row of the handles with the samples still needed"
nojni "$root/run.out"
rm -rf "$root"
echo "PASS launcher-status-test"
