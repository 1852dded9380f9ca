#pragma once

#include "portdiscovery.h"

#include <QList>
#include <QString>

class QCommandLineParser;

namespace commandline {

// Adds the bridge's options (and --help, --version) to the parser.
void addOptions(QCommandLineParser &parser);

// True when the arguments ask for something answered without a window.
bool wantsConsoleOnly(int argc, char **argv);

// The text of --list-ports: every port with its ids, busy state and which one is chosen.
QString describePorts(const QList<PortDescription> &ports);

} // namespace commandline
