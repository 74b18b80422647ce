#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages named in the given lists (one a line,
# # starts a comment) that are not installed yet, through apt as root or sudo.
# A name may carry its architecture (wine32:i386).
# Usage: scripts/install-packages.sh LIST...
set -euo pipefail
missing=()
for list in "$@"; do
  while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done < "$list"
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}" >&2
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || { echo "Need root or sudo to install: ${missing[*]}" >&2; exit 1; }
    sudo_cmd=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  # A package of another architecture (wine32:i386, for 32-bit Windows
  # programs) needs that architecture known to dpkg before the lists are read.
  for pkg in "${missing[@]}"; do
    if [[ "$pkg" == *:* ]] && ! dpkg --print-foreign-architectures | grep -qx "${pkg##*:}"; then
      "${sudo_cmd[@]}" dpkg --add-architecture "${pkg##*:}"
    fi
  done
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi
