#!/bin/bash
# scripts/setup.sh while another apt-get or dpkg holds the package lock: it
# says so, waits and tries again, and gives up after SETUP_LOCK_WAIT seconds.
# A fake apt-get first on PATH records its calls and answers as a plan says;
# a fake dpkg reports one package missing. Neither the real package lock nor
# the real apt is touched.
#   setup-lock-test.sh SETUP_SH
set -u
setup=$1
root=$(mktemp -d /tmp/vatix-setup-XXXXXX) || exit 2
fail() { echo "FAIL: $*"; echo "scratch directory kept: $root"; exit 1; }
mkdir -p "$root/bin"

# dpkg -s NAME: installed, except $FAKE_MISSING.
cat >"$root/bin/dpkg" <<'FAKE'
#!/bin/bash
[ "$1" = -s ] && [ "$2" != "${FAKE_MISSING:-}" ]
FAKE
# apt-get: the Nth call does what line N of $FAKE_PLAN says (the last line
# once the plan is used up): ok, lists (the lists' lock is held), dpkg
# (dpkg's lock is held: fails at once with DPkg::Lock::Timeout=0, otherwise
# apt waits for it and gets it), other (a failure of another kind).
cat >"$root/bin/apt-get" <<'FAKE'
#!/bin/bash
dir=$(dirname "$FAKE_PLAN")
n=$(( $(cat "$dir/count" 2>/dev/null || echo 0) + 1 ))
echo $n >"$dir/count"
echo "DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-} $*" >>"$dir/calls"
step=$(sed -n "${n}p" "$FAKE_PLAN"); [ -n "$step" ] || step=$(tail -n 1 "$FAKE_PLAN")
case $step in
  ok) echo "Reading package lists... Done"; exit 0 ;;
  lists) echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
         echo "E: Unable to lock directory /var/lib/apt/lists/" >&2; exit 100 ;;
  dpkg) if [[ " $* " == *" DPkg::Lock::Timeout=0 "* ]]; then
          echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4343 (unattended-upgr)" >&2
          echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?" >&2
          exit 100
        fi
        echo "Waiting for cache lock: Could not get lock /var/lib/dpkg/lock-frontend..."; exit 0 ;;
  other) echo "E: Unable to locate package $FAKE_MISSING" >&2; exit 100 ;;
esac
FAKE
printf '#!/bin/sh\nexec "$@"\n' >"$root/bin/sudo"
chmod +x "$root/bin/"*

# case | missing package | plan | SETUP_LOCK_WAIT | exit status | the calls, one per line (\n between;
# a wait of apt's own above 0 as N; "..." at the end: the last call may come
# again) | a text printed
while IFS='|' read -r name missing plan wait status calls printed; do
  [ -n "$name" ] || continue
  d="$root/${name// /_}"
  mkdir -p "$d"
  printf '%s\n' $plan >"$d/plan"
  PATH="$root/bin:$PATH" FAKE_PLAN="$d/plan" FAKE_MISSING="$missing" SETUP_LOCK_WAIT=$wait SETUP_LOCK_RETRY=1 \
    bash "$setup" >"$d/out" 2>"$d/err" </dev/null
  rc=$?
  echo "--- $name: exit $rc"; cat "$d/out" "$d/err"; [ -e "$d/calls" ] && cat "$d/calls"
  [ $rc -eq "$status" ] || fail "$name: exit status $rc, not $status"
  # apt's own wait is what is left of SETUP_LOCK_WAIT: above 0, not above it.
  for t in $(grep -o 'Timeout=[0-9]*' "$d/calls" 2>/dev/null | cut -d= -f2); do
    [ "$t" -le "$wait" ] || fail "$name: apt may wait $t s, longer than $wait s"
  done
  actual=$(sed 's/Timeout=[1-9][0-9]*/Timeout=N/' "$d/calls" 2>/dev/null)
  expected=$(printf "${calls%...}")
  if [ "$calls" != "${calls%...}" ]; then
    last=$(tail -n 1 <<<"$expected")
    while [ "$actual" != "$expected" ] && [ ${#expected} -lt ${#actual} ]; do expected+=$'\n'$last; done
  fi
  [ "$actual" = "$expected" ] || fail "$name: apt-get calls <$actual>, expected <$expected>"
  [ -z "$printed" ] || cat "$d/out" "$d/err" | grep -qF -- "$printed" || fail "$name: no <$printed>"
  waiting=$(cat "$d/out" "$d/err" | grep -c '^setup: waiting for the package lock')
  case $name in
    *busy*) [ "$waiting" -eq 1 ] || fail "$name: the wait is said $waiting times, not once" ;;
    *) [ "$waiting" -eq 0 ] || fail "$name: a wait is said though no lock was held" ;;
  esac
done <<'CASES'
nothing missing|||600|0||
lists lock busy twice|curl|lists lists ok ok|600|0|DEBIAN_FRONTEND=noninteractive -o DPkg::Lock::Timeout=0 update\nDEBIAN_FRONTEND=noninteractive -o DPkg::Lock::Timeout=N update\nDEBIAN_FRONTEND=noninteractive -o DPkg::Lock::Timeout=N update\nDEBIAN_FRONTEND=noninteractive -o DPkg::Lock::Timeout=0 install -y curl|setup: waiting for the package lock (held by process 4242 (apt-get)), up to 600 s
dpkg lock busy|curl|ok dpkg ok|600|0|DEBIAN_FRONTEND=noninteractive -o DPkg::Lock::Timeout=0 update\nDEBIAN_FRONTEND=noninteractive -o DPkg::Lock::Timeout=0 install -y curl\nDEBIAN_FRONTEND=noninteractive -o DPkg::Lock::Timeout=N install -y curl|setup: waiting for the package lock (held by process 4343 (unattended-upgr)), up to 600 s
lock busy for good|curl|lists|2|100|DEBIAN_FRONTEND=noninteractive -o DPkg::Lock::Timeout=0 update\nDEBIAN_FRONTEND=noninteractive -o DPkg::Lock::Timeout=N update...|setup: gave up waiting for the package lock after
another failure|curl|ok other|600|100|DEBIAN_FRONTEND=noninteractive -o DPkg::Lock::Timeout=0 update\nDEBIAN_FRONTEND=noninteractive -o DPkg::Lock::Timeout=0 install -y curl|E: Unable to locate package curl
CASES
rm -rf "$root"
echo "PASS"
