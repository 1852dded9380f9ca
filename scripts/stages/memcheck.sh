#!/usr/bin/env bash
# CI's memory-checked end-to-end run: the Qt 5 release bridge under valgrind memcheck (see
# scripts/memcheck). About 40 s.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=scripts/packages.sh
source "$here/scripts/packages.sh"
ensure_packages "${VELTRA_MEMCHECK_PACKAGES[@]}"
build="${VELTRA_BUILD_DIR:-$here/build-test-qt5-release}"
# The fixed UDP ports in a network namespace of its own where the system gives one (root), so
# that nothing else on the machine meets them.
if unshare -n true 2>/dev/null; then
    exec unshare -n sh -c 'ip link set lo up && exec python3 "$0" "$1" 10' \
        "$here/scripts/memcheck" "$build"
fi
exec python3 "$here/scripts/memcheck" "$build" 10
