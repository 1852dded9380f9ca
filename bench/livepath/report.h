#pragma once

#include "livestats.h"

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

struct BridgeScenario
{
    QString label;
    double rateHz = 0.0;
    bool ok = false;
    QString error;
    QString policy;
    BridgeFigures figures;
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
    RelayRunResult socat1000, socat2194;
    RelayRunResult floor1000; // the cycle's system work alone
    CycleCounts cycle;
};

QString renderMarkdown(const ReportData &data);
// The latency histogram of the two idle runs, drawn with QPainter.
bool drawLatencyHistogram(const ReportData &data, const QString &path);
