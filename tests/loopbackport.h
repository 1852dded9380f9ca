#pragma once

#include <QHostAddress>
#include <QRandomGenerator>
#include <QUdpSocket>
#include <QtGlobal>

namespace loopbackport {

// Below the ports the systems hand out for a bind to port 0 (Linux from 32768, Windows from
// 49152): a port found free here cannot be taken by some socket's automatic bind, our own
// sockets' included, between the probe and the test's own bind.
constexpr int FirstPort = 20000;
constexpr int PortCount = 12000;

// A loopback UDP port that nothing holds at the moment, from a random place in the range so
// that tests running side by side rarely probe the same one. 0 when none is free.
inline quint16 unusedUdpPort()
{
    const int start = int(QRandomGenerator::global()->bounded(PortCount));
    for (int i = 0; i < PortCount; ++i) {
        const auto port = quint16(FirstPort + (start + i) % PortCount);
        QUdpSocket probe;
        if (probe.bind(QHostAddress(QHostAddress::LocalHost), port))
            return port;
    }
    return 0;
}

} // namespace loopbackport
