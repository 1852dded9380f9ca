#pragma once

#include "acquisitioncycle.h"
#include "platerecords.h"
#include "receiverevent.h"
#include "receiverprotocol.h"
#include "serialdevice.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <memory>

class GameLink;
class QTimer;

// The acquisition worker: it wires the acquisition cycle (acquisitioncycle.h) to the
// receiver's serial device, the game link and the timers, and turns what the cycle says into
// commands to the receiver and status messages. Nothing it does waits: the exchanges with the
// receiver run as steps of the 5 ms cycle.
// It is created without a parent, moved to its own thread and set up there by
// initializeVariables(), which creates the device, the game link and the timers; every member
// is touched only from that thread afterwards.
class BDAQ : public QObject
{
    Q_OBJECT
public:
    explicit BDAQ(QString portName, QObject *parent = nullptr);
    // With the game's ports given (the state datagrams' and the status datagrams'), in place
    // of 65420 and 65422.
    BDAQ(QString portName, quint16 gamePort, quint16 statusPort, QObject *parent = nullptr);
    ~BDAQ() override;

    // The fields of the last status datagram from the game.
    const receiver::GameStatus &lastGameStatus() const { return gameStatus; }

signals:
    // The status message as four strings, for the window until it takes the typed one.
    void statusMessage(QString source, QString key, QString value, QString detail);
    void sendFloat(float value);
    void finished();
    void daqInitialized();
    void acquiredPlateData(plateCalibratedData_t data);
    // The port did not open, or was lost (SerialError::Lost), with the system's reason; sent
    // right before the status message that reports it.
    void portFailed(SerialError error, QString reason);
    // What happened to the port or to acquisition, typed.
    void statusUpdate(ReceiverEvent event);

public slots:
    void openCOMPort();
    void closeCOMPort();
    void startAcquisition();
    void startRawAcquisition();
    void stopAcquisition();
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
    void decodeStatusDatagram(const QByteArray &datagram);

    // The detail is "null" unless one is given (a failed open's reason).
    void report(const QString &key, const QString &value, const QString &detail = QString());
    void openGameLink();
    // One read of what has arrived; a lost device is reported. 0 when the port is closed.
    int readReceiver(char *bytes, int maxBytes);
    // Carries out what a cycle or the stop handshake tells the receiver.
    void tellReceiver(const ReceiverExchange::Step &step);
    void writeCommand(char command);
    void reportCycle(const AcquisitionCycle::Output &out);
    void receiverLost(const QString &reason);
    void endStop();
    qint64 nowMs() const { return runClock.elapsed(); }

    std::unique_ptr<SerialDevice> serialPort;
    QTimer *workTimer = nullptr;
    int workIntervalMs = 5;
    QString portName;
    QTimer *errorTimer = nullptr;
    int errorIntervalMs = 1000;
    // The frame's road: frame buffer, frame, records, activity windows, serial number.
    std::unique_ptr<AcquisitionCycle> cycle;
    GameLink *gameLink = nullptr;
    quint16 gamePort = 65420;
    receiver::GameStatus gameStatus { 6.0f, 0.0f, 0.0f, 0.0f, 0.0f, 3.0f };
    quint16 statusPort = 65422;
    int mode = 0;
    int previousMode = 0;

    bool stopping = false; // cleanExit() has begun the stop handshake
    bool ended = false; // finished() has been emitted
    // The reason the last open failed, if it did: logged once while the receiver is away.
    QString openFailure;
    QString lostReason;
    // The clock of the exchanges, the retry schedule and the data-flow watch, started at
    // construction.
    QElapsedTimer runClock;
    // Status datagrams taken per wake-up; a wake-up after a full batch takes none, and the
    // next cycle goes on, so that a flood on the status port cannot keep this thread busy.
    static constexpr int StatusDatagramsPerBatch = 16;
    bool statusBatchSpent = false;
};
