/*
 * Counts the system calls and instructions of a running program with strace and callgrind. Each
 * measurement attaches or switches on its tool, sleeps for the requested time and returns the
 * start and end on the monotonic clock, so that the caller can count the cycles in the same span.
 * For instructions the order is fixed: the program is started through callgrindWrapper,
 * callgrindWindow takes the dump while it runs, and dumpedInstructions then reads that dump from
 * the same directory.
 */
#include "probes.h"

#include "udprecorder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <csignal>

namespace probes {

namespace {

// Succeeds only if the tool ends by itself with code 0 within 30 s. Both output channels are
// merged so that the error text holds whatever the tool printed.
bool runTool(const QString &program, const QStringList &arguments, QString *error)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit
        || tool.exitCode() != 0) {
        *error = QStringLiteral("%1 %2: %3")
                     .arg(program, arguments.join(QLatin1Char(' ')),
                         QString::fromLocal8Bit(tool.readAll()).trimmed());
        return false;
    }
    return true;
}

} // namespace

SyscallCount straceThread(qint64 tid, double seconds)
{
    SyscallCount count;
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty()) {
        count.error = QStringLiteral("strace was not found");
        return count;
    }
    if (tid <= 0) {
        count.error = QStringLiteral("no thread to attach to");
        return count;
    }
    QProcess run;
    run.setProcessChannelMode(QProcess::SeparateChannels);
    // waitForReadyRead watches the current read channel only, and strace writes both its attach
    // message and its table to stderr.
    run.setReadChannel(QProcess::StandardError);
    // -p with a thread id attaches to that thread alone.
    run.start(strace, { QStringLiteral("-c"), QStringLiteral("-p"), QString::number(tid) });
    QByteArray err;
    // The message can arrive in pieces, so the text is collected until the word appears or strace
    // ends.
    while (!err.contains("attached")) {
        if (!run.waitForReadyRead(5000) && run.state() != QProcess::Running)
            break;
        err += run.readAllStandardError();
        if (run.state() != QProcess::Running)
            break;
    }
    if (!err.contains("attached")) {
        count.error = QStringLiteral("strace did not attach: %1")
                          .arg(QString::fromLocal8Bit(err + run.readAllStandardError()).trimmed());
        run.kill();
        run.waitForFinished(3000);
        return count;
    }
    // The clock starts only after strace has attached, so that the calls and the cycles cover the
    // same time.
    count.startNs = monotonicNs();
    QThread::usleep(quint64(seconds * 1e6));
    count.endNs = monotonicNs();
    ::kill(pid_t(run.processId()), SIGINT);
    // On the interrupt strace detaches and prints its table before it exits; the wait gives it
    // time to do so.
    run.waitForFinished(10000);
    err += run.readAllStandardError();

    // "% time  seconds  usecs/call  calls  [errors]  syscall", after a dashed line.
    const QList<QByteArray> lines = err.split('\n');
    bool table = false;
    for (const QByteArray &line : lines) {
        if (line.startsWith("------")) {
            table = true;
            continue;
        }
        if (!table)
            continue;
        // The errors column can be empty, so a row has five or six fields: the count is always the
        // fourth and the name the last. From "50.00 0.000100 1 100 read" it stores 100 under read.
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 5 || f.last() == "total")
            continue;
        bool ok = false;
        const qint64 calls = f.at(3).toLongLong(&ok);
        if (!ok)
            continue;
        count.calls.insert(QString::fromLatin1(f.last()), calls);
        count.total += calls;
    }
    count.ok = count.total > 0;
    if (!count.ok)
        count.error = QStringLiteral("strace counted nothing: %1")
                          .arg(QString::fromLocal8Bit(err.right(500)).trimmed());
    return count;
}

// Instrumentation stays off until callgrindWindow turns it on, which makes start-up faster. One
// dump per thread is what lets dumpedInstructions single out a thread.
QStringList callgrindWrapper(const QString &valgrind, const QString &outDir)
{
    return { valgrind, QStringLiteral("--tool=callgrind"), QStringLiteral("--instr-atstart=no"),
        QStringLiteral("--separate-threads=yes"),
        QStringLiteral("--callgrind-out-file=%1/cg.out").arg(outDir) };
}

InstructionWindow callgrindWindow(qint64 pid, double seconds)
{
    InstructionWindow window;
    const QString control = QStandardPaths::findExecutable(QStringLiteral("callgrind_control"));
    if (control.isEmpty()) {
        window.error = QStringLiteral("callgrind_control was not found");
        return window;
    }
    const QString target = QString::number(pid);
    if (!runTool(control, { QStringLiteral("-i"), QStringLiteral("on"), target }, &window.error))
        return window;
    // Code seen for the first time is instrumented as it runs: let that settle first.
    QThread::sleep(2);
    // Zeroing drops what was counted while the code settled, so the dump holds the measured time
    // alone.
    if (!runTool(control, { QStringLiteral("-z"), target }, &window.error))
        return window;
    window.startNs = monotonicNs();
    QThread::usleep(quint64(seconds * 1e6));
    if (!runTool(control, { QStringLiteral("-d"), target }, &window.error))
        return window;
    // The end is taken after the dump, since the program goes on counting until the dump is made.
    window.endNs = monotonicNs();
    window.ok = true;
    return window;
}

// Returns the total of the first thread whose dump mentions the function, which covers all that
// thread ran and not the function alone. It is -1 if none matches.
double dumpedInstructions(const QString &outDir, const QString &function)
{
    // Dump 1 of each thread: cg.out.1-NN.
    const QDir dir(outDir);
    const QStringList files
        = dir.entryList({ QStringLiteral("cg.out.1-*") }, QDir::Files, QDir::Name);
    for (const QString &name : files) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = file.readAll();
        if (!text.contains(function.toLatin1()))
            continue;
        // The multiline option lets the pattern match at the start of any line, as the total
        // stands deep inside the file.
        const QRegularExpression total(QStringLiteral("^(?:summary|totals):\\s*(\\d+)"),
            QRegularExpression::MultilineOption);
        const QRegularExpressionMatch m = total.match(QString::fromLatin1(text));
        if (m.hasMatch())
            return m.captured(1).toDouble();
    }
    return -1.0;
}

} // namespace probes
