#pragma once

#include "receiverdevice.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <functional>
#include <memory>

// The line to a receiver as a test plays it: what the next reads hand out, every byte written
// with the time it was written, and the faults to inject. The test keeps the line; the devices
// the worker makes (fakeDevices()) read and write it.
struct FakeLine
{
    struct Written
    {
        char byte;
        qint64 atMs;
    };

    // The driven clock, for the times of the writes.
    std::function<qint64()> nowMs = [] { return qint64(0); };

    QByteArray pending; // handed out by the next reads, oldest first
    int maxPerRead = 1 << 20; // a read takes at most this much of pending
    QVector<Written> written;
    int clears = 0;
    QStringList opens; // the names opened, in order

    // An open that fails, with the kind and the system's words; None: the open succeeds.
    SerialError openError = SerialError::None;
    QString openErrorString;
    bool lost = false; // reads and writes fail as a device that has gone
    char loseAfterWriting = 0; // the device is lost once this byte has been written
    bool nameLeadsElsewhere = false;

    QByteArray commands() const
    {
        QByteArray out;
        for (const Written &w : written)
            out += w.byte;
        return out;
    }
};

// A ReceiverDevice on a FakeLine.
class FakeReceiverDevice : public ReceiverDevice
{
public:
    explicit FakeReceiverDevice(FakeLine &line)
        : line(line)
    { }

    bool open(const QString &portName) override
    {
        close();
        name = portName;
        line.opens << portName;
        if (line.openError != SerialError::None) {
            failure = line.openError;
            failureText = line.openErrorString;
            return false;
        }
        failure = SerialError::None;
        failureText.clear();
        isOpened = true;
        return true;
    }
    void close() override { isOpened = false; }
    bool isOpen() const override { return isOpened; }
    QString portName() const override { return name; }
    qint64 read(char *out, qint64 maxBytes) override
    {
        if (!isOpened || lose())
            return -1;
        const int n
            = int(qMin<qint64>(qMin<qint64>(maxBytes, line.maxPerRead), line.pending.size()));
        std::copy_n(line.pending.constData(), n, out);
        line.pending.remove(0, n);
        return n;
    }
    bool write(const char *data, qint64 size) override
    {
        if (!isOpened || lose())
            return false;
        for (qint64 i = 0; i < size; ++i) {
            line.written.append({ data[i], line.nowMs() });
            if (data[i] == line.loseAfterWriting)
                line.lost = true;
        }
        return true;
    }
    void clear() override
    {
        if (!isOpened)
            return;
        ++line.clears;
        line.pending.clear();
    }
    bool nameLeadsElsewhere() const override { return line.nameLeadsElsewhere; }
    bool lowLatency() const override { return true; }
    SerialError error() const override { return failure; }
    QString errorString() const override { return failureText; }

private:
    bool lose()
    {
        if (!line.lost)
            return false;
        failure = SerialError::Lost;
        failureText = QStringLiteral("the fake line has gone");
        return true;
    }

    FakeLine &line;
    QString name;
    bool isOpened = false;
    SerialError failure = SerialError::None;
    QString failureText;
};

// Makes the worker's devices on line.
inline ReceiverDeviceFactory fakeDevices(FakeLine &line)
{
    return [&line] { return std::make_unique<FakeReceiverDevice>(line); };
}
