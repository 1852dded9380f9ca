# Debian packages the project needs, and a function that installs the missing ones.
# Sourced by the other scripts.

VELTRA_BUILD_PACKAGES=(cmake ninja-build g++ qtbase5-dev libqt5serialport5-dev libgl-dev)
VELTRA_TEST_PACKAGES=(qt6-base-dev qt6-serialport-dev libglx-dev python3 socat)
# The reference clients' tests (clients/): the C# client built with Mono's compiler and run on
# its runtime (the C# example ends on SIGTERM through Mono.Posix), the Python client on Python 3's
# standard library.
VELTRA_CLIENTS_PACKAGES=(mono-mcs mono-runtime libmono-posix4.0-cil python3)
# The packaging stage: cpack's DEB generator (dpkg-shlibdeps, file), udevadm and umockdev for
# the udev rule, and the validators of the desktop entry and the metainfo.
VELTRA_PACKAGE_PACKAGES=(dpkg-dev file udev umockdev desktop-file-utils appstream)
# libFuzzer's runtime ships with clang's sanitizer runtimes.
VELTRA_FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev qtbase5-dev)
VELTRA_MEMCHECK_PACKAGES=(valgrind python3 iproute2 util-linux)
# The benchmark: socat as a relay to compare with, strace for the system calls per cycle,
# valgrind's callgrind for the instructions per cycle.
VELTRA_BENCH_PACKAGES=(socat strace valgrind)
# The Windows build (scripts/windows-env.sh): MinGW-w64's cross compiler (with its binutils'
# windres and objdump) against the Qt of scripts/windows-qt.
VELTRA_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix cmake ninja-build)
# Running it: a 64-bit Wine, a headless X server for the windows, and a network namespace of
# its own (ip, unshare) so that the fixed UDP ports are free and Wine's sockets meet ours.
VELTRA_WINE_PACKAGES=(wine wine64 xvfb xauth x11-utils iproute2 util-linux procps python3)
# Qt for Windows, built from Debian's qtbase source (scripts/windows-qt).
VELTRA_WINDOWS_QT_PACKAGES=(g++-mingw-w64-x86-64-posix dpkg-dev make perl python3 xz-utils)
# The Windows installer stage, beside the build's and Wine's: CPack's NSIS generator and
# MinGW's objdump for the DLL imports.
VELTRA_WINDOWS_PACKAGE_PACKAGES=(nsis binutils-mingw-w64-x86-64)

ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "==== installing: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq --no-install-recommends "${missing[@]}"
    else
        echo "Missing packages. Install them with:" >&2
        echo "  sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
}
