#!/bin/bash
# odd-mounts.sh COMMAND [ARGS...]: runs COMMAND in a private mount namespace
# whose table also holds file systems with odd names, as machines have them:
# a blank and brackets ("Backup (old)"), a newline, a tab, a backslash, and
# device names with ")" and "\". Tests that read the real mount table or
# run the real df must pass there as they do on a plain table. The machine's
# own table is not touched. Exits 77 where no private mount namespace can be
# made (that needs root).
set -u
if [ "${1:-}" != --inside ]; then
  if ! unshare -m --propagation private true 2>/dev/null; then
    echo "odd-mounts.sh: no private mount namespace can be made here (it needs root); skipped"
    exit 77
  fi
  exec unshare -m --propagation private bash "$0" --inside "$@"
fi
shift
root=$(mktemp -d /tmp/vatix-oddmounts-XXXXXX) || exit 2
# mount point | device name
while IFS='|' read -r point device; do
  point=$(printf '%b' "$point") device=$(printf '%b' "$device")
  mkdir -p "$root/$point" && mount -t tmpfs -o size=1m "$device" "$root/$point" \
    || { echo "odd-mounts.sh: cannot mount $device on $root/$point"; exit 2; }
done <<'MOUNTS'
Backup (old)|none
nl\nx|none
tab\tx|usb)stick
back\\slash|back\\dev
a (b) c|(x)
MOUNTS
echo "odd-mounts.sh: the table holds:"
grep -F "$root" /proc/self/mounts
"$@"
rc=$?
# The mounts end with the namespace; their directories are in the
# machine's /tmp.
for m in "$root"/*; do umount -l "$m" 2>/dev/null; done
rm -rf "$root"
exit $rc
