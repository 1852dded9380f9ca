#pragma once

#include "serialerror.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

// What the acquisition worker needs of the receiver's device: the seam behind which the real
// serial port, a stand-in for tests, a replayed recording or a simulated receiver sit. Nothing
// here may block: a read takes what has arrived, a write hands the bytes on, so that the 5 ms
// cycle can call them.
//
// Used from one thread only. A lost device stays open until the owner closes it, so that the
// owner decides when and how the loss is reported.
class ReceiverDevice
{
public:
    virtual ~ReceiverDevice() = default;

    // False when the device did not open; error() and errorString() then say why.
    virtual bool open(const QString &portName) = 0;
    // Nothing when it was not open.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual QString portName() const = 0;

    // Up to maxBytes of what has arrived, oldest first, without waiting; 0 when nothing has.
    // -1 when the device is not open, or has been lost (error() is Lost then).
    virtual qint64 read(char *out, qint64 maxBytes) = 0;
    // Hands the bytes on without waiting for them to leave. False when the device is not open
    // or has been lost. A driver that accepts the bytes but reports fewer written is not a
    // failure.
    virtual bool write(const char *data, qint64 size) = 0;
    // Discards what waits in both directions.
    virtual void clear() = 0;

    // Whether the name the device was opened by now leads to another device than the open
    // one (a stable link pointed elsewhere after a replug). False when it cannot tell.
    virtual bool nameLeadsElsewhere() const = 0;
    // Whether the driver's low-latency mode is on (an FTDI adapter's latency timer at 1 ms).
    virtual bool lowLatency() const = 0;

    virtual SerialError error() const = 0;
    virtual QString errorString() const = 0;

    // Whether a lost device is gone for good, so that nobody need look for it again: a
    // recording played to its end. A receiver on a port can always be plugged in again.
    virtual bool endedForGood() const { return false; }
};

// Makes the device the worker opens, closed; the seam through which tests hand in their own.
using ReceiverDeviceFactory = std::function<std::unique_ptr<ReceiverDevice>()>;
