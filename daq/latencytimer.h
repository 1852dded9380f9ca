#pragma once

#include <QString>

#include <optional>

// The USB-serial driver's latency timer of a port, where the system exposes it: how long an
// FTDI adapter holds received bytes back before handing them over (16 ms by default, 1 ms as
// the receiver wants it). Read at the open; it only tells, it changes nothing.
namespace latencytimer {

struct Reading
{
    std::optional<int> ms; // none when the system does not tell
    QString source; // where the value was read, or why there is none
};

// The port's latency timer (latencytimer_unix.cpp: sysfs; latencytimer_win.cpp: the FTDI
// driver's device parameters).
Reading read(const QString &portName);

// Linux: through a sysfs tree at sysfsRoot, the port path's links followed to the device node,
// then ftdi_sio's latency_timer attribute of the usb-serial port with that node's name.
Reading fromSysfs(const QString &portPath, const QString &sysfsRoot);

} // namespace latencytimer
