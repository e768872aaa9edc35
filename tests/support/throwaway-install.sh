#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the packages into an overlay over / (run under "unshare -m", so the mounts and every change
# vanish with this process), starts the server as its unit would, then removes and purges the server
# package, printing one "what: result" line per check. Arguments: WORK GAME.deb SERVER.deb
set -u
work=$1 game=$2 server=$3
root=$work/root
mkdir -p "$work/upper" "$work/work" "$root"
mount --make-rprivate / 2>/dev/null
if ! mount -t overlay overlay -o "lowerdir=/,upperdir=$work/upper,workdir=$work/work" "$root" 2>/dev/null; then
    echo "SKIP: no overlay mounts here"
    exit 0
fi
mount --rbind /dev "$root/dev"
mount -t proc proc "$root/proc"
mount -t tmpfs tmpfs "$root/tmp"
# No man-db index rebuilt after each dpkg run (it only costs time here).
rm -f "$root/var/lib/man-db/auto-update"
# No running systemd in there: the maintainer scripts take the chroot path.
mount -t tmpfs tmpfs "$root/run"
cp "$game" "$root/tmp/game.deb"
cp "$server" "$root/tmp/server.deb"
inside() { chroot "$root" "$@"; }
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8

inside dpkg -i /tmp/game.deb /tmp/server.deb > "$work/dpkg.log" 2>&1
echo "installed: $?"
cat "$work/dpkg.log"
echo "user: $(inside getent passwd marbolo-server | awk -F: '{print $1, $6, $7}')"
echo "settings: $(inside stat -c '%U:%G %a' /etc/marbolo-server.conf)"
echo "state: $(inside stat -c '%U:%G %a' /var/lib/marbolo-server)"
echo "logs: $(inside stat -c '%U:%G %a' /var/log/marbolo-server)"
if inside test -L /etc/systemd/system/multi-user.target.wants/marbolo-server.service; then
    echo "enabled: yes"
else
    echo "enabled: no"
fi
if inside test -x /usr/bin/systemd-analyze; then
    inside systemd-analyze verify /usr/lib/systemd/system/marbolo-server.service
    echo "verify: $?"
else
    echo "verify: 0 (no systemd-analyze)"
fi

# An upgrade (the same package again) keeps an edited setting and the file's owner and mode.
sed -i 's/^# top = 50$/top = 7/' "$root/etc/marbolo-server.conf"
inside dpkg -i /tmp/server.deb > "$work/dpkg.log" 2>&1
echo "upgraded: $?"
cat "$work/dpkg.log"
echo "after upgrade: $(grep -c '^top = 7$' "$root/etc/marbolo-server.conf") edit, $(inside stat -c '%U:%G %a' /etc/marbolo-server.conf)"

# As the unit runs it: its user, umask and working folder, the packaged settings; only the port is free.
chroot "$root" timeout --foreground 60 setpriv --reuid=marbolo-server --regid=marbolo-server --init-groups --inh-caps=-all \
    bash -c 'umask 0077 && cd /var/lib/marbolo-server && exec /usr/bin/marbolo-server --config /etc/marbolo-server.conf --listen 127.0.0.1:0' \
    2> "$work/server.log" &
pid=$!
port=
for _ in $(seq 200); do
    port=$(sed -n 's/^marbolo-server: listening on port \([0-9]*\),.*/\1/p' "$root/var/log/marbolo-server/marbolo-server.log" 2>/dev/null)
    [ -n "$port" ] && break
    sleep 0.05
done
status=0 reply=
if [ -n "$port" ] && exec 3<>"/dev/tcp/127.0.0.1/$port"; then
    printf 'GET /games/data/zovezaruv.htm HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3
    reply=$(timeout 10 cat <&3 | tr -d '\r')
    exec 3<&-
    status=$(printf '%s\n' "$reply" | sed -n '1s/^HTTP\/1\.[01] \([0-9]*\).*/\1/p')
fi
echo "answer: $status"
echo "directory: $(printf '%s\n' "$reply" | tail -2 | head -1)"
kill -TERM "$pid"
wait "$pid"
echo "server stopped: $?"
cat "$work/server.log"
cat "$root/var/log/marbolo-server/marbolo-server.log"
echo "log: $(inside stat -c '%U:%G' /var/log/marbolo-server/marbolo-server.log)"
echo "database: $(inside stat -c '%U:%G %a' /var/lib/marbolo-server/marbolo-server.db)"

inside dpkg -r marbolo-server > "$work/dpkg.log" 2>&1
echo "removed: $?"
cat "$work/dpkg.log"
after=
inside test -e /usr/bin/marbolo-server && after="$after program kept," || after="$after program gone,"
inside test -e /etc/marbolo-server.conf && after="$after settings kept," || after="$after settings gone,"
inside test -e /var/lib/marbolo-server/marbolo-server.db && after="$after data kept," || after="$after data gone,"
inside test -L /etc/systemd/system/marbolo-server.service && after="$after service masked" || after="$after service unmasked"
echo "after remove:$after"

inside dpkg -P marbolo-server > "$work/dpkg.log" 2>&1
echo "purged: $?"
cat "$work/dpkg.log"
after=
inside test -e /etc/marbolo-server.conf && after="$after settings kept," || after="$after settings gone,"
inside test -e /var/lib/marbolo-server && after="$after data kept," || after="$after data gone,"
inside test -e /var/log/marbolo-server && after="$after logs kept," || after="$after logs gone,"
if inside test -e /etc/systemd/system/multi-user.target.wants/marbolo-server.service ||
   inside test -L /etc/systemd/system/marbolo-server.service; then
    after="$after service left"
else
    after="$after service gone"
fi
echo "after purge:$after"
exit 0
