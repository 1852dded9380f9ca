// Received bytes through the port object. On Windows it reads with overlapped I/O into its own
// buffer while the thread's event loop runs, without a wake-up per burst to avoid, and reports
// an unplugged device as ResourceError through errorOccurred.
#include "receiverlink.h"

void ReceiverLink::takeOverReading() { }

qint64 ReceiverLink::readDevice(char *out, qint64 maxBytes)
{
    if (!serialPort->isOpen())
        return 0;
    return qMax<qint64>(serialPort->read(out, maxBytes), 0);
}

qint64 ReceiverLink::pendingInput()
{
    // Outside the event loop the port's buffer only learns of new bytes when asked to look.
    if (serialPort->isOpen())
        serialPort->waitForReadyRead(0);
    return serialPort->isOpen() ? serialPort->bytesAvailable() : 0;
}

bool ReceiverLink::waitForInput(int ms)
{
    if (!serialPort->isOpen())
        return false;
    return serialPort->bytesAvailable() > 0 || serialPort->waitForReadyRead(ms);
}

bool ReceiverLink::requestLowLatency()
{
    return false;
}
