#!/usr/bin/env bash
# CI's memory-checked end-to-end run: the Qt 5 release bridge under valgrind memcheck (see
# scripts/memcheck). About 40 s.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=scripts/packages.sh
source "$here/scripts/packages.sh"
ensure_packages "${VELTRA_MEMCHECK_PACKAGES[@]}"
exec python3 "$here/scripts/memcheck" "${VELTRA_BUILD_DIR:-$here/build-test-qt5-release}" 10
