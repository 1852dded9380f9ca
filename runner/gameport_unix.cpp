#include "gameport.h"

#include <QDir>
#include <QFile>

#include <climits>
#include <unistd.h>

namespace gameport {

namespace {

    // The inode of the socket bound to the UDP port, on any address, from the kernel's
    // tables (Linux); empty where there are none.
    QByteArray socketInode(quint16 port)
    {
        const QByteArray portHex = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
        for (const char *table : { "/proc/net/udp", "/proc/net/udp6" }) {
            QFile file(QString::fromLatin1(table));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            file.readLine(); // the header
            while (!file.atEnd()) {
                // "sl local_address rem_address st ... uid timeout inode ..."
                const QList<QByteArray> fields = file.readLine().simplified().split(' ');
                if (fields.size() < 10)
                    continue;
                const QByteArray local = fields.at(1);
                if (local.mid(local.lastIndexOf(':') + 1) == portHex && fields.at(9) != "0")
                    return fields.at(9);
            }
        }
        return QByteArray();
    }

    // What a link in /proc says as it is: a socket's is no path.
    QByteArray linkText(const QString &path)
    {
        char buffer[PATH_MAX];
        const ssize_t length
            = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
        return length > 0 ? QByteArray(buffer, int(length)) : QByteArray();
    }

} // namespace

Holder holderOf(quint16 port)
{
    Holder holder;
    const QByteArray inode = socketInode(port);
    if (inode.isEmpty())
        return holder;
    const QByteArray target = "socket:[" + inode + ']';
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        // Another user's descriptors cannot be read: that holder stays unknown.
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(entry));
        const QStringList descriptors = fds.entryList(QDir::Files | QDir::System);
        for (const QString &descriptor : descriptors) {
            if (linkText(fds.filePath(descriptor)) != target)
                continue;
            holder.pid = pid;
            holder.program = QFile::decodeName(linkText(QStringLiteral("/proc/%1/exe").arg(entry)));
            holder.workingFolder
                = QFile::decodeName(linkText(QStringLiteral("/proc/%1/cwd").arg(entry)));
            QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(entry));
            if (commandLine.open(QIODevice::ReadOnly)) {
                for (const QByteArray &argument : commandLine.readAll().split('\0')) {
                    if (!argument.isEmpty())
                        holder.arguments.append(QFile::decodeName(argument));
                }
            }
            return holder;
        }
    }
    return holder;
}

} // namespace gameport
