#include "gamelocator.h"

#include <QDir>
#include <QStandardPaths>
#include <QStringList>

namespace gamelocator {

namespace {

#ifdef Q_OS_WIN
    // A bare name makes the process start search the current directory (CreateProcess does).
    constexpr bool BareNameSearchesCurrentDirectory = true;
#else
    constexpr bool BareNameSearchesCurrentDirectory = false;
#endif

    // PATH without its relative entries: QStandardPaths resolves those against the current
    // directory, which must never supply the game.
    QStringList absolutePathEntries()
    {
        QStringList entries;
        const QStringList all = QString::fromLocal8Bit(qgetenv("PATH"))
                                    .split(QDir::listSeparator(), Qt::SkipEmptyParts);
        for (const QString &entry : all) {
            if (QDir::isAbsolutePath(entry))
                entries.append(entry);
        }
        return entries;
    }

} // namespace

QString locateGame(const QString &programName, const QString &bridgeDirectory)
{
    const bool haveBridgeDirectory
        = !bridgeDirectory.isEmpty() && QDir::isAbsolutePath(bridgeDirectory);
    if (haveBridgeDirectory) {
        const QString beside = QStandardPaths::findExecutable(programName, { bridgeDirectory });
        if (!beside.isEmpty())
            return beside;
    }
    // An empty list would make findExecutable search the whole PATH after all.
    const QStringList path = absolutePathEntries();
    if (!path.isEmpty()) {
        const QString onPath = QStandardPaths::findExecutable(programName, path);
        if (!onPath.isEmpty())
            return onPath;
    }
    // QProcess looks a bare name up on the whole PATH, relative entries included.
    if (haveBridgeDirectory
        && (BareNameSearchesCurrentDirectory
            || !QStandardPaths::findExecutable(programName).isEmpty()))
        return QDir(bridgeDirectory).filePath(programName);
    return programName;
}

} // namespace gamelocator
