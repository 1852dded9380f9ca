# The Windows build and Wine, as shell functions for the scripts that build, test and package
# the bridge for Windows (scripts/stages/windows-build.sh and the packaging). Sourced:
#
#   source scripts/windows-env.sh
#   windows_configure build-win            # Qt for Windows (cached), MinGW-w64, Ninja
#   windows_build build-win [targets...]
#   wine_setup "$(mktemp -d)"              # a Wine prefix of its own, its wineserver started
#   wine_run 60 build-win/bin/veltra.exe --list-ports
#   wine_stop
#
# Wine needs a display for the programs' windows: windows_display_start takes the local X
# display that DISPLAY names, if it is given and there, and otherwise starts Xvfb on a free one
# (or export WINEQT_QPA_PLATFORM=offscreen for programs that need none). Wine's desktop
# process takes the display it finds when the wineserver starts: start the display first, or
# restart the wineserver after it (wine_stop, wine_start_server). Wine's sockets
# live in the wineserver, so start it (wine_setup) inside the network namespace the programs'
# UDP peers are in. Every Wine call is bounded: wine_run takes its limit in seconds.

windows_env_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/packages.sh
source "$windows_env_root/scripts/packages.sh"

windows_log() { echo "windows-env: $*" >&2; }

# The build's parallelism: VELTRA_JOBS, else one job per core.
windows_jobs() { echo "${VELTRA_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

# Installs what building for Windows needs (Qt itself comes from scripts/windows-qt).
windows_ensure_build_packages() {
    ensure_packages "${VELTRA_WINDOWS_PACKAGES[@]}" >&2
}

# Installs what running Windows programs needs: Wine, Xvfb, the network namespace's tools.
windows_ensure_wine_packages() {
    ensure_packages "${VELTRA_WINE_PACKAGES[@]}" >&2
}

# Prints the prefix of Qt for Windows; builds it first when the cache has none.
windows_qt_prefix() {
    local prefix
    prefix="$("$windows_env_root/scripts/windows-qt" | tail -n 1)" || return 1
    [ -f "$prefix/.complete" ] || { windows_log "no Qt for Windows in '$prefix'"; return 1; }
    echo "$prefix"
}

# The folders that hold the MinGW runtime DLLs (libstdc++, libgcc_s, winpthread), one a line.
windows_runtime_dirs() {
    local dll
    for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
        dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name="$dll")"
    done | awk '!seen[$0]++'
}

# windows_configure DIR [cmake arguments...]: configures the project for Windows into DIR
# (a Release build by default; later arguments win).
windows_configure() {
    local dir="$1"; shift
    windows_ensure_build_packages
    local qt
    qt="$(windows_qt_prefix)" || return 1
    cmake -S "$windows_env_root" -B "$dir" -G Ninja -Wno-dev \
        -DCMAKE_TOOLCHAIN_FILE="$windows_env_root/cmake/windows/toolchain.cmake" \
        -DVELTRA_WINDOWS_QT="$qt" -DVELTRA_QT_VERSIONS=Qt5 -DCMAKE_BUILD_TYPE=Release "$@"
}

# windows_build DIR [targets...]: builds a configured Windows build (all targets by default).
windows_build() {
    local dir="$1"; shift
    local targets=()
    local target
    for target in "$@"; do targets+=(--target "$target"); done
    cmake --build "$dir" -j "$(windows_jobs)" "${targets[@]}"
}

# The Windows form of a path on this machine, as Wine's Z: drive shows it.
windows_path() {
    local path
    path="$(realpath -m "$1")"
    printf 'Z:%s\n' "${path//\//\\}"
}

windows_wineserver() {
    if command -v wineserver >/dev/null 2>&1; then
        command -v wineserver
    elif [ -x /usr/lib/wine/wineserver ]; then
        echo /usr/lib/wine/wineserver
    else
        windows_log "no wineserver found"
        return 1
    fi
}

# wine_setup DIR: a 64-bit Wine prefix in DIR (made on first use), and Wine's environment for
# programs built against the cached Qt: its DLLs, its plugins and the MinGW runtime found
# through WINEPATH, no Mono or Gecko install dialog, no debug chatter. Wine passes no QT_
# variable of Linux on to Windows programs: export one for them as WINEQT_x, which they see as
# QT_x. Starts the wineserver and one trivial Wine process first: otherwise Wine's background
# services, started with the first program, inherit that program's standard output (and
# ctest would wait on it until its timeout).
wine_setup() {
    windows_ensure_wine_packages
    local qt
    qt="$(windows_qt_prefix)" || return 1
    mkdir -p "$1"
    export WINEPREFIX
    WINEPREFIX="$(realpath "$1")"
    export WINEARCH=win64
    export WINEDLLOVERRIDES="mscoree,mshtml="
    export WINEDEBUG="${WINEDEBUG:--all}"
    local dirs=("$qt/bin")
    mapfile -t -O 1 dirs < <(windows_runtime_dirs)
    local winepath=""
    local dir
    for dir in "${dirs[@]}"; do winepath+="${winepath:+;}$(windows_path "$dir")"; done
    export WINEPATH="$winepath"
    export WINEQT_PLUGIN_PATH
    WINEQT_PLUGIN_PATH="$(windows_path "$qt/plugins")"
    wine_start_server || return 1
    # No window manager runs beside Xvfb: a window Wine leaves to one waits 2 s for it at every
    # hide and destroy (the bridge's end among them). Unmanaged windows do not.
    timeout -k 5 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
        >/dev/null 2>&1 </dev/null || windows_log "could not make Wine's windows unmanaged"
}

# Starts this prefix's wineserver (persistent until wine_stop) and waits until Wine answers.
wine_start_server() {
    local server
    server="$(windows_wineserver)" || return 1
    # Non-zero when this prefix has its server already; the trivial process below tells.
    timeout -k 5 30 "$server" -p >/dev/null 2>&1 || true
    # A new prefix is made here (wineboot), which takes a while the first time.
    if ! timeout -k 10 300 wine cmd /c exit >/dev/null 2>&1 </dev/null; then
        windows_log "Wine did not start in $WINEPREFIX"
        return 1
    fi
}

# wine_run SECONDS program [arguments...]: runs a Windows program under Wine, ended by force
# after SECONDS (and 5 s later by SIGKILL).
wine_run() {
    local limit="$1"; shift
    timeout -k 5 "$limit" wine "$@"
}

# Ends every program of this prefix and its wineserver.
wine_stop() {
    local server
    server="$(windows_wineserver)" || return 0
    [ -n "${WINEPREFIX:-}" ] || return 0
    timeout -k 5 30 "$server" -k >/dev/null 2>&1 || true
    timeout -k 5 30 "$server" -w >/dev/null 2>&1 || true
}

# wine_map_port COMn PATH: Wine's COMn becomes the serial device (or link to one) at PATH;
# Wine lists it under HARDWARE\DEVICEMAP\SERIALCOMM. Restarts the wineserver to take it up.
wine_map_port() {
    local port="$1" path="$2"
    timeout -k 5 60 wine reg add 'HKLM\Software\Wine\Ports' /v "$port" /d "$path" /f \
        >/dev/null 2>&1 </dev/null || { windows_log "could not map $port to $path"; return 1; }
    wine_stop
    wine_start_server
}

# The X display DISPLAY names, when it is a local one whose socket is there: the stages run in
# network namespaces of their own, which reach a display through its socket file only.
windows_given_display() {
    local number
    [[ "${DISPLAY:-}" =~ ^(unix)?:([0-9]+)(\.[0-9]+)?$ ]] || return 1
    number="${BASH_REMATCH[2]}"
    [ -S "/tmp/.X11-unix/X$number" ]
}

# Uses the display DISPLAY gives (see windows_given_display), else starts Xvfb on a free display
# and exports DISPLAY; windows_display_stop ends only an Xvfb started here. Another user's
# server may take a free display first: the next one is tried then.
windows_display_start() {
    local display=99 attempt waited
    windows_display_pid=""
    if [ -n "${DISPLAY:-}" ]; then
        if windows_given_display; then
            windows_log "using the given display $DISPLAY"
            return 0
        fi
        windows_log "DISPLAY=$DISPLAY is no local display reachable from here: starting Xvfb"
    fi
    for attempt in $(seq 20); do
        while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
            display=$((display + 1))
        done
        Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
        windows_display_pid=$!
        waited=0
        while kill -0 "$windows_display_pid" 2>/dev/null && [ "$waited" -lt 100 ]; do
            if [ -e "/tmp/.X11-unix/X$display" ]; then
                export DISPLAY=":$display"
                return 0
            fi
            sleep 0.1
            waited=$((waited + 1))
        done
        kill "$windows_display_pid" 2>/dev/null || true
        wait "$windows_display_pid" 2>/dev/null || true
        windows_display_pid=""
        display=$((display + 1))
    done
    windows_log "Xvfb did not start"
    return 1
}

windows_display_stop() {
    if [ -n "${windows_display_pid:-}" ]; then
        kill "$windows_display_pid" 2>/dev/null || true
        wait "$windows_display_pid" 2>/dev/null || true
        windows_display_pid=""
    fi
}
