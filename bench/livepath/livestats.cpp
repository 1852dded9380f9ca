/*
 * Turns the raw record of one bridge run into rates, intervals, latencies and CPU figures. analyze
 * first filters the received datagrams down to one stream, then takes the intervals from that
 * stream and the latencies from matching it with the simulator's write log, and passes both
 * through summarize. Arrivals, frame writes and the window's bounds are compared directly, so they
 * must come from one clock. The window must be longer than zero, as the rates divide by its
 * length.
 */
#include "livestats.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr qint64 NsPerSecond = 1000000000;
constexpr qint64 TailNs
    = 100000000; // frames this close to the window's end may still be on their way

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}
} // namespace

Summary summarize(std::vector<double> values)
{
    Summary s;
    s.count = qint64(values.size());
    // With no values the zeros stay, so count is what tells an empty set from real zeros.
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
    // With 150 values the rank is ceil(148.5) = 149, so index 148 is taken; the clamp keeps the
    // index inside the array.
    const size_t rank = size_t(std::ceil(0.99 * double(n)));
    s.p99 = values[std::min(n, std::max<size_t>(rank, 1)) - 1];
    s.max = values.back();
    return s;
}

BridgeFigures analyze(const BridgeRunResult &run, int serialNumber)
{
    BridgeFigures f;
    const qint64 t0 = run.windowStartNs;
    const qint64 t1 = run.windowEndNs;
    f.seconds = double(t1 - t0) / 1e9;
    qint64 newestWritten = 0;
    for (const FrameWrite &w : run.frames)
        newestWritten = std::max(newestWritten, w.counter);

    // Ours: the state datagram layout, our serial number, one sender, a counter that is a
    // frame the simulator wrote and that never goes back.
    const float serial = float(serialNumber);
    int sourcePort = -1;
    std::vector<const UdpRecorder::Datagram *> ours;
    double lastCounter = 0.0;
    // The whole run is walked, not just the window: datagrams from before it already fix the
    // sender's port and the lowest counter still accepted.
    for (const UdpRecorder::Datagram &d : run.datagrams) {
        const bool layout = d.size == 72 && d.constantsOk && d.serialNumber == serial;
        if (layout && sourcePort < 0)
            sourcePort = d.sourcePort;
        const double c = double(d.counter);
        // An equal counter is accepted, so a datagram that repeats the previous frame still
        // counts.
        const bool fits = layout && d.sourcePort == sourcePort && c >= 1.0
            && c <= double(newestWritten) && std::floor(c) == c && c >= lastCounter;
        const bool inWindow = d.arrivalNs >= t0 && d.arrivalNs <= t1;
        if (!fits) {
            // Before the exchange ends our datagrams carry serial number 0: not rejects.
            if (inWindow)
                ++f.rejected;
            continue;
        }
        lastCounter = c;
        ours.push_back(&d);
    }

    std::vector<double> intervals;
    const UdpRecorder::Datagram *previous = nullptr;
    for (const UdpRecorder::Datagram *d : ours) {
        if (d->arrivalNs < t0 || d->arrivalNs > t1)
            continue;
        ++f.accepted;
        if (previous)
            intervals.push_back(ms(d->arrivalNs - previous->arrivalNs));
        previous = d;
    }
    f.datagramsPerSecond = double(f.accepted) / f.seconds;
    f.intervalMs = summarize(intervals);

    // Latency of frame n: from its write to the arrival of the first datagram that carries
    // frame n or a newer one.
    std::vector<double> newestCarried(ours.size());
    double running = 0.0;
    // The binary search below needs a list that never decreases, which the running maximum
    // guarantees.
    for (size_t i = 0; i < ours.size(); ++i) {
        running = std::max(running, double(ours[i]->counter));
        newestCarried[i] = running;
    }
    std::vector<double> all, first, last;
    qint64 framesInWindow = 0;
    for (const FrameWrite &w : run.frames) {
        if (w.writtenNs >= t0 && w.writtenNs <= t1)
            ++framesInWindow;
        if (w.writtenNs < t0 || w.writtenNs > t1 - TailNs)
            continue;
        // If the datagrams carry 2, 5 and 8, frame 3 is timed to the arrival of 5.
        const auto it
            = std::lower_bound(newestCarried.begin(), newestCarried.end(), double(w.counter));
        if (it == newestCarried.end()) {
            ++f.framesNeverCarried;
            continue;
        }
        const double latency
            = ms(ours[size_t(it - newestCarried.begin())]->arrivalNs - w.writtenNs);
        all.push_back(latency);
        // In a 60 s window the first set covers 0 to 10 s and the last 49.9 to 59.9 s; in a short
        // window one frame can be in both.
        if (w.writtenNs < t0 + 10 * NsPerSecond)
            first.push_back(latency);
        if (w.writtenNs >= t1 - TailNs - 10 * NsPerSecond)
            last.push_back(latency);
    }
    f.framesPerSecond = double(framesInWindow) / f.seconds;
    f.latencyMs = summarize(all);
    f.latencyFirst10sMs = summarize(first);
    f.latencyLast10sMs = summarize(last);
    f.latenciesMs = std::move(all);

    const qint64 wall = t1 - t0;
    f.cpuPercentTicks = procstat::percentFromTicks(run.cpuStart, run.cpuEnd, wall);
    f.cpuPercentRuntime
        = procstat::percentFromRuntime(run.cpuStart.runtimeNs, run.cpuEnd.runtimeNs, wall);
    f.threadPercentRuntime = procstat::percentFromRuntime(
        run.cpuStart.threadRuntimeNs, run.cpuEnd.threadRuntimeNs, wall);
    f.threadWakeupsPerSecond
        = double(run.cpuEnd.threadTimeslices - run.cpuStart.threadTimeslices) / f.seconds;
    // Without both readings, or with no accepted datagram, the value stays at -1 for unknown.
    if (run.allocationsStart >= 0 && run.allocationsEnd >= 0 && f.accepted > 0)
        f.allocationsPerCycle
            = double(run.allocationsEnd - run.allocationsStart) / double(f.accepted);
    f.peakResidentKb = run.peakResidentKb;
    return f;
}
