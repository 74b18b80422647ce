#!/usr/bin/env bash
# Shared by ./test and ./run: install what is missing, then configure and build.
# Usage: scripts/setup.sh [PRESET]   (default: "default")
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
preset="${1:-default}"

"$root/scripts/install-packages.sh" "$root/scripts/packages.txt"

cd "$root"
cmake --preset "$preset" >&2
cmake --build --preset "$preset" >&2
