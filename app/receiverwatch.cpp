/*
 * Looks for the receiver's port on a timer and after changes in the device folders, and reports by
 * signals whether it is there and when to try opening it. A schedule, fed with times from one
 * clock, decides whether a tick lists the ports, hands the port over or does nothing. Open
 * failures are reported back through noteOpenFailure(), which informs the schedule and shares the
 * log's memory of the last reason with the looks.
 */
#include "receiverwatch.h"

#include "applogging.h"
#include "receivererror.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

namespace {

// Where the system puts device nodes, where it has such folders: a change there is likely a
// receiver coming back.
const QStringList DeviceFolders { QStringLiteral("/dev"), QStringLiteral("/dev/serial/by-id") };

QString serialErrorName(SerialError error)
{
    switch (error) {
    case SerialError::None:
        return QStringLiteral("no error");
    case SerialError::NotFound:
        return QStringLiteral("not found");
    case SerialError::InUse:
        return QStringLiteral("in use");
    case SerialError::Permission:
        return QStringLiteral("no permission");
    case SerialError::Lost:
        return QStringLiteral("lost");
    case SerialError::Other:
        break;
    }
    return QStringLiteral("failed");
}

} // namespace

ReceiverWatch::ReceiverWatch(PortLister ports, bool looking, bool fixedPort, QObject *parent)
    : QObject(parent)
    , listPorts(std::move(ports))
    , lookingOn(looking)
    , fixedPort(fixedPort)
{
    clock.start();
    lookTimer = new QTimer(this);
    lookTimer->setInterval(int(RecoverySchedule::LookIntervalMs));
    connect(lookTimer, &QTimer::timeout, this, &ReceiverWatch::look);
}

bool ReceiverWatch::list()
{
    portList = listPorts ? listPorts() : QList<PortDescription>();
    return choose();
}

// When nothing is chosen, receiverPort and uart keep their last values, so later log lines and
// handovers still have a port name.
bool ReceiverWatch::choose()
{
    const portdiscovery::Choice choice = portdiscovery::chooseReceiver(portList);
    if (choice.index < 0)
        return false;
    receiverPort = portList.at(choice.index);
    uart = choice.uartReceiver;
    return true;
}

void ReceiverWatch::startLooking()
{
    // Returning while the timer runs also keeps a single watcher, as watchDeviceFolders() makes a
    // new one on each call.
    if (!lookingOn || lookTimer->isActive())
        return;
    schedule.started();
    watchDeviceFolders();
    lookTimer->start();
}

void ReceiverWatch::stopLooking()
{
    lookTimer->stop();
    // Deletion waits for the event loop, so that stopping is possible while the watcher is still
    // delivering a signal.
    if (deviceWatcher)
        deviceWatcher->deleteLater();
    deviceWatcher = nullptr;
}

void ReceiverWatch::watchDeviceFolders()
{
    QStringList folders;
    for (const QString &folder : DeviceFolders) {
        if (QFileInfo(folder).isDir())
            folders << folder;
    }
    // Without such folders the timer alone drives the looks.
    if (folders.isEmpty())
        return;
    deviceWatcher = new QFileSystemWatcher(folders, this);
    connect(deviceWatcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        // The schedule hears of every change, even when a look is already pending.
        schedule.devicesChanged(clock.elapsed());
        // One look for a burst of changes.
        if (lookPending)
            return;
        lookPending = true;
        QTimer::singleShot(0, this, [this] {
            lookPending = false;
            // Looking may have been stopped between the change and this call.
            if (lookTimer->isActive())
                look();
        });
    });
}

void ReceiverWatch::look()
{
    if (!schedule.listingDue(clock.elapsed())) {
        const qint64 now = clock.elapsed();
        // A fixed port can be tried without a listing, under the name last chosen.
        if (fixedPort && schedule.pollDue(now)) {
            schedule.handedOver(now);
            emit handOver(receiverPort.portName);
        }
        return;
    }
    const qint64 listingStarted = clock.elapsed();
    const bool listed = list();
    const qint64 now = clock.elapsed();
    // The schedule gets the start and the cost of the listing: one that runs from 5000 to 5040 ms
    // is passed as 5000 and 40.
    schedule.listed(listingStarted, now - listingStarted);
    if (!listed) {
        schedule.deviceGone(false);
        // Forgets the last reason, so that the same trouble is logged again once the receiver is
        // back.
        noteBlocked(QString());
        emit lost();
        return;
    }
    if (receiverPort.busy)
        noteBlocked(QStringLiteral("held by another program")
            + receivererror::holderText(receiverPort.holderPid, receiverPort.holderProgram));
    // found goes out before handOver, so directly connected receivers know the port before they
    // are asked to open it. A busy port is reported but not handed over here.
    emit found(receiverPort, uart);
    if (!receiverPort.busy && schedule.handoverDue(now)) {
        schedule.handedOver(now);
        emit handOver(receiverPort.portName);
    }
}

void ReceiverWatch::noteBlocked(const QString &reason)
{
    // Retries that fail for the same reason log one line; a free port in a listing does not reset
    // this.
    if (reason == blockedReason)
        return;
    blockedReason = reason;
    if (!reason.isEmpty())
        qCWarning(lcApp).noquote() << "receiver port" << receiverPort.portName << reason;
}

void ReceiverWatch::noteOpenFailure(SerialError error, const QString &reason)
{
    // Just NotFound marks the device as gone; any other error clears the mark.
    schedule.deviceGone(error == SerialError::NotFound);
    noteBlocked(serialErrorName(error) + QStringLiteral(": ") + reason);
}
