#!/usr/bin/env bash
# Installs the Debian packages the build needs when any is missing.
#
# A fresh machine often runs a package manager of its own in its first
# minutes (cloud-init, unattended upgrades): every apt-get call waits for
# the package manager's locks, up to KIV_APT_LOCK_WAIT seconds (300).
set -euo pipefail
packages=(g++ cmake make pkg-config locales libgtest-dev libgmock-dev libbenchmark-dev libexpat1-dev liblapack-dev libblas-dev zip unzip libzip-dev patchelf)
lock_wait=${KIV_APT_LOCK_WAIT:-300}
retry_pause=${KIV_APT_RETRY_PAUSE:-5}

# apt-get with its arguments, as root. apt-get waits for the dpkg lock
# itself (DPkg::Lock::Timeout); a lock it does not wait for (the package
# lists' during an update) is waited for here, by trying again until the
# time is up. Any other failure ends at once. Messages in the C locale, so
# that the lock message is known in any language.
apt_get() {
  local deadline=$((SECONDS + lock_wait)) log status
  log=$(mktemp)
  while :; do
    status=0
    $SUDO env LC_ALL=C DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@" 2>"$log" || status=$?
    if [ "$status" -eq 0 ] || ! grep -q "Could not get lock" "$log" || [ "$SECONDS" -ge "$deadline" ]; then
      cat "$log" >&2
      rm -f "$log"
      return "$status"
    fi
    echo "Another package manager holds its lock; waiting to run apt-get $*" >&2
    sleep "$retry_pause"
  done
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  apt_get update -qq
  apt_get install -y -qq "${missing[@]}"
fi
