#pragma once

#include "portdiscovery.h"

#include <QString>

namespace listedreceiver {

// A receiver as the system lists it: the UART receiver's USB ids on the port name, found at
// location (the port name itself when none is given).
inline PortDescription at(const QString &name, const QString &location = QString())
{
    PortDescription port;
    port.portName = name;
    port.systemLocation = location.isEmpty() ? name : location;
    port.hasVendorIdentifier = port.hasProductIdentifier = true;
    port.vendorIdentifier = portdiscovery::ReceiverVendorId;
    port.productIdentifier = portdiscovery::UartProductId;
    return port;
}

} // namespace listedreceiver
