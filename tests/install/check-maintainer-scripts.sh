#!/bin/sh
# Runs tovrin-client's maintainer scripts as dpkg would, in a mount namespace of their own over
# a copy of /etc (users and groups) and empty /srv, /var/lib/systemd and /run/systemd, so that
# the machine's own stay untouched, and checks the share directory they leave:
#   - a first install makes the group tovrin, the user tovrin-client and /srv/tovrin with its
#     Clients_V4, both root:tovrin 2775;
#   - a reinstall mends a folder left with a stale owner and mode, and leaves the files inside;
#   - after a purge, another user takes the old UID and a reinstall still gives no one but
#     root:tovrin the folders;
#   - a client folder that is a link is not followed, and a file system that refuses (here a
#     read-only one, as a root-squashed NFS export refuses root) only brings a warning.
#   check-maintainer-scripts.sh CONTROL_DIR   (the package's control files: dpkg-deb -e)
# Exit 77 where no mount namespace can be made.
set -eu

control=$1
if [ "${TOVRIN_IN_NAMESPACE:-}" != 1 ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cp -a /etc "$work/etc"
  unshare -m true 2>/dev/null || { echo "SKIP: no mount namespace here"; exit 77; }
  env TOVRIN_IN_NAMESPACE=1 TOVRIN_WORK="$work" unshare -m --propagation private sh "$0" "$@"
  exit
fi

mount --bind "$TOVRIN_WORK/etc" /etc
for dir in /srv /var/lib/systemd /run/systemd; do
  mkdir -p "$dir"
  mount -t tmpfs tmpfs "$dir"
done
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# owner:group mode of $1.
state() { stat -c '%U:%G %a' "$1"; }
# As dpkg runs them, so that deb-systemd-helper does its work (in the copy of /etc).
script() {  # name arguments...
  name=$1
  shift
  DPKG_MAINTSCRIPT_PACKAGE=tovrin-client DPKG_MAINTSCRIPT_NAME=$name sh "$control/$name" "$@" \
    2>"$TOVRIN_WORK/stderr"
}
configure() { script postinst configure "$@" || fail "postinst exited $?: $(cat "$TOVRIN_WORK/stderr")"; }
expect_shared() {  # what
  for dir in /srv/tovrin /srv/tovrin/Clients_V4; do
    [ "$(state "$dir")" = "root:tovrin 2775" ] || fail "$1: $dir is $(state "$dir")"
  done
}

configure ""
getent group tovrin >/dev/null || fail "no group tovrin after the first install"
getent passwd tovrin-client >/dev/null || fail "no user tovrin-client after the first install"
expect_shared "first install"

# A folder of an earlier install, owned by a UID given away since, with another client's file.
chown 4242:4242 /srv/tovrin /srv/tovrin/Clients_V4
chmod 0755 /srv/tovrin /srv/tovrin/Clients_V4
touch /srv/tovrin/Clients_V4/node7_21000.clt
chown 4343:4343 /srv/tovrin/Clients_V4/node7_21000.clt
chmod 0640 /srv/tovrin/Clients_V4/node7_21000.clt
configure 2.0-1
expect_shared "reinstall over a stale owner"
[ "$(stat -c '%u:%g %a' /srv/tovrin/Clients_V4/node7_21000.clt)" = "4343:4343 640" ] ||
  fail "a client's file was changed: $(stat -c '%u:%g %a' /srv/tovrin/Clients_V4/node7_21000.clt)"

# Purge, another user takes the old UID, then a new install.
old_uid=$(id -u tovrin-client)
script postrm purge || fail "postrm purge exited $?: $(cat "$TOVRIN_WORK/stderr")"
getent passwd tovrin-client >/dev/null && fail "purge left the user tovrin-client"
useradd --system --uid "$old_uid" --no-create-home taker
configure ""
expect_shared "install after a purge and a taken UID"
[ "$(id -u tovrin-client)" != "$old_uid" ] || fail "tovrin-client got the UID another user holds"

# A link instead of the client folder: left as it is, with a warning.
mkdir /srv/elsewhere
chmod 0700 /srv/elsewhere
rm -rf /srv/tovrin/Clients_V4
ln -s /srv/elsewhere /srv/tovrin/Clients_V4
configure 2.0-1
[ "$(state /srv/elsewhere)" = "root:root 700" ] || fail "postinst followed a link: $(state /srv/elsewhere)"
grep -q "is a link" "$TOVRIN_WORK/stderr" || fail "no warning for a linked client folder"
rm /srv/tovrin/Clients_V4

# A file system that refuses: a warning, and the install goes on.
mount -o remount,ro /srv
configure 2.0-1
grep -q "cannot make /srv/tovrin" "$TOVRIN_WORK/stderr" ||
  fail "no warning where the share directory refuses: $(cat "$TOVRIN_WORK/stderr")"

[ "$failures" -eq 0 ] || exit 1
echo "maintainer scripts: all checks passed"
