#pragma once

#include "liverun.h"

#include <vector>

struct Summary
{
    double median = 0.0;
    double p99 = 0.0;
    double max = 0.0;
    qint64 count = 0;
};

// Median, 99th percentile (nearest rank) and maximum.
Summary summarize(std::vector<double> values);

struct BridgeFigures
{
    qint64 accepted = 0;
    qint64 rejected = 0; // datagrams that were not ours or did not fit the stream
    double seconds = 0.0;
    double datagramsPerSecond = 0.0;
    double framesPerSecond = 0.0; // written by the simulator in the window
    Summary intervalMs;
    Summary latencyMs;
    Summary latencyFirst10sMs;
    Summary latencyLast10sMs;
    qint64 framesNeverCarried = 0;
    std::vector<double> latenciesMs;
    double cpuPercentTicks = 0.0; // whole process, utime + stime
    double cpuPercentRuntime = 0.0; // whole process, scheduler run time
    double threadPercentRuntime = 0.0;
    double threadWakeupsPerSecond = 0.0;
    double allocationsPerCycle = -1.0; // acquisition thread, all it did, per datagram sent
    qint64 peakResidentKb = -1;
};

BridgeFigures analyze(const BridgeRunResult &run, int serialNumber);
