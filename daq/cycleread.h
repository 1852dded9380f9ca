#pragma once

#include <QtGlobal>

class QSerialPort;

// Reading the receiver in the acquisition cycle instead of on every burst of bytes.
//
// QSerialPort reads its device whenever bytes arrive: at 1000 frames a second that wakes the
// acquisition thread about a thousand times a second, five times per 5 ms cycle, only to
// copy bytes that the cycle then takes all at once. readNewest() switches that read notifier
// off and takes the bytes straight from the device when the cycle runs. The port object stays
// in charge of everything else: blocking waits, the serial-number exchange, clearing, writing
// and error reporting all keep working as before (a blocking wait reads the device itself).
namespace cycleread {

// The newest at most maxBytes bytes received: first what the port object already holds,
// then what waits in the device, the older surplus dropped. Returns how many bytes were
// written to out, or -1 when the port is not open.
//
// A failed device read (the receiver was unplugged, a pseudo-terminal's other side closed)
// hands reading back to the port object, whose own read then reports the error as usual.
qint64 readNewest(QSerialPort &port, char *out, qint64 maxBytes);

// Asks the driver to pass received bytes on at once (ASYNC_LOW_LATENCY: an FTDI adapter's
// latency timer drops from 16 ms to 1 ms). Returns false where the device does not support
// it, a pseudo-terminal for one; nothing else changes then.
bool requestLowLatency(QSerialPort &port);

} // namespace cycleread
