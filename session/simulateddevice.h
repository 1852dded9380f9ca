#pragma once

#include "monotonicclock.h"
#include "receiverdevice.h"

#include <QByteArray>

#include <array>

// How the built-in simulated receiver behaves beyond streaming and answering.
struct SimulatedReceiverOptions
{
    QByteArray serialDigits = "123456"; // six decimal digits
    bool answersSerialNumber = true; // false: 'Y' goes unanswered
    // The cable is pulled this long after each open (reads fail as on an unplug) and stays
    // out for pulledForMs (opens fail), at most pulls times; never when pullAfterMs is -1.
    qint64 pullAfterMs = -1;
    qint64 pulledForMs = 0;
    int pulls = 1;
};

// A receiver inside the bridge: the receiver simulator's frames, 1000 a second on the given
// clock once told to stream, and its answers to 'S', 'C', 'P' and 'Y'. What the bridge does
// not read piles up to what a port's buffers hold; frames due beyond that are lost, as they
// would be on the real line.
class SimulatedDevice : public ReceiverDevice
{
public:
    static constexpr qint64 FramePeriodUs = 1000;
    static constexpr int MaxBacklogBytes = 4096;

    SimulatedDevice(const SimulatedReceiverOptions &options, MonotonicClockUs clock);

    bool open(const QString &portName) override;
    void close() override;
    bool isOpen() const override { return opened; }
    QString portName() const override { return name; }
    qint64 read(char *out, qint64 maxBytes) override;
    bool write(const char *data, qint64 size) override;
    void clear() override;
    bool nameLeadsElsewhere() const override { return false; }
    bool lowLatency() const override { return true; }
    SerialError error() const override { return lastError; }
    QString errorString() const override { return lastErrorString; }

    // Counter of the newest frame put out, 1 for the first (the simulator's frame formula).
    quint32 lastFrameCounter() const { return counter; }

private:
    void produce(qint64 nowUs);
    bool checkPull(qint64 nowUs);
    void append(const char *bytes, int size);

    const SimulatedReceiverOptions options;
    const MonotonicClockUs clock;
    const QByteArray serialReply;
    QString name;
    bool opened = false;
    bool pulled = false;
    int pullsDone = 0;
    qint64 openedAtUs = 0;
    qint64 pulledAtUs = 0;
    bool streaming = false;
    qint64 streamStartUs = 0;
    qint64 slotsDone = 0; // frame slots since streamStartUs already put out or lost
    quint32 counter = 0;
    // What has been put out and not yet read, from pendingStart to pendingEnd.
    std::array<char, MaxBacklogBytes + 64> pending {};
    int pendingStart = 0;
    int pendingEnd = 0;
    SerialError lastError = SerialError::None;
    QString lastErrorString;
};
