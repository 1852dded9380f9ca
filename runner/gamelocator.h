#pragma once

#include <QString>

namespace gamelocator {

// Where the game program is started from: the bridge's own directory first, then the
// absolute entries of PATH, never the current directory. When neither has it, the bare name
// comes back, so that the start fails the ordinary way; only if a relative PATH entry (such
// as ".") would let that bare name resolve inside the current directory, the would-be path
// beside the bridge comes back instead, which fails the same way.
QString locateGame(const QString &programName, const QString &bridgeDirectory);

} // namespace gamelocator
