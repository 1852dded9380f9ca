#pragma once

#include <QString>
#include <QtGlobal>

// Readings from /proc for the process under test and the machine.
namespace procstat {

struct CpuReading
{
    qint64 ticks = 0; // utime + stime of the whole process, clock ticks
    qint64 runtimeNs = 0; // sum of the threads' scheduler run time
    qint64 threadRuntimeNs = 0; // the named thread's scheduler run time
    qint64 threadTimeslices = 0; // how often the named thread was run (one per wake-up)
    bool ok = false;
};

CpuReading readCpu(qint64 pid, const QString &threadName);
// Thread id of the process's thread with that name, or -1.
qint64 threadId(qint64 pid, const QString &threadName);
qint64 peakResidentKb(qint64 pid); // VmHWM
long ticksPerSecond();

// Percent of one core between two readings taken wallNs apart.
double percentFromTicks(const CpuReading &a, const CpuReading &b, qint64 wallNs);
double percentFromRuntime(qint64 a, qint64 b, qint64 wallNs);

QString loadAverage();
QString cpuModel();
QString kernelRelease();
int processors();

} // namespace procstat
