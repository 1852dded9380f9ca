#pragma once

#include "acquisitioncycle.h"
#include "bridgeclock.h"
#include "bridgesettings.h"
#include "platerecords.h"
#include "receiverevent.h"
#include "receiverport.h"
#include "streammonitor.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class GameLink;
class QTimer;

// What a session recording takes from the worker besides the receiver's device. Both are
// called in the acquisition thread, inside the cycle: they must neither block nor allocate.
struct SessionTap
{
    std::function<void(const QByteArray &datagram)> gameStatus; // every datagram from the game
    std::function<void(qint32 serialNumber)> serialNumberLearned;
};

// The acquisition worker: it wires the acquisition cycle (acquisitioncycle.h) to the receiver's
// port, the game link and the timers, carries out what the cycle tells the receiver and reports
// what happened. Nothing it does waits: the exchanges with the receiver run as steps of the
// cycle. It is created without a parent, moved to its own thread and set up there by
// initializeVariables(), which opens the port and creates the game link and the timers; every
// member is touched only from that thread afterwards.
class BDAQ : public QObject
{
    Q_OBJECT
public:
    explicit BDAQ(QString portName, QObject *parent = nullptr);
    // The device comes from makeDevice, the time from clock.
    BDAQ(BridgeSettings settings, ReceiverDeviceFactory makeDevice, BridgeClock clock,
        QObject *parent = nullptr);
    ~BDAQ() override;

    // Set before the thread starts.
    void setSessionTap(SessionTap sessionTap) { tap = std::move(sessionTap); }

    // The fields of the last status datagram from the game.
    const game::GameStatus &lastGameStatus() const { return gameStatus; }

signals:
    // What happened to the port or to acquisition.
    void statusUpdate(ReceiverEvent event);
    void finished();
    void daqInitialized();
    void acquiredPlateData(plateCalibratedData_t data);
    // The whole run's stream counters, right before finished(): the run summary is written by
    // the side that knows why the run ended.
    void streamEnded(StreamStats::Counters counters);

public slots:
    void openCOMPort();
    void closeCOMPort();
    void startAcquisition() { command(receiver::StartCommand, true); }
    void startRawAcquisition() { command(receiver::RawStartCommand, true); }
    void stopAcquisition() { command(receiver::StopCommand, false); }
    void doWork();
    void doWork_err();
    void initializeVariables();
    // The stop handshake runs in the cycles that follow; finished() is emitted at its end.
    void cleanExit();
    void receiveUnityStatus();
    // Opens the receiver's port again after it was lost, as at start-up: port set-up, 'S',
    // and the serial number asked again. Nothing when the port is open or the worker stops.
    void reconnectReceiver(QString portName);

private:
    void switchMode();
    void sendStateDatagram();
    void decodeStatusDatagram(const game::GameStatus &status);

    void report(const ReceiverEvent &event);
    // 'S' or 'C' (start) or 'P' to an open port, the work timer started or stopped with it.
    void command(char byte, bool start);
    // Carries out what a cycle or the stop handshake tells the receiver.
    void tellReceiver(const ReceiverExchange::Commands &commands);
    void receiverLost(const QString &reason);
    void endStop();

    BridgeSettings settings;
    BridgeClock clock;
    ReceiverPort serialPort;
    QTimer *workTimer = nullptr;
    QTimer *errorTimer = nullptr;
    // The frame's road: frame buffer, frame, records, activity windows, serial number, mode.
    AcquisitionCycle cycle;
    GameLink *gameLink = nullptr;
    SessionTap tap;
    // The device the factory made (the port keeps it for the worker's life): asked whether a
    // loss is for good.
    const ReceiverDevice *device = nullptr;
    game::GameStatus gameStatus = game::InitialStatus;
    StreamMonitor monitor;

    bool stopping = false; // cleanExit() has begun the stop handshake
    bool ended = false; // finished() has been emitted
};
