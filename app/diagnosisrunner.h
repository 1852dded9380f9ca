#pragma once

#include <QString>

class QTextStream;

// --diagnose run once: gathers the facts (ports, access, the receiver's stream, the UDP
// ports, the game, the log file), writes the report to out and returns its exit code. Needs a
// QCoreApplication, no display and no game.
namespace diagnosisrunner {

int run(const QString &namedPort, const QString &logPath, QTextStream &out);

} // namespace diagnosisrunner
