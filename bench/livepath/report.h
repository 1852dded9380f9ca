#pragma once

#include "livestats.h"
#include "probes.h"

#include <QMap>
#include <QString>

struct CycleCounts
{
    int cycles = 0;
    bool allocationsOk = false;
    QMap<QString, double> allocationsPerCycle; // phase -> allocations per cycle
    bool instructionsOk = false;
    QMap<QString, double> instructionsPerCycle; // phase -> instructions per cycle
    QString note;
};

// The live bridge's acquisition thread and the bare loop, counted from outside.
struct LiveCounts
{
    double seconds = 0.0;
    probes::SyscallCount bridgeSyscalls;
    qint64 bridgeSyscallCycles = 0; // datagrams sent while strace was attached
    probes::SyscallCount floorSyscalls;
    qint64 floorSyscallCycles = 0;
    double bridgeInstructions = -1.0; // acquisition thread, user space
    qint64 instructionCycles = 0;
    QString instructionsError;
};

struct BridgeScenario
{
    QString label;
    double rateHz = 0.0;
    bool ok = false;
    QString error;
    QString policy;
    BridgeFigures figures;
    // The bare loop beside it over the same window, when it ran: percent of one core.
    double floorPercentRuntime = -1.0;
    double floorDatagramsPerSecond = 0.0;
    std::vector<double> ratios; // whole bridge against the bare loop, per 5 s of the window
    double statusDatagramsPerSecond = 0.0; // the flood of the status port, when there was one
    // With --record: the file's size once the bridge has ended, and how long the bridge ran.
    qint64 recordingBytes = -1;
    double runSeconds = 0.0;
};

struct ReportData
{
    QString date;
    QString cpuModel;
    QString kernel;
    QString qtVersion;
    int processors = 0;
    QString loadStart;
    QString loadEnd;
    bool rigRealtime = false;
    int busyLoops = 0;
    BridgeScenario idle1000, idle2194, loadedRealtime, loadedPlain;
    BridgeScenario beside; // 1000 frames/s with the bare loop on a stream of its own
    BridgeScenario statusFlood; // 1000 frames/s while the game floods the status port
    int statusFloodPerSecond = 0;
    BridgeScenario besideRecording; // the same with the session recorded (--record)
    RelayRunResult socat1000, socat2194;
    RelayRunResult floor1000; // the cycle's system work alone
    CycleCounts cycle;
    LiveCounts live;
};

QString renderMarkdown(const ReportData &data);
// The latency histogram of the two idle runs, drawn with QPainter.
bool drawLatencyHistogram(const ReportData &data, const QString &path);
