#pragma once

#include "procstat.h"
#include "udprecorder.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <vector>

struct FrameWrite
{
    qint64 counter = 0;
    qint64 writtenNs = 0;
};

struct BridgeRunConfig
{
    QString veltraPath;
    QString simPath;
    QString shimPath; // counting allocator to preload; empty for none
    QString workDir;
    double rateHz = 1000.0;
    double seconds = 60.0;
    bool realtime = true; // false: VELTRA_NO_REALTIME=1
    int busyLoops = 0; // processes spinning on the CPU during the window
    int statusFloodPerSecond = 0; // datagrams sent to the game's status port during the window
    bool rigRealtime = true; // simulator and recorder at SCHED_FIFO where permitted
    int bindWaitSeconds = 180;
    int serialNumber = 0; // six digits, told to the simulator; tells our datagrams apart
    QStringList wrapper; // a program (and its arguments) that starts the bridge, or none
    QStringList bridgeArguments; // after --port and the terminal
    double startSeconds = 20.0; // how long the bridge may take to reach the steady state
    // Runs at the start of the steady window in place of the wait of `seconds`, with the
    // bridge's pid and the acquisition thread's id; the window ends when it returns.
    std::function<void(qint64 pid, qint64 tid)> probe;
    // The bare loop (veltra-bench-floor) on a stream of its own beside the bridge, at the
    // bridge's policy, its CPU read over the same window; empty for none.
    QString floorPath;
};

struct BridgeRunResult
{
    bool ok = false;
    QString error;
    std::vector<UdpRecorder::Datagram> datagrams; // everything received, arrival order
    std::vector<FrameWrite> frames; // the simulator's write log
    qint64 windowStartNs = 0;
    qint64 windowEndNs = 0;
    procstat::CpuReading cpuStart, cpuEnd;
    qint64 peakResidentKb = -1;
    qint64 allocationsStart = -1, allocationsEnd = -1; // acquisition thread, counting allocator
    QString policyLine; // what the bridge said about its thread's policy
    bool rigRealtimeGranted = false;
    int bindWaitedSeconds = 0;
    procstat::CpuReading floorCpuStart, floorCpuEnd; // the bare loop beside the bridge
    struct BesideSample
    {
        procstat::CpuReading bridge, floor;
    };
    std::vector<BesideSample> besideSamples; // every 5 s within the window
    qint64 floorDatagrams = 0; // what it sent in the window
    qint64 statusDatagramsSent = 0; // the status-port flood, in the window
};

BridgeRunResult runBridge(const BridgeRunConfig &config);

struct RelayRunConfig
{
    QString program; // empty: socat
    QStringList arguments; // {slave} and {port} stand for the terminal and the UDP port
    QString threadName; // the thread whose wake-ups are counted
    QString simPath;
    // Runs after the CPU window with the relay's pid; its datagrams keep being counted.
    std::function<void(qint64 pid)> probe;
    QString workDir;
    double rateHz = 1000.0;
    double seconds = 20.0;
};

struct RelayRunResult
{
    bool ok = false;
    QString error;
    double cpuPercentTicks = 0.0;
    double cpuPercentRuntime = 0.0;
    double wakeupsPerSecond = 0.0;
    qint64 bytesRelayed = 0;
    double seconds = 0.0;
    std::vector<qint64> probeArrivalsNs; // datagrams that reached the sink while the probe ran
};

// A program relaying the simulator's pseudo-terminal to a UDP port on loopback: socat, or
// the floor loop.
RelayRunResult runRelay(const RelayRunConfig &config);
