#pragma once

#include "portdiscovery.h"
#include "recoveryschedule.h"
#include "serialerror.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

class QFileSystemWatcher;
class QTimer;

// Finds the receiver among the serial ports, and while it is away looks for it again (a
// look timer and the device folders' changes, on the recovery schedule), reporting each
// look's answer. Lives in the main thread, where listing the ports cannot stall acquisition.
class ReceiverWatch : public QObject
{
    Q_OBJECT
public:
    // With looking off, a receiver lost during the run is never looked for again. fixedPort:
    // the list holds at most the one port named on the command line, whose name cannot
    // change, so that while its device is gone it is tried without listing.
    ReceiverWatch(PortLister ports, bool looking, bool fixedPort, QObject *parent = nullptr);

    // Lists the ports once; true when the receiver is among them, which port() then gives.
    bool list();
    // The receiver among the last listing, without listing again.
    bool choose();
    const QList<PortDescription> &ports() const { return portList; }
    const PortDescription &port() const { return receiverPort; }
    bool uartReceiver() const { return uart; }

    // The receiver is gone: look for it until stopLooking().
    void startLooking();
    // The worker holds the port again, or the run ends.
    void stopLooking();

    // Logs why the receiver's port cannot be used, once for each new reason; an empty one
    // means it can be used again.
    void noteBlocked(const QString &reason);
    // The worker could not open the port handed over: logged as noteBlocked() does, and a
    // port with no device behind its name is tried again soon.
    void noteOpenFailure(SerialError error, const QString &reason);

signals:
    // A look listed the receiver on this port (busy or free).
    void found(PortDescription port, bool uartReceiver);
    // A look did not list the receiver.
    void lost();
    // The receiver is listed and free: the worker may open it.
    void handOver(QString portName);

private:
    void watchDeviceFolders();
    void look();

    PortLister listPorts;
    QList<PortDescription> portList;
    PortDescription receiverPort;
    bool uart = false;
    bool lookingOn;
    bool fixedPort;
    QTimer *lookTimer = nullptr;
    QFileSystemWatcher *deviceWatcher = nullptr;
    bool lookPending = false;
    QElapsedTimer clock;
    RecoverySchedule schedule;
    QString blockedReason;
};
