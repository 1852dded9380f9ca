#pragma once

#include "serialdevice.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

// The worker's link to the receiver: its serial device with the start-up set-up, the commands,
// the serial-number exchange, the port side of the stop handshake, the read of the newest bytes
// and the detection of a receiver that has gone. It reports nothing of its own: the worker
// turns what it returns, and lost(), into status messages.
//
// Created in the acquisition thread and used only there.
class ReceiverLink : public QObject
{
    Q_OBJECT
public:
    explicit ReceiverLink(QObject *parent);

    // 921600 baud 8N1, no flow control, read and write. False when the port did not open;
    // error() and errorString() then say why.
    bool open(const QString &portName);
    // False when the port was not open.
    bool close();
    bool isOpen() const;
    QString portName() const { return name; }
    SerialError error() const;
    QString errorString() const;

    // One command byte, handed to the driver without waiting.
    void sendCommand(char command);
    // Writes the bytes without waiting for them to leave.
    void writeAndWait(const QByteArray &bytes);
    // Discards what waits in both directions, in the driver too.
    void clear();
    // 'P', half a second for the receiver to finish its frame, 'Y', up to half a second for
    // the 42-byte reply. Leaves the receiver stopped. The number, or nothing when no valid
    // reply came; whatever follows a reply in the same read is discarded with it.
    std::optional<qint32> querySerialNumber();
    // True when no received bytes are left pending after up to five read-and-wait passes.
    bool drainInput();
    // The port side of one stop-handshake pass, after the stop command has been written:
    // true when the receiver has gone quiet (or the port has gone).
    bool settleAfterStop();
    // The newest at most maxBytes bytes received since the last call, oldest first, the
    // older surplus dropped. -1 when the port is not open.
    qint64 readNewest(char *out, qint64 maxBytes);

signals:
    // The receiver has gone (unplugged, hung up, failing). Emitted once, while the port is
    // still open, so that the receiver of the signal closes it; closed here otherwise.
    void lost();

private:
    friend class tst_BDAQ;
    friend class tst_Acquisition;
    friend class BenchCycle;

    void reportLoss();
    // One read; a lost device is reported.
    qint64 readDevice(char *out, qint64 maxBytes);
    // Appends what has been received and not yet taken.
    void takeAvailable(QByteArray &into);

    SerialDevice device;
    QString name;
    QString openFailure; // the reason the last open failed, if it did
};
