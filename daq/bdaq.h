#pragma once

#include "dataflowwatch.h"
#include "platerecords.h"
#include "receiverprotocol.h"
#include "serialdevice.h"
#include "serialqueryschedule.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <memory>

class GameLink;
class QTimer;
class ReceiverLink;

// The acquisition worker: the 5 ms cycle (read, decode, activity windows, convert, send) and
// the acquisition modes, driving the receiver link and the game link.
// It is created without a parent, moved to its own thread and set up there by
// initializeVariables(), which creates both links; every member is touched only from that
// thread afterwards.
class BDAQ : public QObject
{
    Q_OBJECT
public:
    explicit BDAQ(QString portName, QObject *parent = nullptr);
    ~BDAQ() override;

signals:
    void statusUpdate(QString source, QString key, QString value, QString detail);
    void portFailed(SerialError error, QString reason);
    void sendFloat(float value);
    void finished();
    void daqInitialized();
    void acquiredPlateData(plateCalibratedData_t data);

public slots:
    void openCOMPort();
    void closeCOMPort();
    void startAcquisition();
    void startRawAcquisition();
    void stopAcquisition();
    void doWork();
    void doWork_err();
    void initializeVariables();
    void cleanExit();
    void receiveUnityStatus();
    // Opens the receiver's port again after it was lost, as at start-up: port set-up, 'S',
    // and the serial number asked again. Nothing when the port is open or the worker stops.
    void reconnectReceiver(QString portName);

private:
    friend class tst_BDAQ;
    friend class tst_Acquisition;
    friend class BenchCycle;

    void switchMode();
    void querySerialNumber();
    void stopAndDrain();
    bool isValidFrame(const char *bytes);
    void readLatestFrame();
    void decodeFrame();
    bool isWindowActive(const receiver::ActivityWindow &window);
    void updateCalibratedData();
    void sendStateDatagram();
    void decodeStatusDatagram(const QByteArray &datagram);

    // The detail is "null" unless one is given (a failed open's reason).
    void report(const QString &key, const QString &value, const QString &detail = QString());
    void watchDataFlow();
    void openGameLink();
    void receiverLost();

    ReceiverLink *receiverLink = nullptr;
    QTimer *workTimer = nullptr;
    int workIntervalMs = 5;
    QString portName;
    QTimer *errorTimer = nullptr;
    int errorIntervalMs = 1000;
    receiver::Frame frame {};
    std::unique_ptr<receiver::RollingBuffer> frameBuffer;
    plateRawData_t rawData;
    plateCalibratedData_t calibratedData;
    GameLink *gameLink = nullptr;
    quint16 gamePort = 65420;
    receiver::GameStatus gameStatus { 6.0f, 0.0f, 0.0f, 0.0f, 0.0f, 3.0f };
    quint16 statusPort = 65422;
    receiver::ActivityWindow windowB;
    receiver::ActivityWindow windowA;
    int mode = 0;
    int previousMode = 0;
    qint32 serialNumber = 0;
    bool serialNumberKnown = false;
    int serialNumberAttempts = 30;

    // A frame has been taken from the port since it was opened: the serial number is asked
    // only of a receiver that streams, also when a frame from before a reconnect is kept.
    bool frameSinceOpen = false;
    bool stopping = false;
    // The clock of the retry schedule and of the data-flow watch, started at set-up.
    QElapsedTimer runClock;
    SerialQuerySchedule serialQuerySchedule;
    DataFlowWatch dataFlowWatch;
    bool frameAccepted = false; // in this cycle's read
    // Status datagrams taken per wake-up; a wake-up after a full batch takes none, and the
    // next cycle goes on, so that a flood on the status port cannot keep this thread busy.
    static constexpr int StatusDatagramsPerBatch = 16;
    bool statusBatchSpent = false;
};
