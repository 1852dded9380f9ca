/*
 * Holds one device by name and sorts its failures into two routes: a failed open returns as an
 * event, while a loss found by read(), write() or checkName() goes through lose() to the owner's
 * handler. None of these three closes the device, so the handler or its owner has to call close().
 * Stream positions restart at zero with a successful open.
 */
#include "receiverport.h"

#include "daqlogging.h"

namespace {

const QString NameLeadsElsewhere = QStringLiteral("its name leads to another device now");

} // namespace

ReceiverPort::ReceiverPort(ReceiverDeviceFactory makeDevice, LossHandler lost)
    : makeDevice(std::move(makeDevice))
    , lost(std::move(lost))
{ }

ReceiverEvent ReceiverPort::open(const QString &name)
{
    portName = name;
    // close() keeps the object, so a reopen reuses the same device.
    if (!device)
        device = makeDevice();
    if (device->open(portName)) {
        openFailure.clear();
        streamPosition = 0;
        qCDebug(lcDaq) << "opened" << portName;
        if (device->lowLatency())
            qCDebug(lcDaq) << "low-latency mode on";
        return ReceiverEvent::of(ReceiverEvent::Kind::PortOpened);
    }
    // Retried once a second while the receiver is away: say why once, not every time.
    const QString reason = device->errorString();
    // A successful open empties openFailure, so the same reason is logged again after a later
    // loss.
    if (reason != openFailure)
        qCWarning(lcDaq).noquote() << "cannot open" << portName << ":" << reason;
    openFailure = reason;
    return ReceiverEvent::failure(ReceiverEvent::Kind::OpenFailed, device->error(), reason);
}

bool ReceiverPort::close()
{
    if (!isOpen())
        return false;
    device->close();
    qCDebug(lcDaq) << "closed" << portName;
    return true;
}

bool ReceiverPort::isOpen() const
{
    return device && device->isOpen();
}

receiver::ReadView ReceiverPort::read(char *buffer, int maxBytes)
{
    receiver::ReadView view { buffer, 0, streamPosition };
    if (!isOpen())
        return view;
    const qint64 got = device->read(buffer, maxBytes);
    if (got >= 0) {
        view.count = int(got);
        // The view has already taken its from: a 42-byte read at position 100 reports 100, and the
        // next one starts at 142.
        streamPosition += got;
    } else if (device->error() == SerialError::Lost) {
        lose(device->errorString());
    }
    return view;
}

void ReceiverPort::write(char command)
{
    if (isOpen() && !device->write(&command, 1) && device->error() == SerialError::Lost)
        lose(device->errorString());
}

void ReceiverPort::clear()
{
    if (isOpen())
        device->clear();
}

void ReceiverPort::checkName()
{
    if (isOpen() && device->nameLeadsElsewhere())
        lose(NameLeadsElsewhere);
}

void ReceiverPort::lose(const QString &reason)
{
    qCWarning(lcDaq).noquote() << "receiver lost on" << portName << ":" << reason;
    lost(reason);
}
