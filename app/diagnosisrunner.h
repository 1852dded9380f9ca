#pragma once

#include "portdiscovery.h"
#include "receiverdevice.h"

#include <QList>
#include <QString>

class QTextStream;

// --diagnose run once: gathers the facts (ports, access, the receiver's stream, the UDP
// ports, the game, the log file), writes the report to out and returns its exit code. Needs a
// QCoreApplication, no display and no game.
namespace diagnosisrunner {

int run(const QString &namedPort, const QString &logPath, QTextStream &out);
// The same with the receiver's port and device given in place of the system's: the built-in
// simulated receiver or a replay, for a machine without a receiver. No access or latency
// timer is checked for them.
int run(const QList<PortDescription> &ports, const ReceiverDeviceFactory &makeDevice,
    const QString &logPath, QTextStream &out);

} // namespace diagnosisrunner
