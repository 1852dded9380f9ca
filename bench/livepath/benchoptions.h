#pragma once

#include <QString>

struct BenchOptions
{
    QString veltra; // the bridge
    QString sim; // the receiver simulator
    QString cycle; // veltra-bench-cycle; empty to skip the in-process counts
    QString shim; // the counting allocator; empty to skip allocation counts
    QString floor; // veltra-bench-floor; empty to skip the CPU floor
    QString outDir; // where performance.md and latency.png go; empty for none
    QString workDir; // scratch; a temporary directory when empty
    double seconds = 60.0; // each of the two idle runs
    double loadSeconds = 30.0; // each of the two loaded runs
    double socatSeconds = 20.0; // each socat run
    double besideSeconds = 60.0; // the run with the bare loop beside the bridge
    double countSeconds = 10.0; // each window of system-call and instruction counts
    int bindWaitSeconds = 180;
    bool smoke = false;
};

// Parses the command line; prints usage and exits on a mistake.
BenchOptions parseBenchOptions(const QStringList &arguments);
