#pragma once

#include <QString>

namespace gamelocator {

// Where the game program is started from: the bridge's own directory first, then the
// absolute entries of PATH, never the current directory; on Windows the program file is
// programName with an executable suffix (VeltraS.exe). When neither has it, the bare name
// comes back, so that the start fails the ordinary way; only where that bare name could
// resolve inside the current directory (through a relative PATH entry such as ".", and on
// Windows always), the would-be path beside the bridge comes back instead, which fails the
// same way.
QString locateGame(const QString &programName, const QString &bridgeDirectory);

} // namespace gamelocator
