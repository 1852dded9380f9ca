#pragma once

#include "acquisitioncycle.h"
#include "bridgeclock.h"
#include "bridgesettings.h"
#include "platerecords.h"
#include "receiverevent.h"
#include "receiverport.h"
#include "streammonitor.h"

#include <QObject>
#include <QString>

class GameLink;
class QTimer;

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

    // The fields of the last status datagram from the game.
    const game::GameStatus &lastGameStatus() const { return gameStatus; }

signals:
    // The status message as four strings, for the window until it takes the typed one.
    void statusMessage(QString source, QString key, QString value, QString detail);
    void finished();
    void daqInitialized();
    void acquiredPlateData(plateCalibratedData_t data);
    // The port did not open, or was lost (SerialError::Lost), with the system's reason; sent
    // right before the status message that reports it.
    void portFailed(SerialError error, QString reason);
    // What happened to the port or to acquisition.
    void statusUpdate(ReceiverEvent event);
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
    game::GameStatus gameStatus = game::InitialStatus;
    StreamMonitor monitor;

    bool stopping = false; // cleanExit() has begun the stop handshake
    bool ended = false; // finished() has been emitted
};
