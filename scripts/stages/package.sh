#!/usr/bin/env bash
# Packaging stage: builds the Debian package from $VELTRA_BUILD_DIR, installs it into this
# machine with apt-get, checks what a user gets (the program answering without a display, the
# desktop entry, the metainfo, the udev rule against a simulated receiver), and removes the
# package again. Needs root; the machine is left as it was found.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$here"
# shellcheck source=scripts/packages.sh
source scripts/packages.sh

if [ "$(id -u)" -ne 0 ]; then
    echo "package stage: skipped, it installs the package and so needs root"
    exit 0
fi
ensure_packages "${VELTRA_PACKAGE_PACKAGES[@]}"

build="${VELTRA_BUILD_DIR:?set VELTRA_BUILD_DIR to a configured build directory}"
work="$(mktemp -d)"
installed_by_us=""
cleanup() {
    if [ -n "$installed_by_us" ]; then
        echo "---- removing the package again"
        DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq veltra >/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "package stage: FAILED: $*" >&2
    exit 1
}

echo "---- building the package"
cmake --build "$build"
rm -rf "$build/package"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$build/package" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log"; fail "cpack"; }
deb="$(ls "$build"/package/veltra_*.deb)"
dpkg-deb -I "$deb"
version="$(dpkg-deb -f "$deb" Version)"
depends="$(dpkg-deb -f "$deb" Depends)"
for lib in core gui widgets network serialport; do
    grep -Eq "libqt[56]${lib}" <<<"$depends" || fail "Depends names no Qt ${lib} library: $depends"
done

contents="$(dpkg-deb -c "$deb" | awk '{ print $NF }')"
app_id=org.veltra.Veltra
rules=/usr/lib/udev/rules.d/60-veltra-receiver.rules
expected=(/usr/bin/veltra "$rules" "/usr/share/applications/$app_id.desktop"
          "/usr/share/metainfo/$app_id.metainfo.xml" /usr/share/doc/veltra/README.md
          /usr/share/doc/veltra/install.md
          /usr/share/doc/veltra/receiver-on-linux.md /usr/share/doc/veltra/recording.md
          /usr/share/doc/veltra/copyright)
for size in 48 64 128 256; do
    expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
for path in "${expected[@]}"; do
    grep -qx "\.$path" <<<"$contents" || fail "the package lacks $path"
done
if grep -Eq 'veltra-receiver-sim|VeltraS' <<<"$contents"; then
    fail "a development tool got into the package"
fi

if dpkg-query -W -f='${Status}' veltra 2>/dev/null | grep -q "install ok installed"; then
    echo "---- note: veltra was installed before; it stays installed (at this build's version)"
else
    installed_by_us=yes
fi
echo "---- installing $(basename "$deb")"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$work/apt.log" 2>&1 \
    || { cat "$work/apt.log"; fail "apt-get install"; }

# As from a terminal with no display at all.
nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
echo "---- veltra --version"
answer="$("${nodisplay[@]}" veltra --version)"
echo "$answer"
[ "$answer" = "veltra $version" ] || fail "--version said \"$answer\", not \"veltra $version\""
echo "---- veltra --list-ports"
"${nodisplay[@]}" veltra --list-ports | tee "$work/ports.txt"
grep -Eq '^(\* receiver|No receiver)' "$work/ports.txt" || fail "--list-ports gave no verdict"
# docs/install.md's check of an installed bridge without a receiver: every check but the game
# (not installed here, code 19) passes on the built-in simulated receiver.
echo "---- veltra --diagnose --simulate"
simulated=0
"${nodisplay[@]}" veltra --diagnose --simulate >"$work/diagnose.txt" || simulated=$?
cat "$work/diagnose.txt"
grep -q "ok    serial number 123456" "$work/diagnose.txt" \
    || fail "--diagnose --simulate did not read the simulated receiver's serial number"
case "$simulated" in
    0 | 17 | 18 | 19) ;; # the UDP ports may be another program's on a shared machine
    *) fail "--diagnose --simulate ended with $simulated" ;;
esac
if ldd /usr/bin/veltra | grep -q "not found"; then
    fail "the installed program misses libraries: $(ldd /usr/bin/veltra | grep 'not found')"
fi

echo "---- desktop entry and metainfo"
desktop-file-validate "/usr/share/applications/$app_id.desktop"
grep -qx "Icon=$app_id" "/usr/share/applications/$app_id.desktop" || fail "desktop entry names another icon"
appstreamcli validate --no-net "/usr/share/metainfo/$app_id.metainfo.xml"

echo "---- udev rule: syntax"
if udevadm verify --help >/dev/null 2>&1; then
    udevadm verify "$rules"
fi
# Where verify is missing (udev before 253), udev's own parser still reads every rule file
# when it simulates an event, and names the file and line of each rule it rejects. The
# simulation writes udev's database under /run, so it runs in a mount namespace of its own
# with a scratch /run.
isolated() {
    unshare --mount --propagation private sh -c 'mount -t tmpfs tmpfs /run && exec "$@"' sh "$@"
}
ttys=(/sys/class/tty/*)
isolated udevadm test --action=add "${ttys[0]}" >"$work/parse.txt" 2>&1 || true
grep -q "Reading rules file: $rules" "$work/parse.txt" || { cat "$work/parse.txt"; fail "udev did not read $rules"; }
if grep "^$rules:" "$work/parse.txt"; then
    fail "udev rejects lines of $rules"
fi

echo "---- udev rule: a simulated receiver"
# A receiver as sysfs shows it once ftdi_sio drives it: USB device, interface, usb-serial
# port, tty. umockdev lays it out in a scratch sysfs for the programs it runs.
write_testbed() { # product id
    local usb=/devices/pci0000:00/0000:00:14.0/usb1/1-3
    cat <<EOF
P: $usb
N: bus/usb/001/005
E: DEVNAME=/dev/bus/usb/001/005
E: DEVTYPE=usb_device
E: DRIVER=usb
E: PRODUCT=403/$1/600
E: SUBSYSTEM=usb
A: idVendor=0403
A: idProduct=$1
A: product=FT232R USB UART
L: driver=../../../../../bus/usb/drivers/usb

P: $usb/1-3:1.0
E: DEVTYPE=usb_interface
E: DRIVER=ftdi_sio
E: SUBSYSTEM=usb
L: driver=../../../../../../bus/usb/drivers/ftdi_sio

P: $usb/1-3:1.0/ttyUSB0
E: DRIVER=ftdi_sio
E: SUBSYSTEM=usb-serial
A: latency_timer=16
L: driver=../../../../../../../bus/usb-serial/drivers/ftdi_sio

P: $usb/1-3:1.0/ttyUSB0/tty/ttyUSB0
N: ttyUSB0
E: DEVNAME=/dev/ttyUSB0
E: MAJOR=188
E: MINOR=0
E: SUBSYSTEM=tty
E: ID_VENDOR_ID=0403
E: ID_MODEL_ID=$1
E: ID_MODEL=FT232R_USB_UART
EOF
}
simulate() { # product id, device path under the USB device, output file [, action [, testbed]]
    local testbed="${5:-$work/receiver-$1.umockdev}"
    [ -n "${5:-}" ] || write_testbed "$1" >"$testbed"
    SYSTEMD_LOG_LEVEL=debug isolated umockdev-run -d "$testbed" -- \
        udevadm test --action="${4:-add}" "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3$2" >"$3" 2>&1 || true
}
expect() { # file, fixed text, what it means
    grep -qF -- "$2" "$1" || { cat "$1"; fail "$3"; }
}
for product in 77aa 77a9; do
    simulate "$product" "" "$work/usb.txt"
    expect "$work/usb.txt" "ID_MM_DEVICE_IGNORE=1" "$product: ModemManager not told to ignore the USB device"
    expect "$work/usb.txt" "run: 'kmod load ftdi_sio'" "$product: ftdi_sio not loaded"
    expect "$work/usb.txt" "echo 0403 $product > \$d/new_id" "$product: ftdi_sio not bound to the id"
    simulate "$product" /1-3:1.0/ttyUSB0 "$work/usbserial.txt"
    expect "$work/usbserial.txt" "60-veltra-receiver.rules:" "$product: no rule for the usb-serial port"
    expect "$work/usbserial.txt" "ttyUSB0/latency_timer' writing '1'" "$product: latency timer not set to 1 ms"
    simulate "$product" /1-3:1.0/ttyUSB0/tty/ttyUSB0 "$work/tty.txt"
    expect "$work/tty.txt" "ID_MM_DEVICE_IGNORE=1" "$product: ModemManager not told to ignore the port"
    grep -Eq '^TAGS=.*:uaccess:' "$work/tty.txt" || { cat "$work/tty.txt"; fail "$product: port not tagged uaccess"; }
done
# ftdi_sio taking the port only after its "add" (the new_id path): no driver at "add", so the
# timer is set when the driver binds.
for product in 77aa 77a9; do
    write_testbed "$product" | awk '
        /^P: / { port = ($0 ~ /ttyUSB0$/) }
        port && (/^E: DRIVER=/ || /^L: driver=/) { next }
        { print }' >"$work/unbound-$product.umockdev"
    simulate "$product" /1-3:1.0/ttyUSB0 "$work/unbound.txt" add "$work/unbound-$product.umockdev"
    if grep -qF "ttyUSB0/latency_timer' writing" "$work/unbound.txt"; then
        cat "$work/unbound.txt"; fail "$product: latency timer written to a port without its driver"
    fi
    simulate "$product" /1-3:1.0/ttyUSB0 "$work/bind.txt" bind
    expect "$work/bind.txt" "ttyUSB0/latency_timer' writing '1'" "$product: latency timer not set to 1 ms when the driver binds late"
done
# Another FTDI product is none of the rule's business.
for device in "" /1-3:1.0/ttyUSB0 /1-3:1.0/ttyUSB0/tty/ttyUSB0; do
    simulate 6001 "$device" "$work/other.txt"
    if grep -E 'veltra-receiver\.rules:[0-9]+ (ATTR|RUN)|^ID_MM_DEVICE_IGNORE=' "$work/other.txt"; then
        fail "the rule acts on another FTDI product"
    fi
done

echo "---- udev rule: the driver binding only where the kernel lacks the id"
# The command the rule runs on the USB device, pointed at scratch stand-ins for the kernel's
# alias list and ftdi_sio's new_id.
simulate 77aa "" "$work/usb.txt"
bind="$(sed -n "s|^run: '/bin/sh -c '\\(.*\\)''\$|\\1|p" "$work/usb.txt")"
[ -n "$bind" ] || fail "no shell command in the rule's RUN"
bind="${bind//\/lib\/modules\/\$(uname -r)/$work/modules}"
bind="${bind//\/sys\/bus\/usb-serial\/drivers\/ftdi_sio/$work/driver}"
mkdir -p "$work/modules" "$work/driver"
# Other FTDI ids only, as in Debian 12's kernel.
echo "alias usb:v0403p6001d*dc*dsc*dp*ic*isc*ip*in* ftdi_sio" >"$work/modules/modules.alias"
sh -c "$bind"
[ "$(cat "$work/driver/new_id")" = "0403 77aa" ] || fail "id not written to new_id"
printf '0403 77aa\n0403 1234\n' >"$work/driver/new_id"
sh -c "$bind"
[ "$(wc -l <"$work/driver/new_id")" -eq 2 ] || fail "id written again although new_id lists it"
rm "$work/driver/new_id"
echo "alias usb:v0403p77AAd*dc*dsc*dp*ic*isc*ip*in* ftdi_sio" >>"$work/modules/modules.alias"
sh -c "$bind"
[ ! -e "$work/driver/new_id" ] || fail "id written although the kernel's table has it"

echo "---- --list-ports for a user without access to the receiver"
if id nobody >/dev/null 2>&1; then
    write_testbed 77aa >"$work/receiver.umockdev"
    chmod 755 "$work"
    chmod 644 "$work/receiver.umockdev"
    # umockdev makes /dev/ttyUSB0 a link to a pseudo-terminal of its own; taking its
    # permissions away is what a missing udev rule looks like to the user.
    setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env \
        "${nodisplay[@]}" umockdev-run -d "$work/receiver.umockdev" -- \
        sh -c 'chmod 000 "$UMOCKDEV_DIR/dev/ttyUSB0" && veltra --list-ports' >"$work/denied.txt" 2>&1 \
        || { cat "$work/denied.txt"; fail "--list-ports as nobody"; }
    cat "$work/denied.txt"
    expect "$work/denied.txt" "no permission" "port not marked as lacking permission"
    expect "$work/denied.txt" "No permission to open /dev/ttyUSB0" "no hint for the receiver's port"
else
    echo "(no user nobody here: skipped)"
fi

echo "---- package stage passed"
