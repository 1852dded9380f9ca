#include "gamelocator.h"

#include <QStandardPaths>

namespace gamelocator {

QString locateGame(const QString &programName, const QString &bridgeDirectory)
{
    if (!bridgeDirectory.isEmpty()) {
        const QString beside = QStandardPaths::findExecutable(programName, { bridgeDirectory });
        if (!beside.isEmpty())
            return beside;
    }
    const QString onPath = QStandardPaths::findExecutable(programName);
    return onPath.isEmpty() ? programName : onPath;
}

} // namespace gamelocator
