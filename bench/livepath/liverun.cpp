/*
 * Runs one measurement at a time, either of the bridge or of a relay such as socat, against a
 * receiver simulator on a pseudo-terminal, and returns the readings. In both runs the UDP receiver
 * is bound first, then the simulator is started, since the program under test needs the slave path
 * it prints; CPU counters are read at both ends of a timed window and everything is shut down
 * again. A bridge run can add busy cores, a flood of the status port and the bare loop on a
 * simulator of its own, each held by an object whose destructor ends it. Failures come back as
 * text in the result's error field with ok left unset.
 */
#include "liverun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr qint64 NsPerSecond = 1000000000;
// The bare loop beside the bridge: both read every 5 s as well, for the spread of the ratio.
constexpr qint64 FloorSampleNs = 5 * NsPerSecond;

// Linux schedules threads, not processes, so the policy is set on each entry of the process's task
// directory. Threads that start later are not visited. False means that at least one thread was
// refused, or that no thread was found because the process is gone.
bool setProcessRealtime(qint64 pid, int priority)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    bool all = true;
    const QStringList entries = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &tid : entries) {
        sched_param param {};
        param.sched_priority = priority;
        // The system call stands before "&& all" so that it is still made for the remaining
        // threads after one has failed.
        all = ::sched_setscheduler(pid_t(tid.toLongLong()), SCHED_FIFO, &param) == 0 && all;
    }
    return all && !entries.isEmpty();
}

// Spinning children, one per busy core asked for; ended by pid.
class BusyLoops
{
public:
    // The child never leaves this loop and calls nothing, so locks that other threads of the
    // parent held at the fork do not matter to it. A failed fork just means one loop fewer.
    explicit BusyLoops(int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                // volatile forces a real load and store on each turn, so the compiler cannot drop
                // the loop.
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (pid > 0)
                pids.push_back(pid);
        }
    }
    ~BusyLoops()
    {
        // All are killed before the first wait, so the load ends at once on every core. The waits
        // then reap the children; until then they would stay as zombies.
        for (pid_t pid : pids)
            ::kill(pid, SIGKILL);
        for (pid_t pid : pids)
            ::waitpid(pid, nullptr, 0);
    }

private:
    std::vector<pid_t> pids;
};

// PATH without any directory that holds the game, so that the bridge cannot start it (the
// game would bind the port the recorder listens on).
QString pathWithoutGame()
{
    // Empty entries are dropped as well, because in PATH they stand for the current directory.
    const QStringList dirs
        = qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    QStringList kept;
    for (const QString &dir : dirs) {
        if (!QFileInfo::exists(dir + QStringLiteral("/VeltraS")))
            kept << dir;
    }
    return kept.join(QLatin1Char(':'));
}

// Returns either the slave path or an error message. Callers tell them apart by the leading slash,
// so no message here may begin with one.
QString startSimulator(QProcess &sim, const QString &simPath, const QStringList &arguments)
{
    sim.setProgram(simPath);
    sim.setArguments(arguments);
    sim.setProcessChannelMode(QProcess::SeparateChannels);
    sim.start(QIODevice::ReadWrite);
    if (!sim.waitForStarted(5000))
        return QStringLiteral("simulator did not start: %1").arg(sim.errorString());
    // One read may bring just part of a line, hence the loop. The 5 s limit applies to each wait,
    // not to the whole line.
    while (!sim.canReadLine()) {
        if (!sim.waitForReadyRead(5000))
            return QStringLiteral("simulator printed no slave path");
    }
    return QString::fromLocal8Bit(sim.readLine()).trimmed();
}

// Asks first and forces later: end of file on the simulator's stdin, then SIGTERM after 5 s, then
// SIGKILL after 3 s more. It returns at once for a process that never started, so error paths may
// call it freely.
void stopSimulator(QProcess &sim)
{
    if (sim.state() == QProcess::NotRunning)
        return;
    sim.closeWriteChannel();
    if (!sim.waitForFinished(5000)) {
        sim.terminate();
        if (!sim.waitForFinished(3000))
            sim.kill();
        sim.waitForFinished(3000);
    }
}

// Each line holds two integers with one space between them. Other lines are skipped, among them
// the empty piece that split() leaves after the last newline. A missing file gives an empty list,
// which runBridge reports as an error.
std::vector<FrameWrite> readWriteLog(const QString &path)
{
    std::vector<FrameWrite> frames;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return frames;
    const QList<QByteArray> lines = file.readAll().split('\n');
    frames.reserve(size_t(lines.size()));
    for (const QByteArray &line : lines) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() != 2)
            continue;
        frames.push_back({ parts.at(0).toLongLong(), parts.at(1).toLongLong() });
    }
    return frames;
}

// The counting allocator's table: slots of { tid, count }.
qint64 allocationsOfThread(const QString &tablePath, qint64 tid)
{
    // -1 means unknown (no such thread, or no table because the run had no shim) and must be kept
    // apart from 0, which is a real count.
    QFile file(tablePath);
    if (tid < 0 || !file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray table = file.readAll();
    const auto *entries = reinterpret_cast<const qint64 *>(table.constData());
    // Steps over whole pairs and stops before an incomplete one: 40 bytes are 5 numbers, so i
    // takes 0 and 2 and the fifth number is left alone.
    for (int i = 0; i + 1 < table.size() / int(sizeof(qint64)); i += 2) {
        if (entries[i] == tid)
            return entries[i + 1];
    }
    return 0; // the thread never allocated
}

// Appends, so that a caller can drain often during a run and still end up with one list.
void drain(UdpRecorder &recorder, std::vector<UdpRecorder::Datagram> &into)
{
    auto more = recorder.take();
    into.insert(into.end(), more.begin(), more.end());
}

// Zero and negative times return at once, so callers can pass "deadline minus now" without
// checking whether it has passed.
void waitNs(qint64 ns)
{
    if (ns > 0)
        QThread::usleep(quint64(ns / 1000));
}

// A game that floods the bridge's status port from a thread of its own: 24-byte datagrams,
// paced by the clock at the rate asked for, until destroyed.
class StatusFlood
{
public:
    explicit StatusFlood(int perSecond)
        : worker([this, perSecond] { run(perSecond); })
    { }
    // The flag must be set before the join, or the worker would never leave its loop. It is looked
    // at once per datagram, so the join can take as long as one pacing sleep.
    ~StatusFlood()
    {
        stopping = true;
        worker.join();
    }
    qint64 sent() const { return sentCount; }

private:
    void run(int perSecond)
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(StatusPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The status datagram's size and others, as a confused game might send them, random
        // bytes but for some requests of the mode the bridge is in already (2.0).
        const int sizes[] = { 24, 0, 24, 1, 24, 23, 24, 25, 24, 1400 };
        char payload[1400];
        // The fixed seed makes each run send the same sequence of bytes.
        std::mt19937 random(20261230);
        const qint64 startNs = monotonicNs();
        for (qint64 sent = 1; !stopping; ++sent) {
            const int size = sizes[sent % 10];
            for (int i = 0; i < size; ++i)
                payload[i] = char(random());
            // Every even index of sizes is 24, so each fourth datagram qualifies: numbers 4, 8, 12
            // and so on carry 2.0 in bytes 4 to 7, over the random bytes just written.
            if (size == 24 && sent % 4 == 0) {
                const float stateRequest = 2.0f;
                std::memcpy(payload + 4, &stateRequest, sizeof stateRequest);
            }
            ::sendto(fd, payload, size_t(size), 0, reinterpret_cast<sockaddr *>(&address),
                sizeof address);
            sentCount = sent;
            // Ahead of the rate: sleep a little.
            const qint64 dueNs = startNs + sent * NsPerSecond / perSecond;
            // Due times count from the start, not from the previous send, so a late wake-up is
            // made good by sending without sleep until the schedule is met. At 1000 a second,
            // datagram 5 is followed by a wait until 5 ms after the start.
            if (dueNs > monotonicNs())
                waitNs(dueNs - monotonicNs());
        }
        ::close(fd);
    }

    static constexpr quint16 StatusPort = 65422;
    std::atomic<bool> stopping { false };
    std::atomic<qint64> sentCount { 0 };
    // Declared last on purpose: members are initialised in this order, and the thread uses the two
    // atomics as soon as it is constructed.
    std::thread worker;
};

// The bare loop on a simulator stream of its own, relaying to a sink of its own.
class FloorBeside
{
public:
    // Returns an empty string on success, else the error. The order is fixed by the loop's
    // arguments: it needs the slave path from the simulator and the port of a sink that is already
    // bound.
    QString start(const BridgeRunConfig &config)
    {
        if (!sink.bind(0) || !sink.start(false))
            return QStringLiteral("cannot bind a loopback port for the bare loop");
        const QString slave = startSimulator(sim, config.simPath,
            { QStringLiteral("--rate"), QString::number(config.rateHz),
                QStringLiteral("--start-streaming") });
        if (!slave.startsWith(QLatin1Char('/')))
            return slave;
        // Priority 20 puts the simulator above the 10 given to the loop, so the loop being
        // measured cannot hold up its own input.
        if (config.rigRealtime)
            setProcessRealtime(sim.processId(), 20);
        floor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        floor.start(config.floorPath, { slave, QString::number(sink.port()) });
        if (!floor.waitForStarted(5000))
            return QStringLiteral("the bare loop did not start");
        // At the bridge's policy, so that the two are compared on equal terms.
        if (config.realtime)
            setProcessRealtime(floor.processId(), 10);
        return QString();
    }
    qint64 pid() const { return floor.processId(); }
    // Takes what the sink holds and counts the arrivals inside the window, both ends included.
    // Call it once per window: the datagrams it has taken are not there for a second count.
    qint64 datagramsBetween(qint64 fromNs, qint64 toNs)
    {
        qint64 count = 0;
        for (const UdpRecorder::Datagram &d : sink.take()) {
            if (d.arrivalNs >= fromNs && d.arrivalNs <= toNs)
                ++count;
        }
        return count;
    }
    void drain() { sink.take(); }
    // Also runs after a start() that failed halfway, hence the check on the state. The loop has no
    // end of its own, so it is killed outright.
    ~FloorBeside()
    {
        if (floor.state() != QProcess::NotRunning) {
            floor.kill();
            floor.waitForFinished(3000);
        }
        stopSimulator(sim);
        sink.stop();
    }

private:
    UdpRecorder sink;
    QProcess sim;
    QProcess floor;
};

} // namespace

// The steps depend on each other: port, simulator, optional bare loop, bridge, steady state,
// measured window, shutdown, logs. The logs are read last, after the processes that write them
// have ended.
BridgeRunResult runBridge(const BridgeRunConfig &config)
{
    BridgeRunResult result;
    QDir work(config.workDir);
    work.mkpath(QStringLiteral("."));

    // A copy of the bridge in a directory of its own: the game is looked for beside it.
    const QString bridge = work.filePath(QStringLiteral("veltra"));
    // QFile::copy does not overwrite, so a copy left by an earlier run in the same directory would
    // make it fail.
    QFile::remove(bridge);
    if (!QFile::copy(config.veltraPath, bridge)) {
        result.error = QStringLiteral("cannot copy the bridge");
        return result;
    }
    QFile::setPermissions(
        bridge, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    UdpRecorder recorder;
    // Tries once a second. With a limit of 180 the error comes at the 181st failed attempt; with 0
    // it comes at the first.
    while (!recorder.bind(65420)) {
        // Another program (a test of the same project, say) holds the game's port.
        if (result.bindWaitedSeconds >= config.bindWaitSeconds) {
            result.error
                = QStringLiteral("port 65420 stayed taken for %1 s").arg(result.bindWaitedSeconds);
            return result;
        }
        QThread::sleep(1);
        ++result.bindWaitedSeconds;
    }
    // The recorder runs at the normal policy, as the game does: waking it is part of what a
    // send costs the bridge. Its arrival times are the kernel's and do not depend on it.
    recorder.start(false);

    const QString writeLog = work.filePath(QStringLiteral("frames.log"));
    // Without this, frames from an earlier run in the same directory could be taken for frames of
    // this one.
    QFile::remove(writeLog);
    QProcess sim;
    const QString slave = startSimulator(sim, config.simPath,
        { QStringLiteral("--rate"), QString::number(config.rateHz), QStringLiteral("--serial"),
            QString::number(config.serialNumber), QStringLiteral("--write-log"), writeLog });
    if (!slave.startsWith(QLatin1Char('/'))) {
        result.error = slave;
        return result;
    }
    if (config.rigRealtime)
        result.rigRealtimeGranted = setProcessRealtime(sim.processId(), 20);
    // Lives until the function returns, so the bare loop runs through the whole window and its
    // destructor cleans up on each later return.
    std::unique_ptr<FloorBeside> floorBeside;
    if (!config.floorPath.isEmpty()) {
        floorBeside = std::make_unique<FloorBeside>();
        const QString error = floorBeside->start(config);
        if (!error.isEmpty()) {
            result.error = error;
            stopSimulator(sim);
            return result;
        }
    }

    const QString tablePath = work.filePath(QStringLiteral("alloc.table"));
    QProcess veltra;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("PATH"), pathWithoutGame());
    // A runtime folder of its own: one bridge runs per user session, and this one must not
    // meet another that runs beside the benchmark.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), work.absolutePath());
    // Logging rules inherited from the caller could change what reaches veltra.log, which is
    // searched for the policy line at the end.
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    // The variable is removed, not just left unset here, because the copied environment may
    // already hold it.
    if (config.realtime)
        env.remove(QStringLiteral("VELTRA_NO_REALTIME"));
    else
        env.insert(QStringLiteral("VELTRA_NO_REALTIME"), QStringLiteral("1"));
    if (!config.shimPath.isEmpty()) {
        env.insert(QStringLiteral("LD_PRELOAD"), config.shimPath);
        env.insert(QStringLiteral("VELTRA_ALLOC_TABLE"), tablePath);
    }
    veltra.setProcessEnvironment(env);
    const QString bridgeLog = work.filePath(QStringLiteral("veltra.log"));
    veltra.setStandardOutputFile(bridgeLog);
    veltra.setProcessChannelMode(QProcess::MergedChannels);
    const QStringList arguments
        = QStringList { QStringLiteral("--port"), slave } + config.bridgeArguments;
    // The wrapper's first entry is the program and the rest are its own arguments; the bridge's
    // path and arguments follow. The environment above, LD_PRELOAD included, applies to the
    // wrapper too.
    if (config.wrapper.isEmpty())
        veltra.start(bridge, arguments);
    else
        veltra.start(
            config.wrapper.first(), config.wrapper.mid(1) + QStringList { bridge } + arguments);
    if (!veltra.waitForStarted(5000)) {
        result.error = QStringLiteral("bridge did not start: %1").arg(veltra.errorString());
        stopSimulator(sim);
        return result;
    }
    // This is the process started above. With a wrapper, the readings are the bridge's if the
    // wrapper replaces itself by exec and so keeps the pid.
    const qint64 pid = veltra.processId();

    // Steady state: the serial-number exchange is over once datagrams carry our number.
    const float ourSerial = float(config.serialNumber);
    const qint64 giveUp = monotonicNs() + qint64(config.startSeconds * double(NsPerSecond));
    qint64 steadyNs = 0;
    // Ends on the first datagram with our number, on the time limit, or as soon as the bridge is
    // seen to have exited. A steadyNs of 0 means "not seen yet".
    while (steadyNs == 0 && monotonicNs() < giveUp && veltra.state() == QProcess::Running) {
        QThread::msleep(20);
        sim.readAll();
        // Remembers where the new datagrams begin, so each is examined once however long the start
        // takes.
        const size_t seen = result.datagrams.size();
        drain(recorder, result.datagrams);
        for (size_t i = seen; i < result.datagrams.size() && steadyNs == 0; ++i) {
            // Exact comparison of floats: whole numbers up to 16777216 convert without loss.
            if (result.datagrams[i].serialNumber == ourSerial)
                steadyNs = result.datagrams[i].arrivalNs;
        }
    }
    if (steadyNs == 0) {
        result.error = QStringLiteral("no datagram of ours reached the steady state");
    } else {
        std::unique_ptr<BusyLoops> load;
        qint64 settle = NsPerSecond;
        if (config.busyLoops > 0) {
            load = std::make_unique<BusyLoops>(config.busyLoops);
            settle = 2 * NsPerSecond;
        }
        std::unique_ptr<StatusFlood> flood;
        if (config.statusFloodPerSecond > 0)
            flood = std::make_unique<StatusFlood>(config.statusFloodPerSecond);
        // The settling time counts from the arrival of the first steady datagram, so time already
        // spent starting the load is part of it. Under load it is 2 s, otherwise 1 s.
        waitNs(steadyNs + settle - monotonicNs());
        const qint64 tid = procstat::threadId(pid, QStringLiteral("acquisition"));
        result.windowStartNs = monotonicNs();
        result.cpuStart = procstat::readCpu(pid, QStringLiteral("acquisition"));
        if (floorBeside) {
            // Throws away what the loop sent before the window, so the sink does not start with a
            // backlog.
            floorBeside->drain();
            // Linux keeps 15 characters of a thread's name, so veltra-bench-floor has to be looked
            // up as "veltra-bench-fl".
            result.floorCpuStart
                = procstat::readCpu(floorBeside->pid(), QStringLiteral("veltra-bench-fl"));
        }
        result.allocationsStart = allocationsOfThread(tablePath, tid);
        // The flood has been running since before the settling time, so its count is taken here
        // and subtracted at the end.
        const qint64 floodStart = flood ? flood->sent() : 0;
        const qint64 end = result.windowStartNs + qint64(config.seconds * double(NsPerSecond));
        // A probe does its own timing: the sampling loop below is skipped, and the window lasts as
        // long as the probe takes, whatever config.seconds says.
        if (config.probe)
            config.probe(pid, tid);
        qint64 nextSample = result.windowStartNs + FloorSampleNs;
        while (!config.probe && monotonicNs() < end) {
            QThread::msleep(200);
            sim.readAll();
            drain(recorder, result.datagrams);
            // No sample is taken unless a full 5 s remain after it, since the end readings close
            // the last interval. A 30 s window gives samples at 5, 10, 15, 20 and 25 s, six
            // intervals in all; a 12 s window gives one, at 5 s.
            if (floorBeside && monotonicNs() >= nextSample && nextSample + FloorSampleNs <= end) {
                result.besideSamples.push_back(
                    { procstat::readCpu(pid, QStringLiteral("acquisition")),
                        procstat::readCpu(floorBeside->pid(), QStringLiteral("veltra-bench-fl")) });
                // Advances from the planned time, not from now, so the up to 200 ms of polling
                // delay does not add up.
                nextSample += FloorSampleNs;
            }
        }
        // Clock first, counters after it, in the same order as at the start, so both ends carry a
        // similar delay.
        result.windowEndNs = monotonicNs();
        result.cpuEnd = procstat::readCpu(pid, QStringLiteral("acquisition"));
        if (floorBeside) {
            result.floorCpuEnd
                = procstat::readCpu(floorBeside->pid(), QStringLiteral("veltra-bench-fl"));
            result.floorDatagrams
                = floorBeside->datagramsBetween(result.windowStartNs, result.windowEndNs);
        }
        result.allocationsEnd = allocationsOfThread(tablePath, tid);
        if (flood)
            result.statusDatagramsSent = flood->sent() - floodStart;
        // Has to be read while the bridge is alive; its /proc entry goes with it.
        result.peakResidentKb = procstat::peakResidentKb(pid);
        // The busy loops end before the wait, so the last datagrams do not have to compete with
        // them for a core.
        load.reset();
        // Let the datagrams that carry the window's last frames arrive.
        QThread::msleep(300);
        result.ok = true;
    }

    veltra.terminate();
    if (!veltra.waitForFinished(10000)) {
        veltra.kill();
        veltra.waitForFinished(3000);
    }
    stopSimulator(sim);
    recorder.stop();
    // A last drain after the stop collects what arrived since the sampling loop, including the 300
    // ms of grace.
    drain(recorder, result.datagrams);
    result.frames = readWriteLog(writeLog);

    QFile log(bridgeLog);
    if (log.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = log.readAll().split('\n');
        for (const QByteArray &line : lines) {
            // The text searched for is 19 characters long, so mid(at + 19) starts right behind the
            // colon. If several lines match, the last one wins.
            const int at = line.indexOf("acquisition thread:");
            if (at >= 0)
                result.policyLine = QString::fromLocal8Bit(line.mid(at + 19)).trimmed();
        }
    }
    // Tested only when the run went well so far, so an earlier error message is not overwritten.
    if (result.ok && result.frames.empty()) {
        result.ok = false;
        result.error = QStringLiteral("the simulator logged no frame");
    }
    return result;
}

// Measures any program that carries the simulator's stream to a UDP port. The CPU window comes
// first and the optional probe after it, so the probe's cost stays out of the percentages.
RelayRunResult runRelay(const RelayRunConfig &config)
{
    RelayRunResult result;
    const QString program = config.program.isEmpty()
        ? QStandardPaths::findExecutable(QStringLiteral("socat"))
        : config.program;
    if (program.isEmpty()) {
        result.error = QStringLiteral("socat not found");
        return result;
    }
    UdpRecorder sink;
    if (!sink.bind(0) || !sink.start(false)) {
        result.error = QStringLiteral("cannot bind a loopback port for the relay");
        return result;
    }
    QProcess sim;
    const QString slave = startSimulator(sim, config.simPath,
        { QStringLiteral("--rate"), QString::number(config.rateHz),
            QStringLiteral("--start-streaming") });
    if (!slave.startsWith(QLatin1Char('/'))) {
        result.error = slave;
        return result;
    }
    QProcess relay;
    relay.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments;
    // Taken by value because replace() edits in place. "{slave}" and "{port}" may stand anywhere
    // within an argument, as in an address with options around it.
    for (QString argument : config.arguments) {
        argument.replace(QStringLiteral("{slave}"), slave);
        argument.replace(QStringLiteral("{port}"), QString::number(sink.port()));
        arguments << argument;
    }
    relay.start(program, arguments);
    if (!relay.waitForStarted(5000)) {
        result.error = QStringLiteral("%1 did not start").arg(QFileInfo(program).fileName());
        stopSimulator(sim);
        return result;
    }
    // Two seconds for the relay to open the terminal and settle; its start-up cost falls outside
    // the window.
    QThread::msleep(2000);
    const qint64 pid = relay.processId();
    const qint64 bytesBefore = sink.bytesReceived();
    const qint64 t0 = monotonicNs();
    const procstat::CpuReading a = procstat::readCpu(pid, config.threadName);
    const qint64 end = t0 + qint64(config.seconds * double(NsPerSecond));
    while (monotonicNs() < end) {
        QThread::msleep(200);
        sim.readAll();
        // The datagrams themselves are not needed here, just the byte total; taking them keeps
        // them from piling up.
        sink.take();
    }
    const qint64 t1 = monotonicNs();
    const procstat::CpuReading b = procstat::readCpu(pid, config.threadName);
    result.bytesRelayed = sink.bytesReceived() - bytesBefore;
    if (config.probe && relay.state() == QProcess::Running) {
        // Empties the sink before the probe. The time check below then drops arrivals that fall
        // just outside it.
        sink.take();
        const qint64 probeStart = monotonicNs();
        config.probe(pid);
        const qint64 probeEnd = monotonicNs();
        for (const UdpRecorder::Datagram &d : sink.take()) {
            if (d.arrivalNs >= probeStart && d.arrivalNs <= probeEnd)
                result.probeArrivalsNs.push_back(d.arrivalNs);
        }
    }
    // Uses the time that really passed: the loop sleeps in steps of 200 ms and can overrun
    // config.seconds.
    result.seconds = double(t1 - t0) / 1e9;
    result.cpuPercentTicks = procstat::percentFromTicks(a, b, t1 - t0);
    result.cpuPercentRuntime = procstat::percentFromRuntime(a.runtimeNs, b.runtimeNs, t1 - t0);
    // Each time the thread is put on a CPU counts as one timeslice: 4000 more of them over 20 s
    // give 200 a second.
    result.wakeupsPerSecond = double(b.threadTimeslices - a.threadTimeslices) / result.seconds;
    // A relay that died during the window would show a low CPU figure, so the run counts only if
    // both readings worked and the relay is still running.
    result.ok = a.ok && b.ok && relay.state() == QProcess::Running;
    if (!result.ok)
        result.error = QStringLiteral("%1 ended early").arg(QFileInfo(program).fileName());
    relay.terminate();
    if (!relay.waitForFinished(3000))
        relay.kill();
    relay.waitForFinished(3000);
    stopSimulator(sim);
    sink.stop();
    return result;
}
