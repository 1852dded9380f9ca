/*
 * Reads single values from /proc, sysconf and uname and turns pairs of them into percentages of
 * one core. No state is kept: a caller takes two readings, measures the wall time between them and
 * passes these to a percentFrom function. A file that cannot be opened reads as empty text, which
 * the callers turn into -1, "unknown" or a reading whose ok stays false.
 */
#include "procstat.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QThread>

#include <sys/utsname.h>
#include <unistd.h>

namespace procstat {
namespace {

    QByteArray readAll(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll();
    }

    // Fields after the command name, which may hold blanks and parentheses.
    QList<QByteArray> statFields(const QString &path)
    {
        const QByteArray text = readAll(path);
        // The last parenthesis ends the name even if the name holds one: "7 (a) b) S 1" is cut
        // after "b)".
        const int close = text.lastIndexOf(')');
        if (close < 0)
            return {};
        // Skips the parenthesis and the blank, so index 0 is field 3 of stat(5), the state.
        return text.mid(close + 2).trimmed().split(' ');
    }

} // namespace

// The kernel keeps at most 15 bytes of a thread's name, so a longer threadName finds nothing.
qint64 threadId(qint64 pid, const QString &threadName)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList entries = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &tid : entries) {
        const QByteArray comm = readAll(tasks.filePath(tid + QStringLiteral("/comm"))).trimmed();
        if (QString::fromLocal8Bit(comm) == threadName)
            return tid.toLongLong();
    }
    return -1;
}

CpuReading readCpu(qint64 pid, const QString &threadName)
{
    CpuReading r;
    const QList<QByteArray> fields = statFields(QStringLiteral("/proc/%1/stat").arg(pid));
    // Index is field number minus 3, so fields 14 and 15 sit at 11 and 12 and need 13 entries.
    if (fields.size() < 13)
        return r;
    // Fields 14 and 15 of stat(5), counted from 1 including pid and comm.
    r.ticks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList entries = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &tid : entries) {
        const QList<QByteArray> sched
            = readAll(tasks.filePath(tid + QStringLiteral("/schedstat"))).trimmed().split(' ');
        // A thread may end between the listing and this read; its empty text splits into one entry
        // and is skipped.
        if (sched.size() < 3)
            continue;
        r.runtimeNs += sched.at(0).toLongLong();
        const QByteArray comm = readAll(tasks.filePath(tid + QStringLiteral("/comm"))).trimmed();
        if (QString::fromLocal8Bit(comm) == threadName) {
            r.threadRuntimeNs = sched.at(0).toLongLong();
            r.threadTimeslices = sched.at(2).toLongLong();
        }
    }
    // Set even if no thread had the name; the two thread figures then stay 0.
    r.ok = true;
    return r;
}

qint64 peakResidentKb(qint64 pid)
{
    const QList<QByteArray> lines = readAll(QStringLiteral("/proc/%1/status").arg(pid)).split('\n');
    for (const QByteArray &line : lines) {
        // "VmHWM:" is six characters long; "VmHWM:  5120 kB" gives 5120.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

long ticksPerSecond()
{
    return ::sysconf(_SC_CLK_TCK);
}

double percentFromTicks(const CpuReading &a, const CpuReading &b, qint64 wallNs)
{
    if (wallNs <= 0)
        return 0.0;
    // With 100 ticks a second, 10 ticks over 5 s are 0.1 s of CPU, or 2 %.
    return 100.0 * double(b.ticks - a.ticks) / double(ticksPerSecond()) / (double(wallNs) / 1e9);
}

double percentFromRuntime(qint64 a, qint64 b, qint64 wallNs)
{
    if (wallNs <= 0)
        return 0.0;
    // Both are nanoseconds: 50 ms of run time in 5 s gives 1 %.
    return 100.0 * double(b - a) / double(wallNs);
}

QString loadAverage()
{
    const QList<QByteArray> parts = readAll(QStringLiteral("/proc/loadavg")).split(' ');
    if (parts.size() < 3)
        return QStringLiteral("unknown");
    return QStringLiteral("%1 %2 %3")
        .arg(QString::fromLatin1(parts.at(0)), QString::fromLatin1(parts.at(1)),
            QString::fromLatin1(parts.at(2)));
}

QString cpuModel()
{
    const QList<QByteArray> lines = readAll(QStringLiteral("/proc/cpuinfo")).split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("model name")) {
            const int colon = line.indexOf(':');
            return QString::fromLatin1(line.mid(colon + 1).trimmed());
        }
    }
    return QStringLiteral("unknown");
}

QString kernelRelease()
{
    utsname name {};
    if (::uname(&name) != 0)
        return QStringLiteral("unknown");
    return QString::fromLatin1(name.sysname) + QLatin1Char(' ') + QString::fromLatin1(name.release)
        + QLatin1Char(' ') + QString::fromLatin1(name.machine);
}

int processors()
{
    return QThread::idealThreadCount();
}

} // namespace procstat
