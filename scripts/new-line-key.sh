#!/usr/bin/env bash
# Makes the production line's device-password key, DevicePassword.key: 32 random bytes from
# the kernel's random source, readable only by its owner. Run it once for the line, then copy
# the file (keeping mode 0600) into the configuration folder of every station of that line:
# the same MAC then gives the same device password on each of them. It never replaces an
# existing key, since every device personalised under that key depends on it; the key's
# bytes are never printed.
#
#   scripts/new-line-key.sh [configuration-folder]
#
# The folder defaults to the station's configuration folder below $DYX_DOCUMENTS
# (or /var/lib/dyx).
set -euo pipefail

documents="${DYX_DOCUMENTS:-/var/lib/dyx}"
folder="${1:-$documents/Varrow Kelmin/Dyx/Configuration Files}"
key="$folder/DevicePassword.key"

if [[ -e "$key" || -L "$key" ]]; then
    echo "new-line-key: $key already exists; it is left as it is." >&2
    echo "new-line-key: devices personalised under it need that key: remove it by hand only if no device does." >&2
    exit 1
fi

umask 077
mkdir -p -- "$folder"
temporary="$(mktemp -- "$folder/.DevicePassword.key.XXXXXX")"
trap 'rm -f -- "$temporary"' EXIT

# /dev/urandom draws on the same pool as getrandom(2), and does not block once it is seeded.
head -c 32 /dev/urandom > "$temporary"
if [[ "$(stat -c %s -- "$temporary")" != 32 ]]; then
    echo "new-line-key: could not read 32 random bytes." >&2
    exit 1
fi
chmod 0600 -- "$temporary"
sync -- "$temporary"

# A hard link is made only where no file of that name exists: a key made meanwhile by
# someone else is never replaced.
if ! ln -- "$temporary" "$key" 2>/dev/null; then
    echo "new-line-key: $key already exists; it is left as it is." >&2
    exit 1
fi
sync -- "$folder"
echo "new-line-key: made $key (mode 0600). Copy it to every station of this line."
