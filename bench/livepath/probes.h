#pragma once

#include <QMap>
#include <QString>
#include <QtGlobal>

// What one thread costs per cycle, counted from outside while it runs: its system calls
// (strace attached to that thread alone) and its user-space instructions (callgrind, with
// the counters zeroed at the start of the window and dumped at its end).
namespace probes {

struct SyscallCount
{
    bool ok = false;
    QString error;
    QMap<QString, qint64> calls; // system call -> calls in the window
    qint64 total = 0;
    qint64 startNs = 0; // attached
    qint64 endNs = 0; // detached
};

// Attaches strace to the thread for the given time and returns its summary.
SyscallCount straceThread(qint64 tid, double seconds);

// The arguments that start a program under callgrind with instrumentation off and one
// output file per thread.
QStringList callgrindWrapper(const QString &valgrind, const QString &outDir);

struct InstructionWindow
{
    bool ok = false;
    QString error;
    qint64 startNs = 0; // counters zeroed
    qint64 endNs = 0; // counters dumped
};

// Turns instrumentation on in the process under callgrind, zeroes the counters, waits and
// dumps them.
InstructionWindow callgrindWindow(qint64 pid, double seconds);

// Instructions of the window's dump for the thread that ran `function` (a name callgrind
// writes, such as "BDAQ::doWork()"), or -1.
double dumpedInstructions(const QString &outDir, const QString &function);

} // namespace probes
