#!/usr/bin/env bash
# Windows compile check: configures the project for Windows with Debian's MinGW-w64 cross
# compiler and compiles every source a Windows build would (the product, the stand-in game,
# the tests registered there, the executable's resources), syntax only, against the Qt headers
# of the Linux build in $VELTRA_BUILD_DIR. The Windows configure decides which files those
# are, so the _unix files stay out and the _win files come in; a POSIX call or header
# outside the _unix files fails the stage. Nothing is linked: there is no Qt for Windows here.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$here"
# shellcheck source=scripts/packages.sh
source scripts/packages.sh
ensure_packages "${VELTRA_WINDOWS_PACKAGES[@]}"

build="${VELTRA_BUILD_DIR:?set VELTRA_BUILD_DIR to a configured Qt 5 build directory}"
qt5_dir="$(sed -n 's/^Qt5_DIR:PATH=//p' "$build/CMakeCache.txt" 2>/dev/null || true)"
if [ -z "$qt5_dir" ]; then
    echo "windows-syntax stage: FAILED: $build is not a configured Qt 5 build" >&2
    exit 1
fi
cross="$build/windows-syntax"

echo "---- configuring for Windows (MinGW-w64, syntax only) in $cross"
cmake -S . -B "$cross" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/windows-syntax/toolchain.cmake" \
    -DVELTRA_QT_VERSIONS=Qt5 -DQt5_DIR="$qt5_dir" -DCMAKE_BUILD_TYPE=Release >"$cross.log" 2>&1 \
    || { cat "$cross.log"; echo "windows-syntax stage: FAILED: the Windows configure" >&2; exit 1; }

# Every compile step of our own folders: C++ objects and the resource script.
mapfile -t steps < <(ninja -C "$cross" -t targets all \
    | sed -n -E 's#^((app|daq|runner|resources|standin|tests)/[^:]*\.(obj|res)):.*#\1#p')
if [ ${#steps[@]} -eq 0 ]; then
    echo "windows-syntax stage: FAILED: the Windows configure has nothing to compile" >&2
    exit 1
fi
sources="$(printf '%s\n' "${steps[@]}" | grep -v '_autogen/' | sed -E 's#CMakeFiles/[^/]*\.dir/##; s#\.(obj|res)$##' | sort | tr '\n' ' ')"
echo "---- compiling for Windows: $sources"
# -k 0: report every file that fails, not only the first.
if ! ninja -C "$cross" -k 0 "${steps[@]}"; then
    echo "windows-syntax stage: FAILED: sources that do not compile for Windows (above)" >&2
    exit 1
fi
echo "windows-syntax stage: ${#steps[@]} compile steps passed"
