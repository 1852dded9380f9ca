#pragma once

#include "gameproblem.h"

#include <QString>
#include <QStringList>

namespace gamelocator {

// Where the game was looked for and what the process is started with.
struct GameSearch
{
    QString program; // the name looked for
    QStringList folders; // the folders looked in, in order
    QString found; // the executable found in one of them; empty when none
    QString start; // what the process is started with: found, or what fails the same way
};

// Where the game program is started from: the bridge's own directory first, then the
// absolute entries of PATH, never the current directory; on Windows the program file is
// programName with an executable suffix (VeltraS.exe). When neither has it, the bare name
// is started, so that the start fails the ordinary way; only where that bare name could
// resolve inside the current directory (through a relative PATH entry such as ".", and on
// Windows always), the would-be path beside the bridge is started instead, which fails the
// same way.
GameSearch searchGame(const QString &programName, const QString &bridgeDirectory);

// searchGame(...).start.
QString locateGame(const QString &programName, const QString &bridgeDirectory);

// Why a start of what the search gave failed, from what the folders hold now: a folder or a
// file that may not be run where the game was expected, nothing at all, or, for a program
// that is there and executable, the system's reason (reason as the process start gave it).
GameProblem describeStartFailure(const GameSearch &search, const QString &reason);

} // namespace gamelocator
