#pragma once

#include "dataflowwatch.h"
#include "gameprotocol.h"
#include "platerecords.h"
#include "receiverexchange.h"
#include "receiverprotocol.h"
#include "serialqueryschedule.h"
#include "streamrestart.h"

#include <QtGlobal>

#include <optional>

// One acquisition cycle as a value: one read of the receiver and the time in; the record to
// send, what to do to the receiver and what happened out. It keeps the newest valid frame,
// decodes it, keeps the activity windows, asks for the serial number while it is unknown (the
// exchange runs as steps of the cycles, so every cycle has a record to send), and watches
// whether frames arrive. Pure: no port, no socket, no clock of its own; allocates nothing in the
// steady state.
class AcquisitionCycle
{
public:
    static constexpr int SerialNumberAttempts = 30;
    // While no frame comes, whether the port's name still leads to the open device is asked
    // this often.
    static constexpr qint64 NameCheckIntervalMs = 1000;
    // The status code of the receiver-error heartbeat's record.
    static constexpr quint8 ReceiverErrorStatusCode = 155;

    // What the worker runs: the acquisition cycle, or the receiver-error heartbeat with the
    // port closed. The activity test looks at the whole window in the first, at its newest 50
    // samples in the second.
    enum class Mode { AcquireData, ReceiverError };

    // What to do, as one cycle says.
    struct Commands
    {
        ReceiverExchange::Commands receiver; // to the receiver
        bool checkPortName = false; // silent: ask whether the port's name leads elsewhere
    };
    // What happened in one cycle.
    struct Observations
    {
        bool queryStarted = false; // the 'P' of Commands begins a serial-number query
        bool serialNumberLearned = false; // taken from a reply in this cycle
        bool windowClosed = false; // a query's reply window closed
        qint64 bytesSinceQuery = 0; // with windowClosed: the bytes that came after its 'Y'
        DataFlowWatch::Change flow = DataFlowWatch::Change::None;
        bool stopped = false; // the stop handshake ended
        bool frameAccepted = false; // this cycle's read completed a new frame
        int restartRetry = 0; // the Restart of Commands is this retry since the last frame
    };
    struct Output
    {
        plateCalibratedData_t record; // to send
        Commands commands;
        Observations observed;
    };

    AcquisitionCycle();

    // A port has opened (at start-up, or again after a loss): its stream begins at position 0,
    // and the serial number is unknown (0 in the records) until the receiver now on the port
    // has given it: it may be another receiver.
    void portOpened();
    // The port has closed: nothing is asked of it; the records repeat the last frame.
    void portClosed();
    // 'S' or 'C' went out at nowMs (set-up, a query's end): a silence is counted from there.
    void started(qint64 nowMs);
    // The stop handshake begins at nowMs; the cycles then run it to its end (observed.stopped).
    ReceiverExchange::Commands stopAndDrain(qint64 nowMs);

    // One cycle: this cycle's read (count 0 when nothing came or the port is closed), with
    // wallMs since the epoch (the record's time) at nowMs of the monotonic clock.
    Output step(receiver::ReadView read, qint64 wallMs, qint64 nowMs);

    // The record to send, as the last cycle left it.
    const plateCalibratedData_t &record() const { return calibratedData; }
    // The receiver-error heartbeat's record: the last one with its status code.
    const plateCalibratedData_t &markReceiverError();

    Mode mode() const { return currentMode; }
    void setMode(Mode value) { currentMode = value; }
    // The game's status rule: a request for acquisition is granted unless the receiver-error
    // mode runs. True when the mode changed, so that the worker applies it.
    bool applyGameStatus(const game::GameStatus &status);

    const receiver::Frame &lastFrame() const { return frame; }
    const plateRawData_t &raw() const { return rawData; }
    qint32 serialNumber() const { return serialNumberValue; }
    bool serialNumberKnown() const { return serialNumberIsKnown; }
    int serialNumberAttempts() const { return attemptsLeft; }
    ReceiverExchange::Phase exchangePhase() const { return exchange.phase(); }
    bool isFlowing() const { return dataFlowWatch.isFlowing(); }

private:
    // The newest valid frame closed by the read, copied into frame; true when it is a frame
    // completed by this read. A reply's bytes (reply) never reach the frame search.
    bool readLatestFrame(receiver::ReadView read, const std::optional<ReplyScanner::Reply> &reply);
    // The record of one frame at wallMs, its windows moved on by its signals.
    plateRawData_t decodeFrame(const receiver::Frame &decoded, qint64 wallMs);
    bool isWindowActive(const receiver::ActivityWindow &window) const;
    static plateCalibratedData_t updateCalibratedData(const plateRawData_t &raw);
    void blankReply(const ReplyScanner::Reply &reply, qint64 bufferEnd);
    bool queryDue(qint64 nowMs) const;
    void watchDataFlow(bool frameAccepted, Output &out, qint64 nowMs);
    void restartIfSilent(bool frameAccepted, Output &out, qint64 nowMs);

    receiver::RollingBuffer frameBuffer {};
    // How many of the newest stream bytes stand unbroken at the end of frameBuffer (a read
    // beyond one cycle's worth keeps only its newest bytes).
    int streamInBuffer = 0;
    receiver::Frame frame {};
    plateRawData_t rawData;
    plateCalibratedData_t calibratedData;
    receiver::ActivityWindow windowB;
    receiver::ActivityWindow windowA;
    Mode currentMode = Mode::AcquireData;
    // The mode as the game's status rule left it last.
    Mode previousMode = Mode::AcquireData;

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
    StreamRestart streamRestart;
    qint64 nextNameCheckMs = 0;
};
