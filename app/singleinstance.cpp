#include "singleinstance.h"

#include <QDir>

QString SingleInstance::location() const
{
    return lockLocation;
}

qint64 SingleInstance::holderPid() const
{
    return otherPid;
}

QString SingleInstance::errorString() const
{
    return error;
}

QString SingleInstance::lockFolder(const QString &runtimeDirectory, bool runtimeDirectoryUsable,
    const QString &tempDirectory, uint userId)
{
    if (runtimeDirectoryUsable && QDir::isAbsolutePath(runtimeDirectory))
        return QDir::cleanPath(runtimeDirectory);
    // Named after the user, so that every bridge of this user meets the same file, whatever
    // its environment says; made by the first of them for its own user only.
    return QDir::cleanPath(tempDirectory) + QStringLiteral("/veltra-") + QString::number(userId);
}
