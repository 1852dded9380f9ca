#pragma once

#include "dataflowwatch.h"
#include "platerecords.h"
#include "receiverexchange.h"
#include "receiverprotocol.h"
#include "serialqueryschedule.h"

#include <QtGlobal>

// One acquisition cycle as a value: the bytes of one read of the receiver and the time in, the
// record to send and what to tell the receiver out. It keeps the newest valid frame, decodes it,
// keeps the activity windows, asks for the serial number while it is unknown (the exchange runs
// as steps of the cycles, so every cycle has a record to send), and watches whether frames
// arrive. Pure: no port, no socket, no clock of its own; allocates nothing in the steady state.
class AcquisitionCycle
{
public:
    static constexpr int SerialNumberAttempts = 30;
    // While no frame comes, whether the port's name still leads to the open device is asked
    // this often.
    static constexpr qint64 NameCheckIntervalMs = 1000;

    // What one cycle says, beside its record.
    struct Output
    {
        ReceiverExchange::Step exchange; // what to tell the receiver
        bool queryStarted = false; // the exchange's 'P' begins a serial-number query
        bool serialNumberLearned = false; // taken from a reply in this cycle
        DataFlowWatch::Change flow = DataFlowWatch::Change::None;
        bool checkPortName = false; // silent: ask whether the port's name leads elsewhere
    };

    AcquisitionCycle();

    // A port has opened (at start-up, or again after a loss): the serial number is asked again,
    // once a frame has come from it; until then the records carry the last one known.
    void portOpened();
    // The port has closed: nothing is asked of it; the records repeat the last frame.
    void portClosed();
    // 'S' or 'C' went out at nowMs.
    void started(qint64 nowMs);
    // The stop handshake begins at nowMs; the cycles then run it to its end (Output's
    // exchange.stopped).
    ReceiverExchange::Step stopAndDrain(qint64 nowMs);

    // One cycle: the count bytes of this cycle's read (0 when nothing came or the port is
    // closed), at nowMs of the monotonic clock and wallMs since the epoch (the record's time).
    Output step(const char *bytes, int count, qint64 nowMs, qint64 wallMs);

    // The record to send, as the last cycle left it.
    const plateCalibratedData_t &record() const { return calibratedData; }
    // The receiver-error heartbeat's record: the last one with status code 155.
    const plateCalibratedData_t &markReceiverError();

    // 0 acquire data, 1 receiver error; chooses the range of the activity test.
    void setMode(int value) { mode = value; }

    const receiver::Frame &lastFrame() const { return frame; }
    const plateRawData_t &raw() const { return rawData; }
    qint32 serialNumber() const { return serialNumberValue; }
    bool serialNumberKnown() const { return serialNumberIsKnown; }
    int serialNumberAttempts() const { return attemptsLeft; }
    ReceiverExchange::Phase exchangePhase() const { return exchange.phase(); }
    bool isFlowing() const { return dataFlowWatch.isFlowing(); }

private:
    // The newest valid frame closed by the bytes, copied into frame; true when it is a frame
    // completed by these bytes. A reply's bytes (reply) never reach the frame search.
    bool readLatestFrame(
        const char *bytes, int count, const std::optional<ReplyScanner::Reply> &reply);
    // The record of one frame at wallMs, its windows moved on by its signals.
    plateRawData_t decodeFrame(const receiver::Frame &decoded, qint64 wallMs);
    bool isWindowActive(const receiver::ActivityWindow &window) const;
    static plateCalibratedData_t updateCalibratedData(const plateRawData_t &raw);
    void blankReply(const ReplyScanner::Reply &reply);
    bool queryDue(qint64 nowMs) const;
    void watchDataFlow(qint64 nowMs, bool frameAccepted, Output &out);

    receiver::RollingBuffer frameBuffer {};
    // Bytes read since the port opened, and how many of the newest of them stand unbroken at
    // the end of frameBuffer (a read beyond one cycle's worth keeps only its newest bytes).
    qint64 streamEnd = 0;
    int streamInBuffer = 0;
    receiver::Frame frame {};
    plateRawData_t rawData;
    plateCalibratedData_t calibratedData;
    receiver::ActivityWindow windowB;
    receiver::ActivityWindow windowA;
    int mode = 0;

    qint32 serialNumberValue = 0;
    bool serialNumberIsKnown = false;
    int attemptsLeft = SerialNumberAttempts;
    // A frame has been taken since the port opened: the serial number is asked only of a
    // receiver that streams, also when a frame from before a reconnect is kept.
    bool frameSinceOpen = false;
    bool portIsOpen = false;
    SerialQuerySchedule serialQuerySchedule;
    ReceiverExchange exchange;
    DataFlowWatch dataFlowWatch;
    qint64 nextNameCheckMs = 0;
};
