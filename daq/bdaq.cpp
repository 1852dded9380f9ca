/*
 * Drives the receiver and the game link from two timers. Each work tick reads the port, steps the
 * cycle, carries out its commands and sends the game a state datagram; each error tick only sends
 * a record marked as a receiver error. A status datagram from the game can change the cycle's
 * mode, and switchMode() then swaps the timers. initializeVariables() has to run first, because it
 * creates the link and timers the ticks use. A stop runs from cleanExit() through further work
 * ticks to endStop().
 */
#include "bdaq.h"

#include "cyclereport.h"
#include "daqlogging.h"
#include "gamelink.h"
#include "precisetimer.h"
#include "realtimepolicy.h"
#include "serialdevice.h"

using Kind = ReceiverEvent::Kind;

BDAQ::BDAQ(QString portName, QObject *parent)
    : BDAQ(BridgeSettings { std::move(portName) }, SerialDevice::factory(receiver::BaudRate),
        BridgeClock::system(), parent)
{ }

BDAQ::BDAQ(
    BridgeSettings settings, ReceiverDeviceFactory makeDevice, BridgeClock clock, QObject *parent)
    : QObject(parent)
    , settings(std::move(settings))
    , clock(std::move(clock))
    , serialPort(
          [this, makeDevice = std::move(makeDevice)] {
              std::unique_ptr<ReceiverDevice> made = makeDevice();
              // Noted before ownership passes to the port, for receiverLost() to query later.
              device = made.get();
              return made;
          },
          [this](const QString &reason) { receiverLost(reason); })
{
    // Queued delivery to another thread needs both types registered before the first emit.
    qRegisterMetaType<ReceiverEvent>("ReceiverEvent");
    qRegisterMetaType<StreamStats::Counters>("StreamStats::Counters");
}

BDAQ::~BDAQ()
{
    closeCOMPort();
}

void BDAQ::report(const ReceiverEvent &event)
{
    if (event.kind == Kind::SerialNumberLearned && tap.serialNumberLearned)
        tap.serialNumberLearned(event.serialNumber);
    emit statusUpdate(event);
}

void BDAQ::initializeVariables()
{
    qCDebug(lcDaq).noquote() << "acquisition thread:" << applyRealtimePolicy();
    gameLink = new GameLink(settings.gamePort, settings.statusPort, this);
    gameLink->setDatagramTap(tap.gameStatus);
    connect(gameLink, &GameLink::statusDatagramPending, this, &BDAQ::receiveUnityStatus);
    connect(gameLink, &GameLink::statusReceived, this, &BDAQ::decodeStatusDatagram);
    // Before openCOMPort(), which already reports to the monitor.
    monitor.start(clock.monotonicMs());
    openCOMPort();
    // Read once, before the game starts: where the system tells it through a slow device
    // enumeration (Windows), a reconnect must not wait for it. The burst watch sees a changed
    // adapter anyway.
    if (serialPort.isOpen())
        StreamMonitor::logLatencyTimer(settings.portName);
    // A non-null workTimer marks set-up as done: until then command() sends nothing and
    // reconnectReceiver() returns.
    workTimer = preciseTimer(this, &BDAQ::doWork);
    errorTimer = preciseTimer(this, &BDAQ::doWork_err);
    serialPort.clear();
    switchMode();
    // Without the port there is nothing to feed a game with: it is not started.
    if (serialPort.isOpen())
        emit daqInitialized();
}

void BDAQ::cleanExit()
{
    if (stopping)
        return;
    // Makes a second call return at once and keeps reconnectReceiver() from reopening the port
    // during the handshake.
    stopping = true;
    if (!serialPort.isOpen())
        return endStop();
    // The cycles go on through the handshake, so that the game is fed to the end, in the
    // cadence they have.
    if (!workTimer->isActive())
        workTimer->start(settings.workIntervalMs);
    tellReceiver(cycle.stopAndDrain(clock.monotonicMs()));
}

void BDAQ::endStop()
{
    // Keeps a later doWork() from ending the run, and emitting finished(), a second time.
    ended = true;
    if (workTimer)
        workTimer->stop();
    if (errorTimer)
        errorTimer->stop();
    closeCOMPort();
    emit streamEnded(monitor.total(clock.monotonicMs()));
    emit finished();
}

void BDAQ::switchMode()
{
    switch (cycle.mode()) {
    case AcquisitionCycle::Mode::AcquireData:
        errorTimer->stop();
        startAcquisition();
        return report(ReceiverEvent::of(Kind::AcquiringData));
    case AcquisitionCycle::Mode::ReceiverError:
        // From here doWork_err() feeds the game, by default every 1000 ms instead of every 5.
        workTimer->stop();
        closeCOMPort();
        errorTimer->start(settings.errorIntervalMs);
        return report(ReceiverEvent::of(Kind::ReceiverErrorMode));
    }
}

void BDAQ::openCOMPort()
{
    const ReceiverEvent opened = serialPort.open(settings.portName);
    if (opened.kind == Kind::PortOpened) {
        cycle.portOpened();
        monitor.portOpened(clock.monotonicMs());
    }
    report(opened);
}

void BDAQ::closeCOMPort()
{
    // Returning without a report lets endStop() and the destructor both call this.
    if (!serialPort.close())
        return;
    cycle.portClosed();
    report(ReceiverEvent::of(Kind::PortClosed));
}

void BDAQ::command(char byte, bool start)
{
    if (serialPort.isOpen() && workTimer) {
        serialPort.write(byte);
        if (start) {
            // A running timer keeps its phase: the game's 5 ms cadence goes on through a
            // reopen and a query's end.
            if (!workTimer->isActive())
                workTimer->start(settings.workIntervalMs);
            cycle.started(clock.monotonicMs());
        } else {
            workTimer->stop();
        }
    }
    report(ReceiverEvent::of(start ? Kind::Started : Kind::Stopped));
}

void BDAQ::tellReceiver(const ReceiverExchange::Commands &commands)
{
    if (!serialPort.isOpen())
        return;
    // Cleared before the command is written, so that its reply cannot be thrown away with the old
    // bytes.
    if (commands.clearPort)
        serialPort.clear();
    // Goes through command() rather than writing the bare byte, so that the cycle learns the new
    // start time.
    if (commands.command == ReceiverExchange::Command::Resume)
        return startAcquisition();
    if (commands.command != ReceiverExchange::Command::None)
        serialPort.write(ReceiverExchange::byteOf(commands.command));
    // Unlike command(), this leaves the work timer running: the handshake needs the cycles that
    // follow.
    if (commands.command == ReceiverExchange::Command::StopPass)
        report(ReceiverEvent::of(Kind::Stopped));
}

void BDAQ::reconnectReceiver(QString name)
{
    if (stopping || !workTimer || serialPort.isOpen())
        return;
    settings.portName = std::move(name);
    openCOMPort();
    if (!serialPort.isOpen())
        return;
    qCDebug(lcDaq).noquote() << "receiver reconnected on" << settings.portName;
    serialPort.clear();
    switchMode();
}

void BDAQ::receiverLost(const QString &reason)
{
    // The loss first, so that the window never reads the close as a port someone holds.
    report(ReceiverEvent::failure(Kind::Lost, SerialError::Lost, reason));
    // Asked before the close, while the device is still as the loss left it.
    const bool forGood = device && device->endedForGood();
    // The work timer runs on with the port closed, so the game still gets datagrams and a pending
    // stop can finish in doWork().
    closeCOMPort();
    monitor.receiverLost(clock.monotonicMs());
    if (forGood)
        report(ReceiverEvent::of(Kind::SourceEnded));
}

void BDAQ::doWork()
{
    // One read of what has arrived, several cycles' worth at most.
    char bytes[receiver::ReadChunkSize];
    const receiver::ReadView read = serialPort.read(bytes, int(sizeof bytes));
    // Taken once, after the read, so that the monitor and the cycle judge the same moment.
    const qint64 nowMs = clock.monotonicMs();
    reportBursts(monitor.read(read, nowMs), monitor.bursts(),
        [this](const ReceiverEvent &e) { report(e); });
    const AcquisitionCycle::Output out = cycle.step(read, clock.wallMs(), nowMs);
    reportCycle(out.observed, cycle.serialNumber(), [this](const ReceiverEvent &e) { report(e); });
    if (out.observed.queryStarted)
        monitor.serialQueryStarted();
    tellReceiver(out.commands.receiver);
    if (out.commands.checkPortName)
        serialPort.checkName();
    // Sent on every tick, with or without a new frame; frameAccepted tells the monitor which it
    // was.
    sendStateDatagram();
    monitor.datagramSent(out.observed.frameAccepted, nowMs);
    emit acquiredPlateData(cycle.record());
    // Can reach switchMode() through statusReceived before it returns, so the port may be closed
    // afterwards.
    gameLink->cycleRan();
    monitor.logMinuteIfDue(nowMs);
    // A port lost during the handshake has nothing left to stop.
    if (stopping && !ended && (out.observed.stopped || !serialPort.isOpen()))
        endStop();
}

void BDAQ::doWork_err()
{
    cycle.markReceiverError();
    sendStateDatagram();
    monitor.datagramSent(false, clock.monotonicMs());
    // Without this a spent status batch would stay spent in error mode, and the status that ends
    // the mode could go unread.
    gameLink->cycleRan();
}

void BDAQ::sendStateDatagram()
{
    gameLink->sendState(cycle.record());
}

void BDAQ::receiveUnityStatus()
{
    if (gameLink)
        gameLink->takeStatusBatch();
}

void BDAQ::decodeStatusDatagram(const game::GameStatus &status)
{
    gameStatus = status;
    // Only on a mode change; otherwise every status datagram would send the start command again.
    if (cycle.applyGameStatus(gameStatus))
        switchMode();
}
