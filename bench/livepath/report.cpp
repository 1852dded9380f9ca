/*
 * Turns the finished results in ReportData into a Markdown report and a PNG histogram; nothing is
 * measured here. renderMarkdown appends the sections to one string in reading order and calls
 * liveCountsSection and recordingSection for two of them, while small helpers format numbers,
 * failures and verdicts. Verdicts are worked out while the rows are written, from limits that
 * partly stand as literals both in the row's text and in the comparison, so the two have to change
 * together. drawLatencyHistogram draws the raw latencies of the same two runs that fill the main
 * table's bridge columns.
 */
#include "report.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <functional>
#include <cmath>

namespace {

// 42 bytes of 10 bits each at 921600 baud.
constexpr double WireMs = 42.0 * 10.0 / 921600.0 * 1000.0;
// Gives the floor figures of the main table and the dashed floor in the histogram. The prose, the
// 200 datagrams/s target and the legend state the same cycle as literals, so a new period has to
// be entered there too.
constexpr double PeriodMs = 5.0;

QString num(double v, int decimals = 2)
{
    return QString::number(v, 'f', decimals);
}

// The asterisks are Markdown bold, so a missed target stands out in the rendered table.
QString verdict(bool met)
{
    return met ? QStringLiteral("met") : QStringLiteral("**missed**");
}

// The order is median, 99th percentile, maximum, as the table headings announce it, for example
// "2.52 / 5.08 / 5.40".
QString triple(const Summary &s, int decimals = 2)
{
    return QStringLiteral("%1 / %2 / %3")
        .arg(num(s.median, decimals), num(s.p99, decimals), num(s.max, decimals));
}

// The caller builds text before this call, even for a failed run, so formatting the figures must
// work on whatever a failed scenario holds. The error lands inside a table cell and therefore has
// to be one line without a pipe character.
QString figureOr(const BridgeScenario &s, const QString &text)
{
    return s.ok ? text : QStringLiteral("failed: %1").arg(s.error);
}

// A first stretch with median 2.50 and p99 5.00 allows the last one up to 3.00 and 7.50. Both
// conditions must hold, so a stable median does not hide a growing tail.
bool latencyBounded(const BridgeFigures &f)
{
    // No growth: the last ten seconds are no worse than the first by more than a tenth of a
    // cycle at the median and half a cycle at the 99th percentile.
    return f.latencyLast10sMs.median <= f.latencyFirst10sMs.median + 0.5
        && f.latencyLast10sMs.p99 <= f.latencyFirst10sMs.p99 + 2.5;
}

// A missing key gives "n/a", which keeps a part that was not measured apart from one that measured
// zero and prints "0.00".
QString cycleValue(const QMap<QString, double> &map, const QString &key, int decimals)
{
    if (!map.contains(key))
        return QStringLiteral("n/a");
    return num(map.value(key), decimals);
}

// The check keeps a window without cycles from dividing by zero. 3000 calls over 1000 cycles give
// "3.00".
QString perCycle(qint64 count, qint64 cycles)
{
    return cycles > 0 ? num(double(count) / double(cycles)) : QStringLiteral("n/a");
}

// The figures before the cheaper cycle (glib's dispatcher, a min/max scan per window, a
// peek at the status socket every cycle): what the live path must not grow beyond.
constexpr double LatencyMedianBeforeMs = 2.52;
// Together with the allowance added in the latency row, 0.05 ms at the median and 0.1 ms here, the
// limits in force are 2.57 and 5.18 ms.
constexpr double LatencyP99BeforeMs = 5.08;
// This limit decides the verdict on the CPU ratio.
constexpr double CpuRatioTarget = 1.25;
// Printed beside the target for the reader; no verdict depends on it.
constexpr double CpuRatioGoal = 1.2;

// Combines three sources: the strace and callgrind counts in d.live, the run with the bare loop at
// its side in d.beside, and the plain 1000 frames/s run for latency and the comparison of separate
// runs. Each has its own success flag or error, so one failed measurement leaves the other rows
// usable.
QString liveCountsSection(const ReportData &d)
{
    const LiveCounts &c = d.live;
    const BridgeFigures &a = d.idle1000.figures;
    QString md = QStringLiteral("## The live cycle beside the bare loop\n\n");
    md += QStringLiteral(
        "The bridge streams 1000 frames/s as above; strace is attached to its acquisition "
        "thread alone for %1 s, and in another run of the same length the bridge runs under "
        "callgrind (counters zeroed at the start of the window, dumped at its end; user space "
        "only, normal policy, as valgrind runs one thread at a time). The bare loop is "
        "`veltra-bench-floor` on the same stream: an absolute-time sleep, a read of the "
        "terminal and a send every 5 ms, nothing else. A cycle is a datagram that reached the "
        "recorder in the window. For the CPU ratio the bare loop runs beside the bridge, on a "
        "stream of its own from a second simulator and at the bridge's policy, and both are "
        "read over the same window, so that both meet the same machine: on a shared machine "
        "runs minutes apart differ by more than what is compared here. Each 5 s of the window "
        "gives a ratio of its own as well: their spread shows how far one reading can be "
        "trusted on the machine of the run (on a virtual machine whose host is busy, the time "
        "a thread loses to the host may be charged to it).\n\n")
              .arg(num(c.seconds, 0));
    md += QStringLiteral("| Figure | Target | Bridge | Bare loop |\n|---|---|---|---|\n");
    // The cycle count is the divisor further down, so an strace summary without a single counted
    // cycle is treated like a failed one.
    const bool bridgeOk = c.bridgeSyscalls.ok && c.bridgeSyscallCycles > 0;
    const bool floorOk = c.floorSyscalls.ok && c.floorSyscallCycles > 0;
    md += QStringLiteral("| cycles counted under strace | | %1 | %2 |\n")
              .arg(bridgeOk ? QString::number(c.bridgeSyscallCycles)
                            : QStringLiteral("failed: %1").arg(c.bridgeSyscalls.error),
                  floorOk ? QString::number(c.floorSyscallCycles)
                          : QStringLiteral("failed: %1").arg(c.floorSyscalls.error));
    // The -1 is a placeholder for a count that failed. It would pass a "not more than" comparison,
    // which is why the verdict tests both flags first.
    const double bridgePerCycle
        = bridgeOk ? double(c.bridgeSyscalls.total) / double(c.bridgeSyscallCycles) : -1.0;
    const double floorPerCycle
        = floorOk ? double(c.floorSyscalls.total) / double(c.floorSyscallCycles) : -1.0;
    // The allowance of 0.05 is one extra call in 20 cycles: with the bare loop at 3.00 calls, 3.04
    // is met and 3.06 is missed. If either count failed, the verdict is missed, because there is
    // nothing to compare.
    md += QStringLiteral("| system calls per cycle, acquisition thread | the bare loop's | "
                         "%1 (%2) | %3 |\n")
              .arg(perCycle(c.bridgeSyscalls.total, c.bridgeSyscallCycles),
                  verdict(bridgeOk && floorOk && bridgePerCycle <= floorPerCycle + 0.05),
                  perCycle(c.floorSyscalls.total, c.floorSyscallCycles));
    // Joins the names from both sides, so a call made by just one of them still gets a row;
    // value() supplies 0 for the other. Duplicates go before the loop, or a shared call would be
    // listed twice, and sorting keeps the row order stable between reports.
    QStringList names = c.bridgeSyscalls.calls.keys() + c.floorSyscalls.calls.keys();
    names.removeDuplicates();
    names.sort();
    for (const QString &name : names)
        md += QStringLiteral("| &nbsp;&nbsp;%1 | | %2 | %3 |\n")
                  .arg(name, perCycle(c.bridgeSyscalls.calls.value(name), c.bridgeSyscallCycles),
                      perCycle(c.floorSyscalls.calls.value(name), c.floorSyscallCycles));
    // dumpedInstructions reports a missing figure as -1, so a negative count means failure while 0
    // would still be a count. The cycles must be positive because they divide it.
    const bool instructionsOk = c.bridgeInstructions >= 0 && c.instructionCycles > 0;
    md += QStringLiteral("| user-space instructions per cycle, acquisition thread | | %1 | |\n")
              .arg(instructionsOk
                      ? QStringLiteral("%1 (%2 cycles)")
                            .arg(num(c.bridgeInstructions / double(c.instructionCycles), 0))
                            .arg(c.instructionCycles)
                      : QStringLiteral("failed: %1").arg(c.instructionsError));
    const BridgeFigures &s = d.beside.figures;
    const double floorCpu = d.beside.floorPercentRuntime;
    // The bare loop's CPU share is the divisor of the ratios that follow, so a reading of 0 makes
    // them "n/a" even when the run itself succeeded.
    const bool cpuOk = d.beside.ok && floorCpu > 0;
    // The strings go into one arg call, which fills the markers in a single pass. A percent sign
    // followed by a digit inside an error text is then not taken for another marker.
    md += QStringLiteral("| CPU beside each other for %1 s, scheduler run time, % of one core "
                         "| | %2 whole bridge, %3 acquisition thread (%4 datagrams/s) | %5 (%6 "
                         "datagrams/s) |\n")
              .arg(num(s.seconds, 0), figureOr(d.beside, num(s.cpuPercentRuntime)),
                  num(s.threadPercentRuntime), num(s.datagramsPerSecond),
                  cpuOk ? num(floorCpu) : QStringLiteral("n/a"),
                  num(d.beside.floorDatagramsPerSecond));
    // A bridge at 3.00 % beside a bare loop at 2.50 % gives 1.20, which meets both target and
    // goal. The -1 would count as below the target, so the verdict checks cpuOk before it looks at
    // the ratio.
    const double ratio = cpuOk ? s.cpuPercentRuntime / floorCpu : -1.0;
    md += QStringLiteral("| CPU against the bare loop, whole bridge | ≤ %1 (goal %2) | %3 (%4) "
                         "| 1 |\n")
              .arg(num(CpuRatioTarget), num(CpuRatioGoal, 1),
                  cpuOk ? num(ratio) : QStringLiteral("n/a"),
                  verdict(cpuOk && ratio <= CpuRatioTarget));
    // min_element returns the end iterator for an empty range, which must not be dereferenced;
    // without windows the row is left out.
    if (!d.beside.ratios.empty()) {
        const Summary spread = summarize(d.beside.ratios);
        const auto lowest = *std::min_element(d.beside.ratios.begin(), d.beside.ratios.end());
        md += QStringLiteral("| &nbsp;&nbsp;the same, each 5 s of the window: lowest / median / "
                             "highest | | %1 / %2 / %3 (%4 windows) | |\n")
                  .arg(num(lowest), num(spread.median), num(spread.max))
                  .arg(d.beside.ratios.size());
    }
    // The same divisor as for the whole bridge, but with the acquisition thread's run time alone;
    // the distance between the two rows is what the process's other threads cost.
    md += QStringLiteral("| CPU against the bare loop, acquisition thread | | %1 | 1 |\n")
              .arg(cpuOk ? num(s.threadPercentRuntime / floorCpu) : QStringLiteral("n/a"));
    // Divides figures from two runs made at different times, so a change in the machine's load
    // between them goes into this ratio. It has no target for that reason and stands beside the
    // side-by-side ratio for comparison.
    md += QStringLiteral("| CPU against the bare loop in separate runs (1000 frames/s above; "
                         "the floor column) | | %1 | 1 |\n")
              .arg(d.idle1000.ok && d.floor1000.ok && d.floor1000.cpuPercentRuntime > 0
                      ? num(a.cpuPercentRuntime / d.floor1000.cpuPercentRuntime)
                      : QStringLiteral("n/a"));
    // The success flag comes first in the verdict, so a failed run is missed whatever its figures
    // hold. A median of 2.55 with a p99 of 5.15 is still met; 2.60 is missed at any p99.
    md += QStringLiteral("| latency at 1000 frames/s, median / p99 | no higher than before the "
                         "cheaper cycle (%1 / %2) | %3 / %4 (%5) | |\n\n")
              .arg(num(LatencyMedianBeforeMs), num(LatencyP99BeforeMs), num(a.latencyMs.median),
                  num(a.latencyMs.p99),
                  verdict(d.idle1000.ok && a.latencyMs.median <= LatencyMedianBeforeMs + 0.05
                      && a.latencyMs.p99 <= LatencyP99BeforeMs + 0.1));
    md += QStringLiteral(
        "The latency target allows for the run-to-run spread of the shared machine: 0.05 ms at "
        "the median, 0.1 ms at the 99th percentile.\n\n");
    return md;
}

} // namespace

namespace {

// The run with --record beside the bare loop, next to the same run without it.
QString recordingSection(const ReportData &d)
{
    const BridgeScenario &bare = d.beside;
    const BridgeScenario &rec = d.besideRecording;
    QString md = QStringLiteral("## Recording a session (`--record`)\n\n");
    md += QStringLiteral(
        "The run beside the bare loop above, once more with `--record FILE`: the same 1000 "
        "frames/s, the bare loop again on a stream of its own beside the bridge, both read over "
        "the same window of %1 s. The two bridge runs follow each other; the bare loop beside "
        "each is what makes them comparable on a shared machine. The recording's copy of every "
        "read goes into a ring allocated at the start; its writer thread compresses and writes "
        "it, and is counted in the whole bridge's CPU but not in the acquisition thread's.\n\n")
              .arg(num(rec.figures.seconds, 0));
    md += QStringLiteral("| Figure | without `--record` | with `--record` |\n|---|---|---|\n");
    // Adds one row with the same formula applied to both runs, so the columns cannot drift apart
    // in meaning. f is run before figureOr looks at the success flag, so every formula passed in
    // has to cope with a failed scenario. The order of the calls is the order of the rows.
    const auto both
        = [&](const QString &name, const std::function<QString(const BridgeScenario &)> &f) {
              md += QStringLiteral("| %1 | %2 | %3 |\n")
                        .arg(name, figureOr(bare, f(bare)), figureOr(rec, f(rec)));
          };
    both(QStringLiteral("CPU, scheduler run time, whole bridge, % of one core"),
        [](const BridgeScenario &s) { return num(s.figures.cpuPercentRuntime); });
    both(QStringLiteral("CPU, acquisition thread alone"),
        [](const BridgeScenario &s) { return num(s.figures.threadPercentRuntime); });
    both(QStringLiteral("CPU of the bare loop beside it"),
        [](const BridgeScenario &s) { return num(s.floorPercentRuntime); });
    // Each run is divided by the bare loop that ran beside it, not by a shared one. If the machine
    // slows both programs by a tenth, 3.3 over 2.75 still gives the 1.20 of 3.0 over 2.5.
    both(QStringLiteral("CPU against the bare loop, whole bridge"), [](const BridgeScenario &s) {
        return s.floorPercentRuntime > 0 ? num(s.figures.cpuPercentRuntime / s.floorPercentRuntime)
                                         : QStringLiteral("n/a");
    });
    both(QStringLiteral("CPU against the bare loop, acquisition thread"),
        [](const BridgeScenario &s) {
            return s.floorPercentRuntime > 0
                ? num(s.figures.threadPercentRuntime / s.floorPercentRuntime)
                : QStringLiteral("n/a");
        });
    // An empty list has no smallest or largest element to dereference, so it is answered before
    // the summary is taken.
    both(QStringLiteral("the same per 5 s of the window: lowest / median / highest"),
        [](const BridgeScenario &s) {
            if (s.ratios.empty())
                return QStringLiteral("n/a");
            const Summary spread = summarize(s.ratios);
            return QStringLiteral("%1 / %2 / %3")
                .arg(num(*std::min_element(s.ratios.begin(), s.ratios.end())), num(spread.median),
                    num(*std::max_element(s.ratios.begin(), s.ratios.end())));
        });
    both(QStringLiteral("datagrams per second"),
        [](const BridgeScenario &s) { return num(s.figures.datagramsPerSecond); });
    both(QStringLiteral("interval between datagrams, ms (median / p99 / max)"),
        [](const BridgeScenario &s) { return triple(s.figures.intervalMs); });
    both(QStringLiteral("frame-to-datagram latency, ms (median / p99 / max)"),
        [](const BridgeScenario &s) { return triple(s.figures.latencyMs); });
    // A negative value marks a run whose allocations were not counted; 0 is a real result and
    // prints as "0.00".
    both(QStringLiteral("heap allocations per cycle, acquisition thread"),
        [](const BridgeScenario &s) {
            return s.figures.allocationsPerCycle < 0 ? QStringLiteral("not counted")
                                                     : num(s.figures.allocationsPerCycle);
        });
    // The run time divides the size, so it has to be positive, and an empty recording counts as
    // not measured rather than as 0 MB an hour.
    if (rec.ok && rec.recordingBytes > 0 && rec.runSeconds > 0) {
        // Scales the size to an hour: 1,000,000 bytes in 72 s are 50,000,000 bytes an hour,
        // printed as 50.0 MB. The megabyte here is 1e6 bytes, while the memory row of the main
        // table uses MiB.
        const double perHour = double(rec.recordingBytes) / rec.runSeconds * 3600.0;
        md += QStringLiteral(
            "| the recording | | %1 bytes for the bridge's %2 s, about %3 MB an hour "
            "|\n")
                  .arg(rec.recordingBytes)
                  .arg(num(rec.runSeconds, 1))
                  .arg(num(perHour / 1e6, 1));
    } else {
        md += QStringLiteral("| the recording | | not measured |\n");
    }
    md += QStringLiteral(
        "\nThe bridge's run time includes its start-up and the serial-number exchange, when no "
        "frames stream, so the size an hour is a little low against a steady hour; "
        "[recording.md](recording.md) gives the size of a steady hour measured on the simulated "
        "receiver in-process.\n\n");
    return md;
}

} // namespace

// Returns the whole report as text and leaves writing it to the caller. The order of the sections
// is part of the wording: later ones refer to runs and figures "above", so moving one means
// changing its text.
QString renderMarkdown(const ReportData &d)
{
    // a fills the 1000 frames/s column and b the 2194 one throughout the main table. The second
    // rate is a full wire: 921600 baud divided by 42 bytes of 10 bits is 2194.3 frames/s.
    const BridgeFigures &a = d.idle1000.figures;
    const BridgeFigures &b = d.idle2194.figures;
    QString md;
    md += QStringLiteral("# Performance of the live path\n\n");
    md += QStringLiteral(
        "Written by `scripts/bench` (the program `veltra-bench`) on %1. Every figure below comes "
        "from that one run.\n\n")
              .arg(d.date);
    // The ports, the datagram offset and the one-second delay are plain text, not taken from d, so
    // they have to be kept in step with the programs by hand.
    md += QStringLiteral(
        "The real bridge runs on the receiver simulator's pseudo-terminal. The simulator "
        "logs when each frame's last byte was written (CLOCK_MONOTONIC); each frame carries "
        "its counter, which the bridge passes on at datagram offset 24. A recorder bound to "
        "127.0.0.1:65420 logs when each datagram arrives. Datagrams that are not ours (another "
        "serial number, another sender, a counter that does not fit the stream) are rejected. "
        "The steady window starts one second after the first datagram that carries the "
        "receiver's serial number, so start-up and the serial-number exchange are left out.\n\n");

    md += QStringLiteral("## Machine\n\n");
    md += QStringLiteral("| | |\n|---|---|\n");
    // processors is a number and cannot join the call that takes several strings, so the arguments
    // are chained. Each link fills the lowest marker left, which makes the order of the calls
    // matter.
    md += QStringLiteral("| CPU | %1 |\n| processors | %2 |\n| kernel | %3 |\n| Qt | %4 |\n")
              .arg(d.cpuModel)
              .arg(d.processors)
              .arg(d.kernel, d.qtVersion);
    md += QStringLiteral(
        "| load average at start (1, 5, 15 min) | %1 |\n| load average at end | %2 |\n\n")
              .arg(d.loadStart, d.loadEnd);
    // rigRealtime chooses the words after the priority, so the report tells a rig that got the
    // real-time policy from one that merely asked for it.
    md += QStringLiteral(
        "The machine is shared: other programs were running during the run, as the load "
        "average shows. The simulator stands in for hardware that is never late: it runs at "
        "SCHED_FIFO priority 20 %1, above the bridge's 10. The recorder runs at the normal "
        "policy, as the game would; arrival times are the kernel's receive stamps "
        "(SO_TIMESTAMPNS), so they do not wait for the recorder to be scheduled.\n\n")
              .arg(d.rigRealtime
                      ? QStringLiteral("(granted)")
                      : QStringLiteral("(asked for, not granted: they ran at the normal policy)"));

    md += QStringLiteral("## Figures beside the targets\n\n");
    md += QStringLiteral(
        "Latency is the time from the simulator's write of frame n to the arrival of the first "
        "datagram that carries frame n or a newer one. Times in milliseconds, as median / 99th "
        "percentile / maximum. CPU is percent of one core over the steady window.\n\n");
    // Sets six columns: figure, target, two bridge rates, socat and floor. The rows that follow
    // have to supply six cells as well, empty ones included, or their values slide under the wrong
    // heading.
    md += QStringLiteral("| Figure | Target | 1000 frames/s | 2194 frames/s | socat, same stream "
                         "(1000 / 2194) | Floor of the design |\n");
    md += QStringLiteral("|---|---|---|---|---|---|\n");
    // A frame that arrives at a random moment waits evenly between 0 and 5 ms for the next cycle,
    // so 99 % of the waits are below 4.95 ms.
    const double floorP99 = 0.99 * PeriodMs;
    md += QStringLiteral("| steady window | 60 s | %1 s | %2 s | %3 s / %4 s | |\n")
              .arg(num(a.seconds, 1), num(b.seconds, 1), num(d.socat1000.seconds, 1),
                  num(d.socat2194.seconds, 1));
    md += QStringLiteral("| frames written per second | | %1 | %2 | | |\n")
              .arg(figureOr(d.idle1000, num(a.framesPerSecond, 1)),
                  figureOr(d.idle2194, num(b.framesPerSecond, 1)));
    // One percent of 200 is 2, so 198.0 to 202.0 is met with both ends included; 197.9 is missed.
    // Too many datagrams count against the target just as too few do.
    md += QStringLiteral("| datagrams per second | 200 ± 1 % | %1 (%2) | %3 (%4) | one per read of "
                         "the terminal | 200 |\n")
              .arg(figureOr(d.idle1000, num(a.datagramsPerSecond, 2)),
                  verdict(std::abs(a.datagramsPerSecond - 200.0) <= 2.0),
                  figureOr(d.idle2194, num(b.datagramsPerSecond, 2)),
                  verdict(std::abs(b.datagramsPerSecond - 200.0) <= 2.0));
    // The limit leaves 1 ms above the 5 ms period for late wake-ups at the 99th percentile. The
    // maximum is shown but not judged.
    md += QStringLiteral(
        "| interval between datagrams | p99 ≤ 6 | %1 (%2) | %3 (%4) | | 5 / 5 / 5 |\n")
              .arg(figureOr(d.idle1000, triple(a.intervalMs)), verdict(a.intervalMs.p99 <= 6.0),
                  figureOr(d.idle2194, triple(b.intervalMs)), verdict(b.intervalMs.p99 <= 6.0));
    // Both limits must hold for one verdict: a median of 2.6 with a p99 of 6.8 is missed. The
    // floor cell shows 2.50 / 4.95 / 5.00 and adds the wire time of 0.46 ms, which does not occur
    // on a pseudo-terminal.
    md += QStringLiteral("| frame-to-datagram latency | median ≤ 3.5, p99 ≤ 6.5 | %1 (%2) | %3 "
                         "(%4) | | %5 / %6 / %7 on the pseudo-terminal; +%8 on the wire |\n")
              .arg(figureOr(d.idle1000, triple(a.latencyMs)),
                  verdict(a.latencyMs.median <= 3.5 && a.latencyMs.p99 <= 6.5),
                  figureOr(d.idle2194, triple(b.latencyMs)),
                  verdict(b.latencyMs.median <= 3.5 && b.latencyMs.p99 <= 6.5), num(PeriodMs / 2),
                  num(floorP99), num(PeriodMs), num(WireMs));
    // Each pair of median and p99 is joined into one string first, so the outer text needs three
    // markers per rate: start, end and verdict.
    md += QStringLiteral("| latency, first 10 s → last 10 s (median, p99) | no growth | %1 → %2 "
                         "(%3) | %4 → %5 (%6) | | |\n")
              .arg(QStringLiteral("%1, %2").arg(
                       num(a.latencyFirst10sMs.median), num(a.latencyFirst10sMs.p99)),
                  QStringLiteral("%1, %2").arg(
                      num(a.latencyLast10sMs.median), num(a.latencyLast10sMs.p99)),
                  verdict(latencyBounded(a)),
                  QStringLiteral("%1, %2").arg(
                      num(b.latencyFirst10sMs.median), num(b.latencyFirst10sMs.p99)),
                  QStringLiteral("%1, %2").arg(
                      num(b.latencyLast10sMs.median), num(b.latencyLast10sMs.p99)),
                  verdict(latencyBounded(b)));
    // The counts are integers and are chained one by one, so they must follow the markers:
    // measured and never carried for 1000 frames/s, then the same for 2194.
    md += QStringLiteral("| frames measured (never carried) | | %1 (%2) | %3 (%4) | | |\n")
              .arg(a.latencyMs.count)
              .arg(a.framesNeverCarried)
              .arg(b.latencyMs.count)
              .arg(b.framesNeverCarried);
    // If the bare loop's run failed, its CPU cells stay empty, since the design gives no figure to
    // put there.
    const QString floorCpu = d.floor1000.ok
        ? QStringLiteral("%1 at 1000 frames/s (the cycle's system work alone)")
              .arg(num(d.floor1000.cpuPercentTicks))
        : QString();
    const QString floorRuntime = d.floor1000.ok ? num(d.floor1000.cpuPercentRuntime) : QString();
    // Here the design does give a value: one wake-up every 5 ms is 200 a second, which stands in
    // when the bare loop was not measured.
    const QString floorWakeups
        = d.floor1000.ok ? num(d.floor1000.wakeupsPerSecond, 0) : QStringLiteral("200");
    // The 1000 frames/s column has to stay within 2 % and also within socat's share: 1.6 beside a
    // socat at 1.4 is missed. The 2194 column is held against socat alone.
    md += QStringLiteral("| CPU, utime + stime, whole bridge | ≤ 2 % at 1000 frames/s, ≤ socat | "
                         "%1 (%2) | %3 (%4) | %5 / %6 | %7 |\n")
              .arg(num(a.cpuPercentTicks),
                  verdict(
                      a.cpuPercentTicks <= 2.0 && a.cpuPercentTicks <= d.socat1000.cpuPercentTicks),
                  num(b.cpuPercentTicks), verdict(b.cpuPercentTicks <= d.socat2194.cpuPercentTicks),
                  num(d.socat1000.cpuPercentTicks), num(d.socat2194.cpuPercentTicks), floorCpu);
    md += QStringLiteral("| CPU, scheduler run time, whole bridge | | %1 | %2 | %3 / %4 | %5 |\n")
              .arg(num(a.cpuPercentRuntime), num(b.cpuPercentRuntime),
                  num(d.socat1000.cpuPercentRuntime), num(d.socat2194.cpuPercentRuntime),
                  floorRuntime);
    md += QStringLiteral("| CPU, acquisition thread alone | | %1 | %2 | | |\n")
              .arg(num(a.threadPercentRuntime), num(b.threadPercentRuntime));
    md += QStringLiteral(
        "| wake-ups per second (acquisition thread; socat) | | %1 | %2 | %3 / %4 | %5 |\n")
              .arg(num(a.threadWakeupsPerSecond, 0), num(b.threadWakeupsPerSecond, 0),
                  num(d.socat1000.wakeupsPerSecond, 0), num(d.socat2194.wakeupsPerSecond, 0),
                  floorWakeups);
    // The lower bound on the seconds avoids a division by zero for a run without a window. A
    // complete relay of 42-byte frames would show 42000 and 92148 bytes a second.
    md += QStringLiteral("| bytes relayed per second | | | | %1 / %2 | |\n")
              .arg(num(double(d.socat1000.bytesRelayed) / std::max(d.socat1000.seconds, 1e-9), 0),
                  num(double(d.socat2194.bytesRelayed) / std::max(d.socat2194.seconds, 1e-9), 0));
    // VmHWM is given in units of 1024 bytes, so dividing by 1024 yields MiB: 51200 becomes 50.0.
    md += QStringLiteral("| peak memory (VmHWM) | | %1 MiB | %2 MiB | | |\n")
              .arg(num(double(a.peakResidentKb) / 1024.0, 1),
                  num(double(b.peakResidentKb) / 1024.0, 1));
    // A negative count means none was taken and prints "n/a", so that it cannot be read as a
    // thread that allocates nothing.
    md += QStringLiteral("| heap allocations per cycle, acquisition thread, live | only Qt's "
                         "inside writeDatagram | %1 | %2 | | |\n")
              .arg(a.allocationsPerCycle < 0 ? QStringLiteral("n/a") : num(a.allocationsPerCycle),
                  b.allocationsPerCycle < 0 ? QStringLiteral("n/a") : num(b.allocationsPerCycle));
    // The second line break leaves an empty line, which ends the table; without it the paragraph
    // below would become another row.
    md += QStringLiteral("| datagrams rejected as not ours | | %1 | %2 | | |\n\n")
              .arg(a.rejected)
              .arg(b.rejected);
    // Taken from the 1000 frames/s run; the runs under load report their own policy in their
    // table.
    md += QStringLiteral("Policy of the acquisition thread: %1.\n\n")
              .arg(
                  d.idle1000.policy.isEmpty() ? QStringLiteral("not reported") : d.idle1000.policy);

    // Must follow the main table, whose 1000 frames/s run and floor column its text points to, and
    // come before the recording section, which refers back to the run beside the bare loop.
    md += liveCountsSection(d);
    md += recordingSection(d);

    md += QStringLiteral("## One cycle, counted\n\n");
    md += QStringLiteral(
        "`veltra-bench-cycle` drives the worker in-process on a pseudo-terminal: between two "
        "cycles five frames arrive one by one, each followed by a pass of the event loop, "
        "as at 1000 frames/s; %1 cycles per phase after 400 of warm-up. Allocations come "
        "from a counting allocator preloaded into it (every malloc, calloc, realloc and "
        "aligned allocation of the thread); instructions from callgrind, user space only "
        "(the kernel's share of a system call is not counted).\n\n")
              .arg(d.cycle.cycles);
    md += QStringLiteral("| Part of the cycle | Target | Heap allocations per cycle | Instructions "
                         "per cycle |\n|---|---|---|---|\n");
    // The fallback of 1.0 keeps a missing measurement from passing as zero allocations. The
    // comparison is exact on purpose of the target: an average of 0.0001 prints as "0.00" but is
    // still missed.
    md += QStringLiteral("| read, decode, convert | 0 allocations | %1 (%2) | %3 |\n")
              .arg(cycleValue(d.cycle.allocationsPerCycle, QStringLiteral("readDecodeConvert"), 2),
                  verdict(d.cycle.allocationsOk
                      && d.cycle.allocationsPerCycle.value(QStringLiteral("readDecodeConvert"), 1.0)
                          == 0.0),
                  cycleValue(d.cycle.instructionsPerCycle, QStringLiteral("readDecodeConvert"), 0));
    md += QStringLiteral("| sendStateDatagram (encode, writeDatagram) | only Qt's own in "
                         "writeDatagram | %1 | %2 |\n")
              .arg(cycleValue(d.cycle.allocationsPerCycle, QStringLiteral("sendStateDatagram"), 2),
                  cycleValue(d.cycle.instructionsPerCycle, QStringLiteral("sendStateDatagram"), 0));
    md += QStringLiteral("| whole cycle (doWork) | | %1 | %2 |\n")
              .arg(cycleValue(d.cycle.allocationsPerCycle, QStringLiteral("wholeCycle"), 2),
                  cycleValue(d.cycle.instructionsPerCycle, QStringLiteral("wholeCycle"), 0));
    // Covers the five passes together, not a single one, so the cost of one pass is a fifth of the
    // figure.
    md += QStringLiteral("| five event-loop passes between cycles | | %1 | %2 |\n\n")
              .arg(cycleValue(d.cycle.allocationsPerCycle, QStringLiteral("betweenCycles"), 2),
                  cycleValue(d.cycle.instructionsPerCycle, QStringLiteral("betweenCycles"), 0));
    md += QStringLiteral(
        "The bridge no longer reads the port on every arriving burst: the port's read notifier "
        "is off while the cycle runs and the cycle reads the device itself, so in the live "
        "bridge the passes of the last row do not happen at all (the wake-ups per second above "
        "show it); the row is what such a pass costs when the event loop does run.\n\n");
    // The note is optional; skipping an empty one avoids stray blank lines in the report.
    if (!d.cycle.note.isEmpty())
        md += d.cycle.note + QStringLiteral("\n\n");

    md += QStringLiteral("## Every core loaded\n\n");
    md += QStringLiteral(
        "%1 processes spin on the CPU (one per processor, normal policy) while the bridge streams "
        "1000 frames/s, once with its real-time policy and once with `VELTRA_NO_REALTIME=1`, "
        "under the same load.\n\n")
              .arg(d.busyLoops);
    md += QStringLiteral(
        "| Run | Policy the thread got | Datagrams/s | Interval (median / p99 / max) | Target | "
        "Latency (median / p99 / max) |\n|---|---|---|---|---|---|\n");
    // Goes through pointers, so the scenarios with their figures are not copied. The real-time run
    // comes first, as the paragraph above names them.
    for (const BridgeScenario *s : { &d.loadedRealtime, &d.loadedPlain }) {
        const BridgeFigures &f = s->figures;
        // The verdict tests the success flag as well, so a failed run cannot meet the interval
        // target through figures it never filled.
        md += QStringLiteral("| %1 | %2 | %3 | %4 | p99 ≤ 6 (%5) | %6 |\n")
                  .arg(s->label, s->policy.isEmpty() ? QStringLiteral("not reported") : s->policy,
                      figureOr(*s, num(f.datagramsPerSecond, 2)),
                      figureOr(*s, triple(f.intervalMs)), verdict(s->ok && f.intervalMs.p99 <= 6.0),
                      figureOr(*s, triple(f.latencyMs)));
    }
    // The rows before end in a single line break, so the heading brings its own to leave the empty
    // line that closes the table.
    md += QStringLiteral("\n## The game's status port flooded\n\n");
    md += QStringLiteral(
        "A thread of the benchmark sends up to %1 datagrams a second to 127.0.0.1:65422, half "
        "of them 24-byte status datagrams and the rest of wrong sizes (0 to 1400 bytes), random "
        "bytes but for some requests of the mode the bridge is in already, while "
        "the bridge streams 1000 frames/s with its real-time policy. The fault matrix checks "
        "that the cycle keeps its cadence under such a flood; what reading it costs is this "
        "figure.\n\n")
              .arg(d.statusFloodPerSecond);
    {
        const BridgeScenario &s = d.statusFlood;
        const BridgeFigures &f = s.figures;
        md += QStringLiteral("| Status datagrams/s sent | Datagrams/s to the game | Interval "
                             "(median / p99 / max) | CPU of the process (ticks) | CPU of the "
                             "acquisition thread (runtime) |\n|---|---|---|---|---|\n");
        // The percent signs after the fourth and fifth markers are literal: arg replaces a percent
        // sign only where a marker number follows it.
        md += QStringLiteral("| %1 | %2 | %3 | %4 % | %5 % |\n")
                  .arg(figureOr(s, num(s.statusDatagramsPerSecond, 0)),
                      figureOr(s, num(f.datagramsPerSecond, 2)), figureOr(s, triple(f.intervalMs)),
                      figureOr(s, num(f.cpuPercentTicks, 2)),
                      figureOr(s, num(f.threadPercentRuntime, 2)));
    }
    // The link is relative, so the picture has to be saved as latency.png in the report's own
    // directory; drawLatencyHistogram takes its path from the caller and does not check this.
    md += QStringLiteral("\n## Latency histogram\n\n![Frame-to-datagram latency at 1000 and 2194 "
                         "frames/s](latency.png)\n\n");
    md += QStringLiteral(
        "The floor of the design is the 5 ms poll: a frame waits for the next cycle, 2.5 ms on "
        "average and 5 ms at worst, on top of the %1 ms that 42 bytes take on the wire at "
        "921600 baud (on the pseudo-terminal there is no wire). The CPU figure of the bridge is "
        "mostly the kernel's: per cycle one wake-up from the timer, one read of the device and "
        "one datagram sent over loopback. The floor column's CPU figure is `veltra-bench-floor`: "
        "the same three system calls every 5 ms (an absolute-time sleep, a read of the terminal, "
        "a sendto) with no event loop and no decoding, on the same stream in the same run; what "
        "the bridge spends beyond it is the event loop, Qt and the cycle itself.\n")
              .arg(num(WireMs));
    return md;
}

// Returns whether the PNG was written. Drawing text needs Qt's font system, so a QGuiApplication
// has to exist before the call. The layers are painted from back to front: grid, axes, curves,
// floor and target lines, legend.
bool drawLatencyHistogram(const ReportData &d, const QString &path)
{
    const int width = 960, height = 540;
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Leaves 80 pixels on the left and at the bottom for labels, 50 on top for the title and 40 on
    // the right; the plot itself is 840 by 410.
    const QRect plot(80, 50, width - 120, height - 130);
    const double maxMs = 8.0, binMs = 0.1;
    // 8 ms in steps of 0.1 ms make 80 bins. The axis caption names the bin width as text and has
    // to follow a change.
    const int bins = int(maxMs / binMs);

    auto histogram = [&](const std::vector<double> &values) {
        std::vector<double> share(size_t(bins), 0.0);
        for (double v : values) {
            // A latency of 2.57 ms falls into bin 25, which covers 2.5 to 2.6 ms. Values beyond 8
            // ms go into the last bin and negative ones into the first, so no frame is dropped; a
            // bar at the right edge can therefore stand for a long tail.
            const int bin = std::clamp(int(v / binMs), 0, bins - 1);
            share[size_t(bin)] += 1.0;
        }
        // Shares instead of counts make the two rates comparable, since the faster stream delivers
        // more than twice the frames in the same time: 1200 of 60000 frames are 2 %. An empty run
        // becomes a flat line at zero.
        for (double &s : share)
            s = values.empty() ? 0.0 : 100.0 * s / double(values.size());
        return share;
    };
    const auto h1000 = histogram(d.idle1000.figures.latenciesMs);
    const auto h2194 = histogram(d.idle2194.figures.latenciesMs);
    // The floor line lies at 2 %, so the scale starts at 3 % to keep it visible with some room
    // even when both curves are empty or low.
    double top = 2.0 * 1.5;
    for (double v : h1000)
        top = std::max(top, v * 1.1);
    for (double v : h2194)
        top = std::max(top, v * 1.1);
    // Rounds up to a whole percent: a highest bin of 4.2 % becomes 4.62 with its margin and gives
    // an axis up to 5.
    top = std::ceil(top);

    // Maps milliseconds to pixels: 4 ms lie at 80 + 840 * 4 / 8 = 500.
    auto x = [&](double ms) { return plot.left() + plot.width() * ms / maxMs; };
    // Pixels grow downwards, so the share is subtracted from the bottom edge. top has to be final
    // before the first use, or grid and curves would be drawn to different scales.
    auto y = [&](double share) { return plot.bottom() - plot.height() * share / top; };

    QFont font = p.font();
    font.setPixelSize(13);
    p.setFont(font);
    p.setPen(QPen(QColor(220, 220, 220), 1));
    for (int ms = 0; ms <= int(maxMs); ++ms)
        p.drawLine(QPointF(x(ms), plot.top()), QPointF(x(ms), plot.bottom()));
    // Above 10 % a line every 2 % keeps the labels from crowding; 12 % gives seven lines instead
    // of thirteen.
    const double step = top > 10 ? 2.0 : 1.0;
    // The small allowance keeps the line at the upper edge from being lost to rounding. The label
    // loop below uses the same bounds, so each label meets its line.
    for (double s = 0; s <= top + 1e-9; s += step)
        p.drawLine(QPointF(plot.left(), y(s)), QPointF(plot.right(), y(s)));
    p.setPen(Qt::black);
    p.drawRect(plot);
    for (int ms = 0; ms <= int(maxMs); ++ms)
        p.drawText(
            QRectF(x(ms) - 20, plot.bottom() + 4, 40, 18), Qt::AlignCenter, QString::number(ms));
    for (double s = 0; s <= top + 1e-9; s += step)
        p.drawText(QRectF(plot.left() - 50, y(s) - 9, 44, 18), Qt::AlignRight | Qt::AlignVCenter,
            QString::number(s));
    p.drawText(QRectF(plot.left(), plot.bottom() + 26, plot.width(), 20), Qt::AlignCenter,
        QStringLiteral("frame-to-datagram latency, ms (bins of 0.1 ms)"));
    // The rotation turns the axis title to read upwards. It changes the whole coordinate system,
    // so restore has to come before the next drawing or the title would be turned too.
    p.save();
    p.translate(22, plot.center().y());
    p.rotate(-90);
    p.drawText(QRectF(-150, -10, 300, 20), Qt::AlignCenter, QStringLiteral("share of frames, %"));
    p.restore();
    font.setPixelSize(16);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRectF(0, 12, width, 24), Qt::AlignCenter,
        QStringLiteral(
            "Veltra live path: latency of each frame to the first datagram that carries it"));
    // The painter holds its own copy of the font, so changes to this one take effect with setFont;
    // the legend relies on the return to 13 pixels and normal weight.
    font.setPixelSize(13);
    font.setBold(false);
    p.setFont(font);

    // Draws a share list as a staircase. Two points per bin give it a flat top, and starting and
    // ending on the zero line closes the area for the fill. The outline is drawn after the fill,
    // so it stays at full colour.
    auto drawSteps = [&](const std::vector<double> &share, const QColor &color) {
        QPainterPath path(QPointF(x(0), y(0)));
        for (int i = 0; i < bins; ++i) {
            path.lineTo(x(i * binMs), y(share[size_t(i)]));
            path.lineTo(x((i + 1) * binMs), y(share[size_t(i)]));
        }
        path.lineTo(x(maxMs), y(0));
        QColor fill = color;
        // An alpha of 60 out of 255 lets the grid and the other curve show through where the two
        // overlap.
        fill.setAlpha(60);
        p.fillPath(path, fill);
        p.setPen(QPen(color, 2));
        p.drawPath(path);
    };
    drawSteps(h1000, QColor(30, 100, 200));
    drawSteps(h2194, QColor(220, 110, 20));

    // The floor: a frame waits uniformly up to one 5 ms cycle.
    p.setPen(QPen(QColor(40, 40, 40), 2, Qt::DashLine));
    // An even wait over 5 ms spreads the frames across 50 bins of 0.1 ms, 2 % in each. The drop to
    // zero at 5 ms marks the longest wait.
    const double floorShare = 100.0 * binMs / PeriodMs;
    p.drawLine(QPointF(x(0), y(floorShare)), QPointF(x(PeriodMs), y(floorShare)));
    p.drawLine(QPointF(x(PeriodMs), y(floorShare)), QPointF(x(PeriodMs), y(0)));
    // The lines at 3.5 and 6.5 ms are the median and p99 limits judged in renderMarkdown; the
    // numbers stand there, here and in the legend, and have to be changed together.
    p.setPen(QPen(QColor(0, 150, 60), 2, Qt::DotLine));
    p.drawLine(QPointF(x(3.5), plot.top()), QPointF(x(3.5), plot.bottom()));
    p.setPen(QPen(QColor(200, 0, 0), 2, Qt::DotLine));
    p.drawLine(QPointF(x(6.5), plot.top()), QPointF(x(6.5), plot.bottom()));

    const QStringList labels = {
        QStringLiteral("1000 frames/s: median %1, p99 %2 ms")
            .arg(num(d.idle1000.figures.latencyMs.median), num(d.idle1000.figures.latencyMs.p99)),
        QStringLiteral("2194 frames/s: median %1, p99 %2 ms")
            .arg(num(d.idle2194.figures.latencyMs.median), num(d.idle2194.figures.latencyMs.p99)),
        QStringLiteral("floor of the design: uniform wait up to one 5 ms cycle"),
        QStringLiteral("target median 3.5 ms"),
        QStringLiteral("target p99 6.5 ms"),
    };
    // Matched to labels by index, so both lists need the same order and length. Colours and line
    // styles repeat those used for drawing above.
    const QList<QPen> pens = { QPen(QColor(30, 100, 200), 3), QPen(QColor(220, 110, 20), 3),
        QPen(QColor(40, 40, 40), 2, Qt::DashLine), QPen(QColor(0, 150, 60), 2, Qt::DotLine),
        QPen(QColor(200, 0, 0), 2, Qt::DotLine) };
    // The height follows the number of entries, 110 pixels for five, while the width is fixed and
    // limits how long a label can be.
    const QRectF legend(plot.right() - 410, plot.top() + 10, 400, 20.0 * labels.size() + 10);
    // Nearly opaque white keeps the text readable where curves or target lines run behind the box.
    p.fillRect(legend, QColor(255, 255, 255, 230));
    p.setPen(QColor(160, 160, 160));
    p.drawRect(legend);
    for (int i = 0; i < labels.size(); ++i) {
        // Rows are 20 pixels apart with the first centre 15 below the edge; the sample line and
        // the 18-pixel text box share that centre.
        const double ly = legend.top() + 15 + 20.0 * i;
        p.setPen(pens.at(i));
        p.drawLine(QPointF(legend.left() + 8, ly), QPointF(legend.left() + 36, ly));
        p.setPen(Qt::black);
        p.drawText(QRectF(legend.left() + 44, ly - 9, legend.width() - 50, 18),
            Qt::AlignLeft | Qt::AlignVCenter, labels.at(i));
    }
    // Ends painting before the image is encoded. save returns false when the file cannot be
    // written, for example into a missing directory, and that is the function's result.
    p.end();
    return image.save(path, "PNG");
}
