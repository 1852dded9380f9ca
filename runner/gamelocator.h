#pragma once

#include <QString>

namespace gamelocator {

// Where the game program is started from: the bridge's own directory first, then PATH,
// never the current directory. When neither has it, the bare name comes back, so that the
// start fails the ordinary way.
QString locateGame(const QString &programName, const QString &bridgeDirectory);

} // namespace gamelocator
