/*
 * Drives the receiver simulator, the bridge and a stub game as separate processes and stands in
 * for the game on UDP, so that a test judges the programs by what they print, send and leave
 * behind. Simulator output, bridge output and datagrams arrive through Qt signals and pile up in
 * members; the wait functions go through waitUntil, which spins the event loop so that those
 * signals are delivered while a condition is polled. The stub game reports through files in the
 * temporary directory instead. Times are wall-clock nanoseconds throughout, so that process
 * events, stub records and kernel receive times can be compared. A datagram counts as the bridge's
 * only if its sender port leads to a socket among the running bridge's descriptors.
 */
#include "e2eharness.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#ifndef VELTRA_BIN
#error "VELTRA_BIN must name the bridge's executable"
#endif
#ifndef VELTRA_SIM
#error "VELTRA_SIM must name the receiver simulator's executable"
#endif

namespace {

// 18 floats of 4 bytes each.
constexpr int DatagramSize = 72;
// The trailing space belongs to the prefix: what follows it in the event is the new port path.
const QLatin1String ReplugEvent("replug ");

// The stub's prelude; %1 is its directory. Descriptor lists are complete before the start is
// recorded, so a reader that sees the start may read them.
const char StubPrelude[]
    = "#!/bin/sh\n"
      "dir='%1'\n"
      "for f in /proc/$PPID/fd/*; do readlink \"$f\"; done > \"$dir/parentfds.$$\" 2>/dev/null\n"
      "for f in /proc/$$/fd/*; do readlink \"$f\"; done > \"$dir/ownfds.$$\" 2>/dev/null\n"
      "echo \"$$ $(date +%s%N)\" >> \"$dir/starts\"\n"
      "wait_for_quit() { while [ ! -e \"$dir/quit\" ]; do sleep 0.02; done; }\n"
      "ended() { date +%s%N > \"$dir/ended.$$\"; }\n";

// A file that does not exist yet reads as an empty list, so callers can poll for records the stub
// has still to write.
QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Inodes of the UDP sockets bound to 127.0.0.1, by local port, from /proc/net/udp.
QHash<quint16, QByteArray> loopbackUdpInodes()
{
    QHash<quint16, QByteArray> inodes;
    QFile table(QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly))
        return inodes;
    table.readLine(); // header
    while (!table.atEnd()) {
        // The columns are padded with varying spaces, so they are collapsed before the split.
        // Field 1 is the local address and port in hex, field 9 the inode: a local port of FF8C is
        // 65420.
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        if (fields.size() < 10)
            continue;
        const QList<QByteArray> local = fields.at(1).split(':');
        if (local.size() != 2)
            continue;
        inodes.insert(quint16(local.at(1).toUInt(nullptr, 16)), fields.at(9));
    }
    return inodes;
}

} // namespace

E2eHarness::E2eHarness(QObject *parent)
    : QObject(parent)
    , workDir(std::make_unique<QTemporaryDir>())
{
    QDir(workDir->path()).mkpath(QStringLiteral("stub"));
    QDir(workDir->path()).mkpath(QStringLiteral("nogame"));
    QDir(workDir->path()).mkpath(QStringLiteral("xdg/runtime"));
    // The XDG runtime directory is meant to be accessible to its owner alone, and programs may
    // refuse one with wider permissions.
    QFile::setPermissions(workDir->filePath(QStringLiteral("xdg/runtime")),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

E2eHarness::~E2eHarness()
{
    // The bridge gets SIGTERM and ten seconds to end its game itself; SIGKILL comes only after
    // that. It goes before the stubs, so that those still alive in the loop below are the ones it
    // left.
    if (bridgeRunning()) {
        bridge->terminate();
        if (!bridge->waitForFinished(10000)) {
            bridge->kill();
            bridge->waitForFinished(5000);
        }
    }
    // A bridge that was killed leaves its game behind.
    for (const qint64 pid : stubStarts()) {
        if (processAlive(pid))
            ::kill(pid_t(pid), SIGKILL);
    }
    stopSimulator();
    delete listenNotifier; // before its descriptor goes
    if (listenFd >= 0)
        ::close(listenFd);
}

// --- receiver simulator ---------------------------------------------------------------

bool E2eHarness::startSimulator(const QStringList &options, int timeoutMs)
{
    simulator = new QProcess(this);
    simulator->setProcessChannelMode(QProcess::SeparateChannels);
    // Its stdin stays an open pipe: the simulator ends when that reaches end of file.
    connect(simulator, &QProcess::readyReadStandardOutput, this, &E2eHarness::readSimulator);
    // Its events carry the simulator's own times: this process may read them late.
    simulator->start(
        QStringLiteral(VELTRA_SIM), options + QStringList { QStringLiteral("--event-times") });
    // The object stays in simulator even when the start fails; stopSimulator then finds it not
    // running and returns.
    if (!simulator->waitForStarted(timeoutMs))
        return false;
    // The bridge's acquisition thread asks for 10.
    constexpr int SimulatorPriority = 5;
    // Real-time scheduling needs a privilege that is often missing; a refusal does not fail the
    // start. The priority stays below the bridge's, so that the simulator does not preempt the
    // thread under test.
    sched_param param {};
    param.sched_priority = SimulatorPriority;
    simRealTime = ::sched_setscheduler(pid_t(simulator->processId()), SCHED_FIFO, &param) == 0;
    // The wait also ends when the simulator exits, so an early death is reported at once instead
    // of after the whole timeout. The second check tells the two outcomes apart.
    return waitUntil(
               [this] { return !simPorts.isEmpty() || simulator->state() == QProcess::NotRunning; },
               timeoutMs)
        && !simPorts.isEmpty();
}

void E2eHarness::readSimulator()
{
    // A read may end in the middle of a line. The unfinished rest stays in simBuffer until its
    // newline arrives.
    simBuffer += simulator->readAllStandardOutput();
    int newline;
    while ((newline = simBuffer.indexOf('\n')) >= 0) {
        const QString line = QString::fromLocal8Bit(simBuffer.left(newline)).trimmed();
        simBuffer.remove(0, newline + 1);
        // The first line is the port path, not an event, so it gets no entry in simEvents.
        if (simPorts.isEmpty()) {
            simPorts.append(line);
            continue;
        }
        // The last " @" is taken, since an event's own text might hold one. "cmd S @1200" has it
        // at 5: the event is "cmd S" and the time 1200. If no number follows, the line is kept
        // whole and stamped with the time it was read.
        const int stamp = int(line.lastIndexOf(QLatin1String(" @")));
        bool stamped = false;
        const qint64 atNs = stamp >= 0 ? line.mid(stamp + 2).toLongLong(&stamped) : 0;
        const QString event = stamped ? line.left(stamp) : line;
        simEvents.append(event);
        // Appended together with simEvents on every pass, since the two lists are matched by
        // index.
        simEventTimes.append(stamped ? atNs : nowNs());
        if (event.startsWith(ReplugEvent))
            simPorts.append(event.mid(ReplugEvent.size()));
    }
}

int E2eHarness::findSimulatorEvent(const QString &event, int from) const
{
    // A negative from starts at the beginning. The whole event must be equal, unlike in
    // findSimulatorReplug, which matches the prefix.
    for (int i = qMax(0, from); i < simEvents.size(); ++i) {
        if (simEvents.at(i) == event)
            return i;
    }
    return -1;
}

bool E2eHarness::waitForSimulatorEvent(const QString &event, int from, int timeoutMs)
{
    // The search restarts at from on each poll, so an event that is already in the list satisfies
    // the wait immediately.
    return waitUntil([&] { return findSimulatorEvent(event, from) >= 0; }, timeoutMs);
}

QString E2eHarness::simulatorLinkPath() const
{
    return workDir->filePath(QStringLiteral("usb-receiver-if00-port0"));
}

int E2eHarness::findSimulatorReplug(int from) const
{
    for (int i = qMax(0, from); i < simEvents.size(); ++i) {
        if (simEvents.at(i).startsWith(ReplugEvent))
            return i;
    }
    return -1;
}

bool E2eHarness::waitForSimulatorReplugs(int count, int timeoutMs)
{
    // simPorts also holds the first port, which is no replug: two replugs make three entries,
    // hence the strict comparison.
    return waitUntil([&] { return simPorts.size() > count; }, timeoutMs);
}

void E2eHarness::stopSimulator()
{
    if (!simulator || simulator->state() == QProcess::NotRunning)
        return;
    simulator->closeWriteChannel();
    if (!simulator->waitForFinished(5000)) {
        simulator->kill();
        simulator->waitForFinished(5000);
    }
    // Collects output still buffered after the exit, so that the last events are in the list when
    // this returns.
    readSimulator();
}

// --- stub game ------------------------------------------------------------------------

QString E2eHarness::stubDirectory() const
{
    return workDir->filePath(QStringLiteral("stub"));
}

QString E2eHarness::stubFile(const QString &name) const
{
    return QDir(stubDirectory()).filePath(name);
}

bool E2eHarness::writeStubGame(const QByteArray &body)
{
    QFile stub(stubFile(QStringLiteral("VeltraS")));
    if (!stub.open(QIODevice::WriteOnly))
        return false;
    // The directory is filled in before the body is appended, so a "%1" in the body stays as the
    // test wrote it.
    stub.write(QString::fromLatin1(StubPrelude).arg(stubDirectory()).toLocal8Bit() + body);
    // Closing flushes the script, and Linux refuses to execute a file that is still open for
    // writing.
    stub.close();
    return stub.setPermissions(stub.permissions() | QFile::ExeOwner);
}

QList<qint64> E2eHarness::stubStarts() const
{
    QList<qint64> pids;
    const QStringList lines = readLines(stubFile(QStringLiteral("starts")));
    // "4321 1700000000000000000" yields 4321; the start time after the space is dropped.
    for (const QString &line : lines)
        pids.append(line.section(QLatin1Char(' '), 0, 0).toLongLong());
    return pids;
}

QStringList E2eHarness::stubParentDescriptors(qint64 stubPid) const
{
    return readLines(stubFile(QStringLiteral("parentfds.%1").arg(stubPid)));
}

QStringList E2eHarness::stubOwnDescriptors(qint64 stubPid) const
{
    return readLines(stubFile(QStringLiteral("ownfds.%1").arg(stubPid)));
}

qint64 E2eHarness::stubEndedAtNs(qint64 stubPid) const
{
    const QStringList lines = readLines(stubFile(QStringLiteral("ended.%1").arg(stubPid)));
    // The shell creates the file before date writes into it, so an empty file also means that the
    // end is not recorded yet.
    return lines.isEmpty() ? -1 : lines.first().toLongLong();
}

void E2eHarness::tellStubToQuit()
{
    // Only the existence of the file matters: wait_for_quit looks for it every 20 ms. It is not
    // removed again, so a stub started later returns from wait_for_quit at once.
    QFile quit(stubFile(QStringLiteral("quit")));
    quit.open(QIODevice::WriteOnly);
}

// --- bridge ---------------------------------------------------------------------------

QProcessEnvironment E2eHarness::bridgeEnvironment(bool stubOnPath) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(
        QStringLiteral("XDG_RUNTIME_DIR"), workDir->filePath(QStringLiteral("xdg/runtime")));
    for (const char *name :
        { "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME" })
        environment.insert(QString::fromLatin1(name), workDir->filePath(QStringLiteral("xdg")));
    // The stub's directory comes first, so its VeltraS wins over an installed one. The system
    // directories have to follow, because the stub's script itself calls readlink, date and sleep.
    environment.insert(QStringLiteral("PATH"),
        stubOnPath ? stubDirectory() + QStringLiteral(":/usr/bin:/bin")
                   : workDir->filePath(QStringLiteral("nogame")));
    return environment;
}

bool E2eHarness::startBridge(const QStringList &arguments, const QProcessEnvironment &environment)
{
    return startBridge(arguments, environment, QString());
}

bool E2eHarness::startBridge(const QStringList &arguments, const QProcessEnvironment &environment,
    const QString &redirections)
{
    bridge = new QProcess(this);
    bridge->setProcessChannelMode(QProcess::MergedChannels);
    bridge->setProcessEnvironment(environment);
    connect(bridge, &QProcess::readyReadStandardOutput, this,
        [this] { bridgeOutput += bridge->readAllStandardOutput(); });
    // The exit time is when this process handles the signal, which can be later than the exit
    // itself. Output that came with the end is collected here, so the log is complete once
    // bridgeExitNs is set.
    connect(bridge, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this, [this] {
        bridgeExitNs = nowNs();
        bridgeOutput += bridge->readAllStandardOutput();
    });
    // In the shell form bash takes the executable as $0 and the arguments as "$@", so they need no
    // quoting; only redirections is parsed as shell text. exec keeps the pid, which the signals
    // and the /proc lookups rely on.
    if (redirections.isEmpty()) {
        bridge->start(QStringLiteral(VELTRA_BIN), arguments);
    } else {
        // bash, not sh: dash takes single-digit descriptors only.
        bridge->start(QStringLiteral("/bin/bash"),
            QStringList { QStringLiteral("-c"),
                QStringLiteral("exec \"$0\" \"$@\" ") + redirections, QStringLiteral(VELTRA_BIN) }
                + arguments);
    }
    if (!bridge->waitForStarted(5000))
        return false;
    // Kept in a member because QProcess reports 0 once the process has ended, while tests may
    // still ask for the pid.
    bridgeProcessId = bridge->processId();
    return true;
}

bool E2eHarness::bridgeRunning() const
{
    return bridge && bridge->state() != QProcess::NotRunning;
}

bool E2eHarness::waitForBridgeLog(const QString &fragment, int timeoutMs)
{
    // Searches everything logged since the start, so a fragment printed before the call matches
    // too.
    return waitUntil([&] { return bridgeLog().contains(fragment); }, timeoutMs);
}

bool E2eHarness::waitForBridgeExit(int timeoutMs)
{
    // Waits for the finished handler rather than for the process state, so that exit time and
    // final output are in place when this returns true.
    return waitUntil([this] { return bridge && bridgeExitNs >= 0; }, timeoutMs);
}

bool E2eHarness::sendSignalToBridge(int signalNumber)
{
    // The running check comes first because the pid is -1 before any start, and kill would take
    // that as every process it may signal.
    return bridgeRunning() && ::kill(pid_t(bridgeProcessId), signalNumber) == 0;
}

int E2eHarness::bridgeExitCode() const
{
    return bridge ? bridge->exitCode() : -1;
}

QProcess::ExitStatus E2eHarness::bridgeExitStatus() const
{
    // Without a bridge the answer is CrashExit, so that a run that never began cannot pass for a
    // normal exit.
    return bridge ? bridge->exitStatus() : QProcess::CrashExit;
}

// --- game listener --------------------------------------------------------------------

bool E2eHarness::listen(int timeoutMs)
{
    // readDatagrams reads until nothing is left and would block the test without SOCK_NONBLOCK.
    // SOCK_CLOEXEC keeps this socket out of the programs started later, whose descriptors the
    // tests inspect.
    listenFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd < 0)
        return false;
    // Kernel receive times, so that a busy test thread does not skew the arrival times.
    const int on = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    // 4 MiB, so that datagrams queue up while the test is busy elsewhere; the kernel may cap the
    // size.
    const int bufferBytes = 4 << 20;
    ::setsockopt(listenFd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(StatePort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = waitUntil(
        [&] {
            return ::bind(listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        },
        timeoutMs);
    if (!bound) {
        qWarning("cannot bind 127.0.0.1:%d: %s", int(StatePort), std::strerror(errno));
        ::close(listenFd);
        // Back to -1, so that the destructor does not close the same number a second time.
        listenFd = -1;
        return false;
    }
    listenNotifier = new QSocketNotifier(listenFd, QSocketNotifier::Read, this);
    connect(listenNotifier, &QSocketNotifier::activated, this, &E2eHarness::readDatagrams);
    return true;
}

void E2eHarness::readDatagrams()
{
    for (;;) {
        StateDatagram datagram;
        // Far more than a valid datagram needs, so that one of a wrong size keeps its real length
        // for the test to see.
        datagram.bytes.resize(2048);
        sockaddr_in sender {};
        iovec vector { datagram.bytes.data(), size_t(datagram.bytes.size()) };
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        msghdr message {};
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t size = ::recvmsg(listenFd, &message, 0);
        // The usual way out: the queue is empty and recvmsg would block.
        if (size < 0)
            return;
        datagram.bytes.resize(int(size));
        // A fallback that the kernel's timestamp replaces when the message carries one; both are
        // on the realtime clock.
        datagram.arrivalNs = nowNs();
        for (cmsghdr *header = CMSG_FIRSTHDR(&message); header;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMPNS) {
                timespec stamp {};
                // Copied out because the control data need not be aligned for a timespec.
                std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
                datagram.arrivalNs = qint64(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
            }
        }
        datagram.senderPort = ntohs(sender.sin_port);
        // With any other size the floats stay zero and only bytes tells what came.
        if (size == DatagramSize) {
            for (int i = 0; i < 18; ++i) {
                // The integer step fixes the byte order whatever the host's: bytes 00 00 80 3F
                // become 0x3F800000, which copied into a float is 1.0.
                const quint32 bits = qFromLittleEndian<quint32>(datagram.bytes.constData() + 4 * i);
                std::memcpy(&datagram.floats[std::size_t(i)], &bits, sizeof bits);
            }
        }
        if (sentByBridge(datagram.senderPort))
            fromBridge.append(datagram);
        else
            ++foreignCount;
    }
}

bool E2eHarness::sentByBridge(quint16 senderPort)
{
    if (bridgePorts.contains(senderPort))
        return true;
    // With no bridge running the answer is no, but the port is not remembered, so it is looked up
    // if it sends again later. The two sets keep the walk through /proc to one per port rather
    // than one per datagram.
    if (otherPorts.contains(senderPort) || !bridgeRunning())
        return false;
    // A port is the bridge's when one of its descriptors is the socket bound to it.
    const QByteArray inode = loopbackUdpInodes().value(senderPort);
    if (!inode.isEmpty()) {
        const QByteArray wanted = "socket:[" + inode + ']';
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(bridgeProcessId));
        // The entries are links such as "socket:[12345]" that lead to no real path; QDir lists
        // such links only with the System filter.
        const QStringList entries
            = fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System);
        for (const QString &entry : entries) {
            char target[64];
            const ssize_t length = ::readlink(
                QFile::encodeName(fds.filePath(entry)).constData(), target, sizeof target);
            // readlink adds no terminating zero, so the length it returns bounds the comparison.
            if (length > 0 && QByteArray(target, int(length)) == wanted) {
                bridgePorts.insert(senderPort);
                return true;
            }
        }
    }
    otherPorts.insert(senderPort);
    return false;
}

bool E2eHarness::waitForDatagram(
    const std::function<bool(const StateDatagram &)> &match, int timeoutMs)
{
    // Lives across the polls, so each datagram is offered to match at most once. A match function
    // that counts, as in waitForDatagrams, depends on that.
    int checked = 0;
    return waitUntil(
        [&] {
            for (; checked < fromBridge.size(); ++checked) {
                if (match(fromBridge.at(checked)))
                    return true;
            }
            return false;
        },
        timeoutMs);
}

bool E2eHarness::waitForDatagrams(int count, qint64 afterNs, int timeoutMs)
{
    int seen = 0;
    return waitForDatagram(
        [&](const StateDatagram &datagram) {
            // Earlier arrivals fail the first test and are not counted. With a count of 3, the
            // third datagram at or after afterNs ends the wait.
            return datagram.arrivalNs >= afterNs && ++seen >= count;
        },
        timeoutMs);
}

// --- helpers --------------------------------------------------------------------------

qint64 E2eHarness::simulatorPid() const
{
    return simulator && simulator->state() == QProcess::Running ? simulator->processId() : -1;
}

bool E2eHarness::waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        // The condition gets one last try after the deadline, as a late wakeup may have delivered
        // what it waits for. It is also tested before any waiting, so a timeout of 0 is a plain
        // check.
        if (clock.elapsed() >= timeoutMs)
            return condition();
        QTest::qWait(5);
    }
    return true;
}

qint64 E2eHarness::nowNs()
{
    // The realtime clock, because the stub's `date +%s%N` and the kernel's receive times use it as
    // well.
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool E2eHarness::processAlive(qint64 pid)
{
    // Signal 0 only probes. Zero and negative pids are turned away first, since kill would address
    // process groups with them.
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The state follows the command name, which is in parentheses and may hold spaces.
    const int end = line.lastIndexOf(')');
    if (end < 0 || line.size() < end + 3)
        return true;
    // For "812 (my game) S 1 ..." the state is two characters after the last parenthesis. Z is a
    // zombie, ended but not reaped, and X is dead.
    const char state = line.at(end + 2);
    return state != 'Z' && state != 'X';
}

qint64 E2eHarness::cpuTimeMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const int end = line.lastIndexOf(')');
    if (end < 0)
        return -1;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    const QList<QByteArray> fields = line.mid(end + 2).split(' ');
    // The list begins at field 3, so field 14 has index 11 and field 15 index 12; thirteen entries
    // are the least that hold both.
    if (fields.size() < 13)
        return -1;
    const qint64 ticks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
    // Multiplied before the division to keep the fraction: at 100 ticks a second, 257 ticks are
    // 2570 ms.
    return ticks * 1000 / ::sysconf(_SC_CLK_TCK);
}

qint64 E2eHarness::residentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // "VmRSS:    5120 kB" gives 5120. A zombie has no such line, which leads to the -1 below.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

int E2eHarness::openDescriptors(qint64 pid)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // A missing directory would list as empty; the check keeps a process that has gone (-1) apart
    // from one with no descriptors (0).
    if (!fds.exists())
        return -1;
    return int(fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}
