#pragma once

#include "receiverdevice.h"
#include "receiverevent.h"
#include "receiverprotocol.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

// The receiver's port as the acquisition worker holds it: the device (made by the factory at
// the first open, the one place a device is made), its opening by name with a repeated failure
// logged once, and the loss of an open device, found on a read, a write or the name check and
// handed to the owner once, while the device is still open so that the owner closes it.
// Every read is placed in one stream whose position counts from the open.
class ReceiverPort
{
public:
    using LossHandler = std::function<void(const QString &reason)>;

    ReceiverPort(ReceiverDeviceFactory makeDevice, LossHandler lost);

    // PortOpened, or OpenFailed with the system's kind and reason.
    ReceiverEvent open(const QString &portName);
    // True when an open port was closed.
    bool close();
    bool isOpen() const;

    // One read into buffer, without waiting: none when the port is closed or was lost.
    receiver::ReadView read(char *buffer, int maxBytes);
    void write(char command);
    void clear();
    // A port whose name leads to another device now counts as lost.
    void checkName();

private:
    void lose(const QString &reason);

    ReceiverDeviceFactory makeDevice;
    LossHandler lost;
    std::unique_ptr<ReceiverDevice> device;
    QString portName;
    // The reason the last open failed, if it did: logged once while the receiver is away.
    QString openFailure;
    qint64 streamPosition = 0;
};
