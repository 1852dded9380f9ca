/*
 * Tests a UDP port by briefly binding it, and decides from a holder's folder, program and first
 * arguments whether it is the game. Neither function keeps state between calls, and isGame only
 * compares strings, so it asks the system nothing about the process.
 */
#include "gameport.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QUdpSocket>

namespace gameport {

namespace {

#ifdef Q_OS_WIN
    constexpr Qt::CaseSensitivity FileNameCase = Qt::CaseInsensitive;
#else
    constexpr Qt::CaseSensitivity FileNameCase = Qt::CaseSensitive;
#endif

} // namespace

bool isFree(quint16 port)
{
    // The socket closes when it goes out of scope, which releases the port; a bind that fails for
    // another reason also gives false.
    QUdpSocket probe;
    // Sharing would let the bind succeed beside a holder that shares too.
    return probe.bind(QHostAddress::LocalHost, port, QAbstractSocket::DontShareAddress);
}

bool isGame(const Holder &holder, const gamelocator::GameSearch &search)
{
    if (!holder.workingFolder.isEmpty() && !search.found.isEmpty()
        && QDir::cleanPath(QDir::fromNativeSeparators(holder.workingFolder))
                .compare(QFileInfo(QDir::cleanPath(search.found)).path(), FileNameCase)
            == 0)
        return true;
    QStringList candidates { holder.program };
    // A script names the interpreter as the program; the script comes next.
    candidates += holder.arguments.mid(0, 2);
    for (const QString &candidate : qAsConst(candidates)) {
        if (candidate.isEmpty())
            continue;
        const QString path = QDir::cleanPath(QDir::fromNativeSeparators(candidate));
        if (!search.found.isEmpty()
            && path.compare(QDir::cleanPath(search.found), FileNameCase) == 0)
            return true;
        // Only the last suffix is dropped: /opt/a/VeltraS.x86_64 gives VeltraS, while
        // VeltraS.1.exe gives VeltraS.1.
        if (QFileInfo(path).completeBaseName().compare(search.program, FileNameCase) == 0)
            return true;
    }
    return false;
}

} // namespace gameport
