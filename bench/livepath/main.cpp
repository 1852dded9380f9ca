// veltra-bench: the live-path benchmark. See benchoptions.cpp for the command line.

#include "benchoptions.h"
#include "liverun.h"
#include "livestats.h"
#include "procstat.h"
#include "report.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>

#include <unistd.h>

namespace {

// The fault matrix's flood of the game's status port, here for what it costs the bridge.
constexpr int StatusFloodPerSecond = 100000;

// Progress goes to stderr. The text is passed as an argument and not as the format, so the percent
// signs in it are printed as they are.
void say(const QString &text)
{
    std::fprintf(stderr, "veltra-bench: %s\n", qPrintable(text));
}

// Each arg call fills the lowest marker still open, so the order of the calls must follow the
// numbering in the text. The lone percent signs after %6 and %7 are not followed by a digit and
// stay as they are.
QString describe(const BridgeFigures &f)
{
    return QStringLiteral("%1 datagrams/s, interval p99 %2 ms, latency median %3 p99 %4 max %5 ms, "
                          "CPU %6 % (thread %7 %), %8 wake-ups/s, rejected %9")
        .arg(f.datagramsPerSecond, 0, 'f', 2)
        .arg(f.intervalMs.p99, 0, 'f', 2)
        .arg(f.latencyMs.median, 0, 'f', 2)
        .arg(f.latencyMs.p99, 0, 'f', 2)
        .arg(f.latencyMs.max, 0, 'f', 2)
        .arg(f.cpuPercentTicks, 0, 'f', 2)
        .arg(f.threadPercentRuntime, 0, 'f', 2)
        .arg(f.threadWakeupsPerSecond, 0, 'f', 0)
        .arg(f.rejected);
}

// Runs the bridge once under the given conditions and reduces the result to what the report needs.
// A failed run still returns a scenario, with ok false and the error set, so the caller can go on
// with the next one.
BridgeScenario runScenario(const BenchOptions &o, const QString &label, double rate, double seconds,
    bool realtime, int busyLoops, const QString &workDir, int serial,
    const QString &floorPath = QString(), int statusFloodPerSecond = 0,
    const QStringList &bridgeArguments = QStringList())
{
    say(QStringLiteral("%1: %2 frames/s for %3 s").arg(label).arg(rate).arg(seconds));
    BridgeRunConfig config;
    config.veltraPath = o.veltra;
    config.simPath = o.sim;
    config.shimPath = o.shim;
    config.workDir = workDir;
    config.rateHz = rate;
    config.seconds = seconds;
    config.realtime = realtime;
    config.busyLoops = busyLoops;
    config.bindWaitSeconds = o.bindWaitSeconds;
    config.serialNumber = serial;
    config.floorPath = floorPath;
    config.statusFloodPerSecond = statusFloodPerSecond;
    config.bridgeArguments = bridgeArguments;
    BridgeScenario s;
    s.label = label;
    s.rateHz = rate;
    QElapsedTimer ran;
    // This timer spans the whole runBridge call, including start-up and any wait for the port, so
    // runSeconds is longer than the measured window.
    ran.start();
    const BridgeRunResult run = runBridge(config);
    s.runSeconds = double(ran.nsecsElapsed()) / 1e9;
    s.ok = run.ok;
    s.error = run.error;
    s.policy = run.policyLine;
    if (run.bindWaitedSeconds > 0)
        say(QStringLiteral("waited %1 s for port 65420").arg(run.bindWaitedSeconds));
    // The figures are worked out for a good run only: a failed one may have left the window's
    // bounds at zero, and the rates divide by their difference.
    if (run.ok) {
        s.figures = analyze(run, serial);
        say(QStringLiteral("%1: %2").arg(label, describe(s.figures)));
        if (statusFloodPerSecond > 0) {
            // Count times 1e9 over nanoseconds gives a rate per second: 6000000 datagrams in a 60
            // s window make 100000.
            s.statusDatagramsPerSecond = double(run.statusDatagramsSent) * 1e9
                / double(run.windowEndNs - run.windowStartNs);
            say(QStringLiteral("%1: %2 status datagrams/s sent")
                    .arg(label)
                    .arg(s.statusDatagramsPerSecond, 0, 'f', 0));
        }
        // The bare loop's figures need both of its CPU readings; without them the bridge's own
        // figures still stand.
        if (!floorPath.isEmpty() && run.floorCpuStart.ok && run.floorCpuEnd.ok) {
            const qint64 wallNs = run.windowEndNs - run.windowStartNs;
            s.floorPercentRuntime = procstat::percentFromRuntime(
                run.floorCpuStart.runtimeNs, run.floorCpuEnd.runtimeNs, wallNs);
            s.floorDatagramsPerSecond = double(run.floorDatagrams) * 1e9 / double(wallNs);
            // The run times are running totals, so each ratio uses the difference from the sample
            // before, and the first one the difference from the window's start. If the bridge
            // gained 30 ms and the bare loop 20 ms, the ratio is 1.5.
            procstat::CpuReading bridgeFrom = run.cpuStart;
            procstat::CpuReading floorFrom = run.floorCpuStart;
            for (const BridgeRunResult::BesideSample &sample : run.besideSamples) {
                const qint64 floorNs = sample.floor.runtimeNs - floorFrom.runtimeNs;
                // A bare loop that gained no run time between two samples gives no ratio, which
                // also avoids a division by zero.
                if (sample.bridge.ok && sample.floor.ok && floorNs > 0)
                    s.ratios.push_back(
                        double(sample.bridge.runtimeNs - bridgeFrom.runtimeNs) / double(floorNs));
                bridgeFrom = sample.bridge;
                floorFrom = sample.floor;
            }
            say(QStringLiteral("%1: bare loop CPU %2 % at %3 datagrams/s")
                    .arg(label)
                    .arg(s.floorPercentRuntime, 0, 'f', 2)
                    .arg(s.floorDatagramsPerSecond, 0, 'f', 2));
        }
    } else {
        say(QStringLiteral("%1 failed: %2").arg(label, run.error));
    }
    return s;
}

// Allocation counts (counting allocator preloaded) and instruction counts (callgrind).
CycleCounts countCycle(const BenchOptions &o, const QString &workDir)
{
    CycleCounts counts;
    // This number is passed to the cycle program in both runs and is the divisor for the
    // instruction counts, so the two must stay the same.
    counts.cycles = 2000;
    if (o.cycle.isEmpty())
        return counts;
    // The allocator is preloaded through the child's environment alone, so the benchmark's own
    // process is not affected. Logging is switched off in both runs to keep its work out of the
    // counts.
    if (!o.shim.isEmpty()) {
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LD_PRELOAD"), o.shim);
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("veltra.*=false"));
        run.setProcessEnvironment(env);
        run.start(o.cycle, { QString::number(counts.cycles) });
        run.waitForFinished(120000);
        const QList<QByteArray> lines = run.readAllStandardOutput().split('\n');
        for (const QByteArray &line : lines) {
            // A result line has five words, such as "wholeCycle cycles 2000 allocations 4000",
            // which is stored as 2 allocations per cycle under wholeCycle. Lines of another shape
            // are skipped.
            const QList<QByteArray> f = line.split(' ');
            if (f.size() == 5 && f.at(1) == "cycles" && f.at(3) == "allocations")
                counts.allocationsPerCycle.insert(
                    QString::fromLatin1(f.at(0)), f.at(4).toDouble() / f.at(2).toDouble());
        }
        // A normal exit alone is not enough: the wholeCycle line must have been read too.
        counts.allocationsOk = run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0
            && counts.allocationsPerCycle.contains(QStringLiteral("wholeCycle"));
        if (!counts.allocationsOk)
            say(QStringLiteral("allocation count failed: %1")
                    .arg(QString::fromLocal8Bit(run.readAllStandardError())));
    }
    // Without valgrind the allocation counts gathered above are still returned, with a note to
    // explain the gap.
    const QString valgrind = QStandardPaths::findExecutable(QStringLiteral("valgrind"));
    if (valgrind.isEmpty()) {
        counts.note = QStringLiteral("valgrind was not found: no instruction counts.");
        return counts;
    }
    // The directory is emptied first because every cg.out file found in it later is read, and
    // dumps left from an earlier run would be mixed in.
    QDir dir(workDir + QStringLiteral("/callgrind"));
    dir.removeRecursively();
    dir.mkpath(QStringLiteral("."));
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A preloaded library inherited from the caller would add its own instructions to the counts.
    env.remove(QStringLiteral("LD_PRELOAD"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("veltra.*=false"));
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    // Collection is off at the start, so the program's start-up is not counted; the program itself
    // has to switch it on around the code to be measured.
    run.start(valgrind,
        { QStringLiteral("--tool=callgrind"), QStringLiteral("--collect-atstart=no"),
            QStringLiteral("--callgrind-out-file=%1/cg.out").arg(dir.path()), o.cycle,
            QString::number(counts.cycles) });
    run.waitForFinished(600000);
    const QStringList files = dir.entryList({ QStringLiteral("cg.out.*") }, QDir::Files);
    // Each dump holds one phase. The phase's name comes from the client request that triggered the
    // dump, and a file without such a line is left out.
    for (const QString &name : files) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QString phase;
        double instructions = -1;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            // The prefix is 31 characters long, so what follows it is the phase's name. With 2000
            // cycles a summary of 5000000 is stored as 2500 instructions per cycle.
            if (line.startsWith("desc: Trigger: Client Request: "))
                phase = QString::fromLatin1(line.mid(31));
            else if (line.startsWith("summary:") || line.startsWith("totals:"))
                instructions
                    = line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toDouble();
        }
        if (!phase.isEmpty() && instructions >= 0)
            counts.instructionsPerCycle.insert(phase, instructions / counts.cycles);
    }
    counts.instructionsOk = counts.instructionsPerCycle.contains(QStringLiteral("wholeCycle"));
    if (!counts.instructionsOk)
        say(QStringLiteral("callgrind count failed: %1")
                .arg(QString::fromLocal8Bit(run.readAll().right(2000))));
    return counts;
}

// Counts by layout and serial number alone, without the checks on sender and counter that analyze
// makes. Both ends of the span are included, and they must be on the same clock as the arrival
// times.
qint64 ourDatagramsBetween(const BridgeRunResult &run, int serial, qint64 fromNs, qint64 toNs)
{
    qint64 count = 0;
    for (const UdpRecorder::Datagram &d : run.datagrams) {
        if (d.size == 72 && d.constantsOk && d.serialNumber == float(serial)
            && d.arrivalNs >= fromNs && d.arrivalNs <= toNs)
            ++count;
    }
    return count;
}

// System calls per cycle of the acquisition thread and of the bare loop (strace attached to
// the one thread), and user-space instructions per cycle of the acquisition thread (the live
// bridge under callgrind). A cycle is a datagram that reached the recorder in the window.
LiveCounts countLive(const BenchOptions &o, const QString &workDir, int serial)
{
    LiveCounts counts;
    counts.seconds = o.countSeconds;
    // One configuration serves both bridge runs below. The second run changes the policy, the
    // wrapper and the start time for good, so it has to come after the strace run.
    BridgeRunConfig config;
    config.veltraPath = o.veltra;
    config.simPath = o.sim;
    config.rateHz = 1000.0;
    config.bindWaitSeconds = o.bindWaitSeconds;
    config.serialNumber = serial;

    say(QStringLiteral("system calls of the acquisition thread: %1 s").arg(o.countSeconds));
    config.workDir = workDir + QStringLiteral("/strace");
    // The probe runs inside runBridge, so the locals it captures by reference are still alive. The
    // window lasts as long as the probe does, which is why config.seconds is not set here.
    config.probe = [&](qint64, qint64 tid) {
        counts.bridgeSyscalls = probes::straceThread(tid, o.countSeconds);
    };
    BridgeRunResult run = runBridge(config);
    // The run's error is used only where strace left none, so the more specific message is kept.
    if (!run.ok && counts.bridgeSyscalls.error.isEmpty())
        counts.bridgeSyscalls.error = run.error;
    // The cycles are counted over strace's own start and end and not over the run's window, since
    // attaching takes time in which no calls are counted.
    if (counts.bridgeSyscalls.ok)
        counts.bridgeSyscallCycles = ourDatagramsBetween(
            run, serial, counts.bridgeSyscalls.startNs, counts.bridgeSyscalls.endNs);
    else
        say(QStringLiteral("strace of the bridge: %1").arg(counts.bridgeSyscalls.error));

    if (!o.floor.isEmpty()) {
        say(QStringLiteral("system calls of the bare loop: %1 s").arg(o.countSeconds));
        RelayRunConfig relay;
        relay.program = o.floor;
        relay.arguments = QStringList { QStringLiteral("{slave}"), QStringLiteral("{port}") };
        // Linux keeps at most 15 characters of a thread's name, so the bare loop's name has to be
        // given in its cut form.
        relay.threadName = QStringLiteral("veltra-bench-fl");
        relay.simPath = o.sim;
        relay.workDir = workDir;
        relay.rateHz = 1000.0;
        // The CPU window has to pass before the probe starts, and its figures are not used here,
        // so it is kept short.
        relay.seconds = 2.0;
        // The process id serves as the thread id: on Linux a process's main thread has the same
        // number, and strace then attaches to that thread alone.
        relay.probe
            = [&](qint64 pid) { counts.floorSyscalls = probes::straceThread(pid, o.countSeconds); };
        const RelayRunResult r = runRelay(relay);
        if (counts.floorSyscalls.ok) {
            // Arrivals are recorded for the whole probe, including the time strace needs to attach
            // and to finish, so only those inside its window count as cycles.
            for (qint64 at : r.probeArrivalsNs) {
                if (at >= counts.floorSyscalls.startNs && at <= counts.floorSyscalls.endNs)
                    ++counts.floorSyscallCycles;
            }
        } else {
            say(QStringLiteral("strace of the bare loop: %1")
                    .arg(counts.floorSyscalls.error.isEmpty() ? r.error
                                                              : counts.floorSyscalls.error));
        }
    }

    const QString valgrind = QStandardPaths::findExecutable(QStringLiteral("valgrind"));
    if (valgrind.isEmpty()) {
        counts.instructionsError = QStringLiteral("valgrind was not found");
        return counts;
    }
    say(QStringLiteral("instructions of the acquisition thread (callgrind): %1 s")
            .arg(o.countSeconds));
    // Old dumps must go before the run, because dumpedInstructions searches this directory by file
    // name.
    QDir dir(workDir + QStringLiteral("/callgrind-live"));
    dir.removeRecursively();
    dir.mkpath(QStringLiteral("."));
    config.workDir = workDir + QStringLiteral("/callgrind-run");
    config.wrapper = probes::callgrindWrapper(valgrind, dir.path());
    // Valgrind runs one thread at a time: a real-time thread among them could starve the rest.
    config.realtime = false;
    // Code runs many times slower under valgrind, so the bridge gets 120 s to reach the steady
    // state in place of the default 20 s.
    config.startSeconds = 120.0;
    probes::InstructionWindow window;
    config.probe
        = [&](qint64 pid, qint64) { window = probes::callgrindWindow(pid, o.countSeconds); };
    run = runBridge(config);
    // If the run failed before the probe was called, the window holds no error of its own and the
    // run's error is reported.
    if (!window.ok) {
        counts.instructionsError = window.error.isEmpty() ? run.error : window.error;
    } else {
        // The function's name picks out the dump of the acquisition thread, and a negative result
        // means that no dump contained it. The text must therefore match the name that callgrind
        // writes for that function.
        counts.bridgeInstructions
            = probes::dumpedInstructions(dir.path(), QStringLiteral("BDAQ::doWork()"));
        counts.instructionCycles = ourDatagramsBetween(run, serial, window.startNs, window.endNs);
        if (counts.bridgeInstructions < 0)
            counts.instructionsError = QStringLiteral("no dump of the acquisition thread");
    }
    if (!counts.instructionsError.isEmpty())
        say(QStringLiteral("callgrind of the bridge: %1").arg(counts.instructionsError));
    return counts;
}

// A short check of the whole path that writes no report. It returns 0 on success, 1 on failure and
// 77 when the port stayed taken, the exit code that test runners such as Automake and Meson take
// as skipped.
int smoke(const BenchOptions &o, const QString &workDir)
{
    // bounded excludes its upper limit, so the number lies between 600000 and 999998. It has six
    // digits, and a float holds integers of that size exactly, which the comparison by equality in
    // analyze relies on.
    const int serial = 600000 + int(QRandomGenerator::global()->bounded(399999));
    BridgeRunConfig config;
    config.veltraPath = o.veltra;
    config.simPath = o.sim;
    config.workDir = workDir;
    config.rateHz = 1000.0;
    config.seconds = 3.0;
    config.bindWaitSeconds = o.bindWaitSeconds;
    config.serialNumber = serial;
    const BridgeRunResult run = runBridge(config);
    if (!run.ok) {
        say(QStringLiteral("smoke: %1").arg(run.error));
        return run.error.contains(QStringLiteral("stayed taken")) ? 77 : 1;
    }
    const BridgeFigures f = analyze(run, serial);
    say(QStringLiteral("smoke: %1").arg(describe(f)));
    // Sanity only: data flowed through the whole path at about the cycle's rate.
    const bool flowed = f.accepted > 0 && f.latencyMs.count > 0;
    // Anything from 180 to 220 datagrams per second passes, which leaves room for a short window
    // on a busy machine.
    const bool rate = std::abs(f.datagramsPerSecond - 200.0) <= 20.0;
    if (!flowed)
        say(QStringLiteral("smoke: no frame reached the recorder"));
    if (!rate)
        say(QStringLiteral("smoke: %1 datagrams/s is not within 10 % of 200")
                .arg(f.datagramsPerSecond));
    return flowed && rate ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    // The platform plugin is chosen when the application object is built, so the variable must be
    // set before that. A value set by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const BenchOptions o = parseBenchOptions(app.arguments());

    // The scratch directory is deleted when main returns; logs and recordings outlive the run only
    // if a work directory was given.
    QTemporaryDir scratch;
    const QString workDir = o.workDir.isEmpty() ? scratch.path() : o.workDir;
    if (o.smoke)
        return smoke(o, workDir);

    ReportData d;
    d.date = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd hh:mm 'UTC'"));
    d.cpuModel = procstat::cpuModel();
    d.kernel = procstat::kernelRelease();
    d.qtVersion = QString::fromLatin1(qVersion());
    d.processors = procstat::processors();
    d.loadStart = procstat::loadAverage();
    // One spinning process per processor, so that the loaded scenarios leave no processor idle.
    d.busyLoops = d.processors;
    say(QStringLiteral("load average at start: %1").arg(d.loadStart));

    // All bridge runs of this report share one serial number, and each result is analyzed with the
    // number its run was started with.
    const int serial = 600000 + int(QRandomGenerator::global()->bounded(399999));
    say(QStringLiteral("counting one cycle"));
    d.cycle = countCycle(o, workDir);
    d.live = countLive(o, workDir, serial);
    // A count of zero cycles means that the measurement did not succeed; the checks here also keep
    // the divisions valid.
    if (d.live.bridgeSyscallCycles > 0)
        say(QStringLiteral("acquisition thread: %1 system calls per cycle")
                .arg(double(d.live.bridgeSyscalls.total) / double(d.live.bridgeSyscallCycles), 0,
                    'f', 2));
    if (d.live.floorSyscallCycles > 0)
        say(QStringLiteral("bare loop: %1 system calls per cycle")
                .arg(double(d.live.floorSyscalls.total) / double(d.live.floorSyscallCycles), 0, 'f',
                    2));
    if (d.live.instructionCycles > 0 && d.live.bridgeInstructions >= 0)
        say(QStringLiteral("acquisition thread: %1 instructions per cycle")
                .arg(d.live.bridgeInstructions / double(d.live.instructionCycles), 0, 'f', 0));
    d.idle1000 = runScenario(o, QStringLiteral("idle"), 1000.0, o.seconds, true, 0,
        workDir + QStringLiteral("/idle1000"), serial);
    if (!o.floor.isEmpty())
        d.beside = runScenario(o, QStringLiteral("beside the bare loop"), 1000.0, o.besideSeconds,
            true, 0, workDir + QStringLiteral("/beside"), serial, o.floor);
    if (!o.floor.isEmpty()) {
        const QString recordingDir = workDir + QStringLiteral("/beside-recording");
        const QString file = recordingDir + QStringLiteral("/session.rec");
        // The directory must exist before the bridge starts, as the path of the recording inside
        // it is passed on the command line.
        QDir().mkpath(recordingDir);
        d.besideRecording = runScenario(o, QStringLiteral("beside the bare loop, recording"),
            1000.0, o.besideSeconds, true, 0, recordingDir, serial, o.floor, 0,
            { QStringLiteral("--record"), file });
        // The size is read after the run has ended, so it belongs to runSeconds, the whole run,
        // and not to the window alone. A file that was never created gives 0.
        d.besideRecording.recordingBytes = QFileInfo(file).size();
        say(QStringLiteral("recording: %1 bytes after %2 s")
                .arg(d.besideRecording.recordingBytes)
                .arg(d.besideRecording.runSeconds, 0, 'f', 1));
    }
    d.idle2194 = runScenario(o, QStringLiteral("idle"), 2194.0, o.seconds, true, 0,
        workDir + QStringLiteral("/idle2194"), serial);
    // Wraps runRelay so that socat and the bare loop are measured and reported in the same way,
    // for the same time.
    const auto relay = [&](const QString &what, double rate, const QString &program,
                           const QStringList &arguments, const QString &thread) {
        say(QStringLiteral("%1: %2 frames/s for %3 s").arg(what).arg(rate).arg(o.socatSeconds));
        RelayRunConfig config;
        config.program = program;
        config.arguments = arguments;
        config.threadName = thread;
        config.simPath = o.sim;
        config.workDir = workDir;
        config.rateHz = rate;
        config.seconds = o.socatSeconds;
        const RelayRunResult r = runRelay(config);
        if (!r.ok)
            say(QStringLiteral("%1 failed: %2").arg(what, r.error));
        else
            say(QStringLiteral("%1: CPU %2 %, %3 wake-ups/s, %4 bytes/s")
                    .arg(what)
                    .arg(r.cpuPercentTicks, 0, 'f', 2)
                    .arg(r.wakeupsPerSecond, 0, 'f', 0)
                    .arg(double(r.bytesRelayed) / r.seconds, 0, 'f', 0));
        return r;
    };
    // The option -u makes socat copy in one direction only, from the terminal to the port. The
    // words in braces are placeholders that are replaced for each run.
    const QStringList socatArguments = { QStringLiteral("-u"), QStringLiteral("OPEN:{slave},rawer"),
        QStringLiteral("UDP-SENDTO:127.0.0.1:{port}") };
    d.socat1000 = relay(
        QStringLiteral("socat"), 1000.0, QString(), socatArguments, QStringLiteral("socat"));
    d.socat2194 = relay(
        QStringLiteral("socat"), 2194.0, QString(), socatArguments, QStringLiteral("socat"));
    if (!o.floor.isEmpty())
        d.floor1000 = relay(QStringLiteral("floor"), 1000.0, o.floor,
            { QStringLiteral("{slave}"), QStringLiteral("{port}") },
            QStringLiteral("veltra-bench-fl"));
    // The two loaded runs differ only in the scheduling policy and the work directory, so their
    // figures can be compared directly.
    d.loadedRealtime = runScenario(o, QStringLiteral("real-time policy"), 1000.0, o.loadSeconds,
        true, d.busyLoops, workDir + QStringLiteral("/loaded-rt"), serial);
    d.loadedPlain = runScenario(o, QStringLiteral("VELTRA_NO_REALTIME=1"), 1000.0, o.loadSeconds,
        false, d.busyLoops, workDir + QStringLiteral("/loaded-plain"), serial);
    d.statusFloodPerSecond = StatusFloodPerSecond;
    d.statusFlood
        = runScenario(o, QStringLiteral("status port flooded"), 1000.0, o.loadSeconds, true, 0,
            workDir + QStringLiteral("/status-flood"), serial, QString(), d.statusFloodPerSecond);
    d.rigRealtime = ::geteuid() == 0; // what runBridge asks for; granted to root
    d.loadEnd = procstat::loadAverage();
    say(QStringLiteral("load average at end: %1").arg(d.loadEnd));

    // Without an output directory the figures appear on stderr only, and the exit code still tells
    // whether the runs succeeded.
    if (!o.outDir.isEmpty()) {
        QDir().mkpath(o.outDir);
        QFile md(QDir(o.outDir).filePath(QStringLiteral("performance.md")));
        if (!md.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            say(QStringLiteral("cannot write the report"));
            return 1;
        }
        md.write(renderMarkdown(d).toUtf8());
        if (!drawLatencyHistogram(d, QDir(o.outDir).filePath(QStringLiteral("latency.png")))) {
            say(QStringLiteral("cannot write the histogram"));
            return 1;
        }
        say(QStringLiteral("wrote performance.md and latency.png"));
    }
    // The exit code depends on the idle, loaded, flooded and relay runs. The cycle counts and the
    // two runs beside the bare loop do not change it, so a machine without strace or valgrind can
    // still finish with 0.
    const bool allRan = d.idle1000.ok && d.idle2194.ok && d.loadedRealtime.ok && d.loadedPlain.ok
        && d.statusFlood.ok && d.socat1000.ok && d.socat2194.ok
        && (o.floor.isEmpty() || d.floor1000.ok);
    return allRan ? 0 : 1;
}
