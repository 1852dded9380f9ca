#!/usr/bin/env bash
# Windows package stage: packs the Windows build of windows-build.sh (which runs before this
# stage) as the ZIP archive and the NSIS installer, checks what they hold and that every file
# shipped finds the DLLs it imports, then, under Wine in a prefix and a network namespace of
# its own, installs the installer silently, follows the Start-menu shortcut to the program,
# runs the installed bridge from its folder (--list-ports, and --version and --help into a
# file and a pipe, never into a message box; a window from the installed files alone),
# uninstalls it silently and checks that nothing is left behind. Prints the installer's size
# and the times it measured (figures, not pass marks).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$here"
# shellcheck source=scripts/packages.sh
source scripts/packages.sh

fail() {
    echo "windows-package stage: FAILED: $*" >&2
    exit 1
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }
seconds() { awk -v ms="$1" 'BEGIN { printf "%.1f", ms / 1000 }'; } # milliseconds
megabytes() { awk -v bytes="$(stat -c %s "$1")" 'BEGIN { printf "%.1f", bytes / 1048576 }'; }

# Every Wine call ends within this many seconds: a message box or a hung start fails the
# stage instead of holding CI until its own timeout.
wine_timeout_s=120
# The uninstaller copies itself away and removes the folder from there, after it has
# returned: how long the stage waits for that.
uninstall_wait_s=60

# shellcheck source=scripts/windows-env.sh
source scripts/windows-env.sh
# The Windows build of windows-build.sh.
build="${VELTRA_WINDOWS_BUILD_DIR:-${VELTRA_BUILD_DIR:?set VELTRA_BUILD_DIR to the Linux build, or VELTRA_WINDOWS_BUILD_DIR}/windows}"

if [ -z "${VELTRA_WINDOWS_PACKAGE_ISOLATED:-}" ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "windows-package stage: skipped, it runs in a network namespace of its own and so needs root"
        exit 0
    fi
    started_ms=$(now_ms)
    ensure_packages "${VELTRA_WINDOWS_PACKAGES[@]}" "${VELTRA_WINE_PACKAGES[@]}" "${VELTRA_WINDOWS_PACKAGE_PACKAGES[@]}"
    # windows-build.sh has built it already: this only checks that nothing is out of date
    # (and makes it, Qt for Windows too, when the stage runs alone).
    echo "---- the Windows build in $build"
    if [ ! -f "$build/CPackConfig.cmake" ]; then
        mkdir -p "$build"
        windows_configure "$build" >"$build/configure.log" 2>&1 \
            || { cat "$build/configure.log"; fail "the Windows configure"; }
    fi
    windows_build "$build" veltra || fail "the Windows build"
    # Wine's sockets live in the wineserver: it and everything it starts stay off the
    # machine's network and away from the bridge's fixed ports in other runs.
    exec unshare --net env VELTRA_WINDOWS_PACKAGE_ISOLATED="$started_ms" bash "${BASH_SOURCE[0]}" "$@"
fi
ip link set lo up
stage_start_ms=$VELTRA_WINDOWS_PACKAGE_ISOLATED

work="$(mktemp -d)"
cleanup() {
    wine_stop
    windows_display_stop
    rm -rf "$work"
}
trap cleanup EXIT

echo "---- packing $build (ZIP and NSIS)"
rm -rf "$build/package"
pack_start_ms=$(now_ms)
cpack --config "$build/CPackConfig.cmake" -G "ZIP;NSIS" -B "$build/package" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log"; fail "cpack"; }
pack_ms=$(($(now_ms) - pack_start_ms))
version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")"
installer="$build/package/veltra-$version-win64.exe"
zip="$build/package/veltra-$version-win64.zip"
[ -f "$installer" ] || fail "no installer $installer"
[ -f "$zip" ] || fail "no ZIP archive $zip"

echo "---- the ZIP's contents"
python3 -m zipfile -l "$zip"
mkdir "$work/zip"
python3 -m zipfile -e "$zip" "$work/zip"
unpacked="$work/zip/veltra-$version-win64"
[ -d "$unpacked" ] || fail "the ZIP has no folder veltra-$version-win64"
expected=(veltra.exe Qt5Core.dll Qt5Gui.dll Qt5Widgets.dll Qt5Network.dll platforms/qwindows.dll
          libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll LICENSE.txt windows.md
          recording.md)
for file in "${expected[@]}"; do
    [ -f "$unpacked/$file" ] || fail "the package lacks $file"
done
# Development tools and test libraries stay out.
if find "$unpacked" -iname 'VeltraS*' -o -iname 'tst_*' -o -iname 'Qt5Test.dll' \
        -o -iname 'veltra-receiver-sim*' | grep .; then
    fail "a development tool got into the package"
fi
# Stripped: libstdc++ alone is 23.7 MB with its debug information.
for file in "$unpacked"/*.dll "$unpacked"/*/*.dll "$unpacked"/*.exe; do
    if x86_64-w64-mingw32-objdump -h "$file" | grep -q '\.debug_'; then
        fail "$(basename "$file") still has its debug information"
    fi
done

echo "---- Wine: a prefix of its own, a display"
# Wine links its user folders (Documents, Desktop) to the home folder and writes menu entries
# there: a scratch home keeps this machine's own out of it. The cache of Qt for Windows stays
# where it is.
export VELTRA_CACHE_DIR="${VELTRA_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/veltra}"
export HOME="$work/home"
mkdir -p "$HOME"
unset XDG_DATA_HOME XDG_CONFIG_HOME
windows_display_start || fail "no display"
wine_setup "$work/wine" || fail "Wine did not start"
# No menu entries or file associations for what the installer adds, and only what the
# package itself brings: no DLL or plugin from the build or the Qt prefix on the path.
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"
export WINEPATH=""
unset QT_PLUGIN_PATH QT_QPA_PLATFORM_PLUGIN_PATH QT_QPA_PLATFORM
while read -r variable; do unset "$variable"; done < <(compgen -e | grep '^WINEQT_' || true)
drive_c="$WINEPREFIX/drive_c"
install_dir="$drive_c/Program Files/Veltra"
install_dir_windows='C:\Program Files\Veltra'
start_menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"

echo "---- installing $(basename "$installer") silently"
touch "$work/before-install"
install_start_ms=$(now_ms)
wine_run "$wine_timeout_s" "$(windows_path "$installer")" /S >"$work/install.log" 2>&1 \
    || { status=$?; cat "$work/install.log"; fail "the installer failed or did not end (exit $status)"; }
install_ms=$(($(now_ms) - install_start_ms))
[ -f "$install_dir/veltra.exe" ] || fail "nothing installed in Program Files\\Veltra"
[ -f "$install_dir/Uninstall.exe" ] || fail "no uninstaller"
# The same files as the ZIP, and the uninstaller.
diff <(cd "$unpacked" && find . -type f | sort) \
     <(cd "$install_dir" && find . -type f ! -name Uninstall.exe | sort) \
    || fail "the installer and the ZIP hold different files"

echo "---- the uninstall entry, as IT tools read it"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Veltra'
wine_run "$wine_timeout_s" reg query "$uninstall_key" </dev/null 2>/dev/null | tr -d '\r' >"$work/uninstall-entry.txt" \
    || fail "no uninstall entry $uninstall_key"
cat "$work/uninstall-entry.txt"
# reg query's lines: "    Name    REG_TYPE    value".
entry_value() { sed -n "s/^ *$1 *REG_[A-Z_]* *//p" "$work/uninstall-entry.txt"; }
[ "$(entry_value QuietUninstallString)" = "\"$install_dir_windows\\Uninstall.exe\" /S" ] \
    || fail "QuietUninstallString is \"$(entry_value QuietUninstallString)\""
[ "$(entry_value InstallLocation)" = "$install_dir_windows" ] \
    || fail "InstallLocation is \"$(entry_value InstallLocation)\""
estimated_kib=$(($(entry_value EstimatedSize)))
installed_kib=$(find "$install_dir" -type f -printf '%s\n' | awk '{ sum += $1 } END { printf "%d", sum / 1024 }')
# The installer measures what it installed: the same files, give or take rounding per file.
[ "$estimated_kib" -ge $((installed_kib * 95 / 100)) ] && [ "$estimated_kib" -le $((installed_kib * 105 / 100 + 4)) ] \
    || fail "EstimatedSize is $estimated_kib KiB, the installed files $installed_kib KiB"
echo "  EstimatedSize $estimated_kib KiB for $installed_kib KiB of files"

echo "---- installing it again over the first"
# The installer finds the installed Veltra and asks whether to remove it first; with /S the
# answer is yes without a message box, and the install goes on.
wine_run "$wine_timeout_s" "$(windows_path "$installer")" /S >"$work/reinstall.log" 2>&1 \
    || { cat "$work/reinstall.log"; fail "the second install failed or did not end (a message box?)"; }
diff <(cd "$unpacked" && find . -type f | sort) \
     <(cd "$install_dir" && find . -type f ! -name Uninstall.exe | sort) \
    || fail "the second install holds other files"

echo "---- every shipped file finds what it imports"
# A DLL is found when it ships at the top of the program's folder (where Windows looks for
# the program's and its plugins' DLLs) or is part of the system (Wine's system32 stands in
# for Windows' here).
known="$work/known.txt"
{ (cd "$install_dir" && ls); ls "$drive_c/windows/system32"; } | tr '[:upper:]' '[:lower:]' | sort -u >"$known"
unresolved=0
while IFS= read -r -d '' file; do
    imports="$(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')"
    [ -n "$imports" ] || fail "objdump found no imports in ${file#"$install_dir"/}"
    echo "${file#"$install_dir"/}: $(tr '\n' ' ' <<<"$imports")"
    for dll in $imports; do
        if ! grep -qxF "$(tr '[:upper:]' '[:lower:]' <<<"$dll")" "$known"; then
            echo "  missing: $dll" >&2
            unresolved=1
        fi
    done
done < <(find "$install_dir" -type f \( -iname '*.exe' -o -iname '*.dll' \) ! -name Uninstall.exe -print0)
[ "$unresolved" -eq 0 ] || fail "shipped files import DLLs that are neither shipped nor Windows'"

echo "---- the Start-menu entry"
[ -d "$start_menu/Veltra" ] || fail "no Start-menu folder Veltra: $(ls "$start_menu")"
shortcut="$start_menu/Veltra/Veltra.lnk"
[ -f "$shortcut" ] || fail "no shortcut Veltra.lnk: $(ls "$start_menu/Veltra")"
# The shortcut's target, both as Windows records it for the shell (the item list, names as
# Wine writes them) and as a plain path (the link information).
python3 - "$shortcut" >"$work/shortcut.txt" <<'EOF' || fail "cannot read the shortcut"
import struct
import sys

data = open(sys.argv[1], 'rb').read()
if len(data) < 0x4C or struct.unpack_from('<I', data, 0)[0] != 0x4C:
    sys.exit('not a shell link')
flags = struct.unpack_from('<I', data, 0x14)[0]
pos = 0x4C
names = []
if flags & 0x1:  # HasLinkTargetIDList
    size = struct.unpack_from('<H', data, pos)[0]
    item = pos + 2
    while True:
        length = struct.unpack_from('<H', data, item)[0]
        if length == 0:
            break
        kind = data[item + 2] & 0x70
        if kind == 0x20:  # a drive: "C:\"
            names.append(data[item + 3:data.index(b'\0', item + 3)].decode('latin-1').rstrip('\\'))
        elif kind == 0x30:  # a folder or a file: its name after the size, date and attributes
            names.append(data[item + 14:data.index(b'\0', item + 14)].decode('latin-1'))
        item += length
    pos += 2 + size
print('items:', '\\'.join(names))
if not flags & 0x2:  # HasLinkInfo
    sys.exit('the shortcut has no link information')
_size, header, info_flags, _volume, local = struct.unpack_from('<5I', data, pos)
if not info_flags & 0x1:
    sys.exit('the shortcut has no local path')
if header >= 0x24:
    start = pos + struct.unpack_from('<I', data, pos + 0x1C)[0]
    end = start
    while data[end:end + 2] != b'\0\0':
        end += 2
    path = data[start:end].decode('utf-16-le')
else:
    start = pos + local
    path = data[start:data.index(b'\0', start)].decode('latin-1')
print('path:', path)
EOF
cat "$work/shortcut.txt"
target="$(sed -n 's/^path: //p' "$work/shortcut.txt")"
items="$(sed -n 's/^items: //p' "$work/shortcut.txt")"
expected_target="$install_dir_windows\\veltra.exe"
[ "${target,,}" = "${expected_target,,}" ] || fail "the shortcut points at $target, not $expected_target"
[ "${items,,}" = "${expected_target,,}" ] || fail "the shortcut's item list names $items, not $expected_target"
target_file="$drive_c/${target:3}"
[ -f "${target_file//\\//}" ] || fail "the shortcut's target $target does not exist"

echo "---- the installed bridge, run from its folder"
run_installed() { # output file, arguments...
    local out="$1"
    shift
    (cd "$install_dir" && wine_run "$wine_timeout_s" ./veltra.exe "$@" >"$out" 2>"$out.err")
}
run_installed "$work/version.txt" --version \
    || { status=$?; cat "$work/version.txt.err"
         fail "--version into a file failed or did not end (exit $status): a message box?"; }
answer="$(tr -d '\r' <"$work/version.txt")"
echo "$answer"
[ "$answer" = "veltra $version" ] || fail "--version said \"$answer\", not \"veltra $version\""
# Into a pipe: the reader gets its end of file once the bridge has ended.
(cd "$install_dir" && wine_run "$wine_timeout_s" ./veltra.exe --help 2>"$work/help.err" \
    | timeout "$wine_timeout_s" cat >"$work/help.txt") \
    || { cat "$work/help.err"; fail "--help into a pipe failed or did not end: a message box?"; }
head -n 4 "$work/help.txt"
grep -q -- '--list-ports' "$work/help.txt" || fail "--help did not list --list-ports"
# It speaks of Windows: how a run ends there, no POSIX signals or process groups.
grep -q 'Ctrl+Break' "$work/help.txt" && grep -q 'close request to its windows' "$work/help.txt" \
    || fail "--help does not say how a run ends on Windows"
if grep -Ei 'SIGTERM|SIGINT|SIGHUP|process group' "$work/help.txt"; then
    fail "--help on Windows speaks of POSIX signals"
fi
run_installed "$work/ports.txt" --list-ports \
    || { status=$?; cat "$work/ports.txt.err"; fail "--list-ports failed or did not end (exit $status)"; }
tr -d '\r' <"$work/ports.txt" | tee "$work/ports-unix.txt"
grep -Eq '^(\* receiver|No receiver)' "$work/ports-unix.txt" || fail "--list-ports gave no verdict"

# A window from the installed files alone: Qt's platform plugin found in the program's
# folder. No receiver is there, so the bridge goes on to its receiver error; the window's
# picture is taken before that, and the bridge is ended once it is saved.
window_png="$work/window.png"
(cd "$install_dir" && exec timeout -k 5 "$wine_timeout_s" wine ./veltra.exe --port COM9 \
    --screenshot "$(windows_path "$window_png")" >"$work/window.out" 2>&1) &
window_pid=$!
for _ in $(seq $((wine_timeout_s * 10))); do
    [ -s "$window_png" ] && break
    kill -0 "$window_pid" 2>/dev/null || break
    sleep 0.1
done
# The file is there once Qt starts writing it.
sleep 1
kill "$window_pid" 2>/dev/null || true
wait "$window_pid" 2>/dev/null || true
[ "$(head -c 4 "$window_png" 2>/dev/null | tail -c 3)" = PNG ] \
    || { cat "$work/window.out"; fail "the installed bridge showed no window"; }

echo "---- uninstalling silently"
uninstall_start_ms=$(now_ms)
wine_run "$wine_timeout_s" "$install_dir_windows\\Uninstall.exe" /S >"$work/uninstall.log" 2>&1 \
    || { status=$?; cat "$work/uninstall.log"; fail "the uninstaller failed or did not end (exit $status)"; }
for _ in $(seq $((uninstall_wait_s * 10))); do
    [ -e "$install_dir" ] || [ -e "$start_menu/Veltra" ] || break
    sleep 0.1
done
uninstall_ms=$(($(now_ms) - uninstall_start_ms))
if [ -e "$install_dir" ]; then
    find "$install_dir" >&2
    fail "the install folder is left behind"
fi
[ ! -e "$start_menu/Veltra" ] || fail "the Start-menu entry is left behind: $(ls "$start_menu/Veltra")"
for key in 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Veltra' 'HKLM\Software\Veltra'; do
    if wine_run "$wine_timeout_s" reg query "$key" >/dev/null 2>&1; then
        fail "the registry key $key is left behind"
    fi
done

# The uninstaller's copy of itself (in a folder of the user's Temp folder) cannot delete
# itself or that folder: both are left for Windows to delete at the next start, and nothing
# else is.
pending="$(wine_run "$wine_timeout_s" reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' \
    /v PendingFileRenameOperations 2>/dev/null | tr -d '\r' || true)"
left=0
while IFS= read -r -d '' file; do
    name="C:/${file#"$drive_c"/}"
    name="${name//\//\\}"
    grep -qiF -- "$name" <<<"$pending" || fail "left behind in the Temp folder: $name"
    echo "left for the next start of Windows to delete: $name"
    left=$((left + 1))
done < <(find "$drive_c/users" -path '*/Temp/*' \( -type f -o -type d \) -newer "$work/before-install" -print0)
# The next start of Windows (Wine's restart) deletes them.
if [ "$left" -gt 0 ]; then
    wine_run "$wine_timeout_s" wineboot --restart </dev/null >/dev/null 2>&1 || fail "Wine's restart failed"
    if find "$drive_c/users" -path '*/Temp/*' \( -type f -o -type d \) -newer "$work/before-install" | grep .; then
        fail "the next start left these in the Temp folder"
    fi
    echo "the next start of Windows deleted them"
fi

echo "windows-package stage passed: installer $(megabytes "$installer") MB, ZIP $(megabytes "$zip") MB;" \
    "cpack $(seconds "$pack_ms") s, under Wine install $(seconds "$install_ms") s and uninstall" \
    "$(seconds "$uninstall_ms") s; the stage $(seconds $(($(now_ms) - stage_start_ms))) s"
