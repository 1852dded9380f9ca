/*
 * Measures the bridge from outside and surrounds it with misbehaving peers. The free functions
 * reduce logs, event lists and datagram records to plain values, or read signal masks, counters
 * and sockets from /proc. DatagramFlood and NoiseWriter each run one worker thread that shares two
 * atomics with the test: the stop flag goes in and a running count comes out. UnprivilegedBridge
 * configures its process in the constructor, which either records a reason that makes start refuse
 * or leaves it ready; environment changes belong between the two, and the waiting functions then
 * poll the log or the process state.
 */
#include "faultfixtures.h"

#include "ptypair.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <chrono>
#include <csignal>
#include <cstring>
#include <random>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef VELTRA_BIN
#error "VELTRA_BIN must name the bridge's executable"
#endif

namespace faults {

QStringList statusTexts(const QString &bridgeLog)
{
    // The pattern is not anchored, so text before "status: " on the same line does no harm. A
    // status with nothing after it still gives an entry, an empty string.
    static const QRegularExpression line(QStringLiteral("status: ([^\\n]*)"));
    QStringList texts;
    auto matches = line.globalMatch(bridgeLog);
    while (matches.hasNext())
        texts.append(matches.next().captured(1).trimmed());
    return texts;
}

QString lastStatus(const QString &bridgeLog)
{
    const QStringList texts = statusTexts(bridgeLog);
    // An empty result means either no status line or a last one without text; statusTexts tells
    // the two apart.
    return texts.isEmpty() ? QString() : texts.last();
}

QVector<StateDatagram> between(const QVector<StateDatagram> &all, qint64 fromNs, qint64 toNs)
{
    QVector<StateDatagram> some;
    for (const StateDatagram &datagram : all) {
        // The window is half-open, so adjoining windows count a datagram once: an arrival at 2000
        // is outside [1000, 2000) and inside [2000, 3000).
        if (datagram.arrivalNs >= fromNs && datagram.arrivalNs < toNs)
            some.append(datagram);
    }
    return some;
}

double seconds(qint64 ns)
{
    return double(ns) / 1e9;
}

double datagramRate(const QVector<StateDatagram> &datagrams, qint64 fromNs, qint64 toNs)
{
    // An empty or reversed window must not reach the division below. For a valid one, 100
    // datagrams in 500000000 ns give 100 / 0.5 = 200.0.
    if (toNs <= fromNs)
        return 0.0;
    int count = 0;
    for (const StateDatagram &datagram : datagrams) {
        if (datagram.arrivalNs >= fromNs && datagram.arrivalNs < toNs)
            ++count;
    }
    return count / (double(toNs - fromNs) / 1e9);
}

int countEvents(const QStringList &events, const QString &event, int from)
{
    int count = 0;
    // A negative index counts as 0, and one at or past the end finds nothing.
    for (int i = qMax(0, from); i < events.size(); ++i) {
        if (events.at(i) == event)
            ++count;
    }
    return count;
}

QString commandsSince(const QStringList &events, int from)
{
    QString commands;
    for (int i = qMax(0, from); i < events.size(); ++i) {
        // The pieces are joined without separators, so "cmd P", some other event and "cmd S" give
        // "PS".
        if (events.at(i).startsWith(QLatin1String("cmd ")))
            commands += events.at(i).mid(4);
    }
    return commands;
}

double cpuShare(qint64 pid, int windowMs)
{
    const qint64 startCpu = E2eHarness::cpuTimeMs(pid);
    const qint64 startNs = E2eHarness::nowNs();
    QTest::qWait(windowMs);
    const qint64 endCpu = E2eHarness::cpuTimeMs(pid);
    // The time that really passed is the divisor, since qWait can overrun windowMs. 30 ms of CPU
    // time over 1000 ms give 0.03; a process busy on several cores can exceed 1.0.
    const qint64 wallMs = (E2eHarness::nowNs() - startNs) / 1000000;
    if (startCpu < 0 || endCpu < 0 || wallMs <= 0)
        return -1.0;
    return double(endCpu - startCpu) / double(wallMs);
}

FlowSample sampleFlow(E2eHarness &harness, int count, double rateFloor)
{
    FlowSample sample;
    const qint64 pid = harness.bridgePid();
    const qint64 startCpu = E2eHarness::cpuTimeMs(pid);
    sample.fromNs = E2eHarness::nowNs();
    // The outcome of the wait is not needed: after a timeout toNs is later and the rate lower.
    // With count 200 and rateFloor 100.0 the limit is 2000 + 1000 = 3000 ms. rateFloor is a
    // divisor and must be above zero.
    harness.waitForDatagrams(count, sample.fromNs, int(1000.0 * count / rateFloor) + 1000);
    sample.toNs = E2eHarness::nowNs();
    const qint64 endCpu = E2eHarness::cpuTimeMs(pid);
    sample.rate = datagramRate(harness.datagrams(), sample.fromNs, sample.toNs);
    const qint64 wallMs = (sample.toNs - sample.fromNs) / 1000000;
    if (startCpu >= 0 && endCpu >= 0 && wallMs > 0)
        sample.cpuShare = double(endCpu - startCpu) / double(wallMs);
    return sample;
}

bool ignoresSignal(qint64 pid, int signalNumber)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The mask is hexadecimal, with signal n at bit n - 1: for signal 13, a mask of 1000
        // shifted right by 12 leaves 1.
        if (line.startsWith("SigIgn:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signalNumber - 1)) & 1;
    }
    return false;
}

qint64 udpNoPorts()
{
    QFile snmp(QStringLiteral("/proc/net/snmp"));
    if (!snmp.open(QIODevice::ReadOnly))
        return -1;
    // A line of names, then a line of values, per protocol.
    QList<QByteArray> names;
    for (const QByteArray &line : snmp.readAll().split('\n')) {
        // The colon and space keep out the "UdpLite:" lines.
        if (!line.startsWith("Udp: "))
            continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (names.isEmpty()) {
            names = fields;
            continue;
        }
        // Names and values share positions, so the column is looked up rather than fixed. Index 0
        // is the "Udp:" label itself, hence a hit must be above 0.
        const int at = int(names.indexOf("NoPorts"));
        return at > 0 && at < fields.size() ? fields.at(at).toLongLong() : -1;
    }
    return -1;
}

bool holdsLoopbackUdpPort(qint64 pid, quint16 port)
{
    QFile table(QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // Local address 127.0.0.1 as the kernel prints it (host byte order, hex).
    const QByteArray local
        = QByteArrayLiteral("0100007F:") + QByteArray::number(port, 16).toUpper();
    QByteArray inode;
    table.readLine();
    while (!table.atEnd()) {
        // Collapsing the padding makes the column numbers dependable: 1 is the local address and
        // port, 9 the socket's inode. Port 20000 is looked for as 0100007F:4E20.
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        if (fields.size() >= 10 && fields.at(1) == local)
            inode = fields.at(9);
    }
    if (inode.isEmpty())
        return false;
    // The table names no pid; the inode ties its row to a process, whose descriptor links read
    // "socket:[inode]".
    const QByteArray wanted = "socket:[" + inode + ']';
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // Without the System filter QDir leaves out entries that lead to sockets.
    const QStringList entries
        = fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::AllEntries);
    for (const QString &entry : entries) {
        char target[64];
        const ssize_t length
            = ::readlink(QFile::encodeName(fds.filePath(entry)).constData(), target, sizeof target);
        // readlink writes no terminating zero, so its result bounds the text. A descriptor closed
        // since the listing gives -1 and is passed over.
        if (length > 0 && QByteArray(target, int(length)) == wanted)
            return true;
    }
    return false;
}

// --- DatagramFlood ----------------------------------------------------------------------

DatagramFlood::DatagramFlood(quint16 port, int ratePerSecond)
    : worker([this, port, ratePerSecond] { run(port, ratePerSecond); })
{ }

DatagramFlood::~DatagramFlood()
{
    // A std::thread destroyed while still joinable ends the whole process, so the join has to come
    // first.
    stop();
}

void DatagramFlood::stop()
{
    // The worker looks at the flag once per datagram, so the join can last one pacing sleep. A
    // second call finds nothing to join.
    stopping = true;
    if (worker.joinable())
        worker.join();
}

void DatagramFlood::run(quint16 port, int ratePerSecond)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The fixed seed repeats the same bytes on every run.
    std::mt19937 random(20261230);
    const int sizes[] = { 24, 0, 24, 1, 24, 23, 24, 25, 24, 1400 };
    char payload[1400];
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    // Bounded in time as well, whatever the caller does.
    const auto deadline = started + std::chrono::seconds(60);
    qint64 count = 0;
    while (!stopping && Clock::now() < deadline) {
        // Even counts pick 24 bytes and odd ones a wrong size, so ten datagrams hold five of each.
        const int size = sizes[count % 10];
        for (int i = 0; i < size; ++i)
            payload[i] = char(random());
        // A count divisible by 4 is even and so has the right size: datagrams 0, 4, 8 and so on
        // carry the request in bytes 4 to 7.
        if (size == 24 && count % 4 == 0) {
            const float stateRequest = 2.0f; // asks for mode 0, which the bridge is in already
            std::memcpy(payload + 4, &stateRequest, sizeof stateRequest);
        }
        ::sendto(
            fd, payload, size_t(size), 0, reinterpret_cast<sockaddr *>(&address), sizeof address);
        // The count also sets the pace. At 1000 per second, five datagrams put the next one 5000
        // microseconds after the start, so a late pass is caught up instead of shifting all later
        // ones.
        sentCount = ++count;
        // Pace by the clock: ahead of the rate, sleep a little.
        const auto due = started + std::chrono::microseconds(count * 1000000 / ratePerSecond);
        if (due > Clock::now())
            std::this_thread::sleep_until(due);
    }
    ::close(fd);
}

// --- NoiseWriter ------------------------------------------------------------------------

NoiseWriter::NoiseWriter(PtyPair &pty, int bytesPerSecond)
    : worker([this, &pty, bytesPerSecond] { run(pty, bytesPerSecond); })
{ }

NoiseWriter::~NoiseWriter()
{
    stop();
}

void NoiseWriter::stop()
{
    // The worker holds the PtyPair by reference, so this must return before that object is
    // destroyed.
    stopping = true;
    if (worker.joinable())
        worker.join();
}

void NoiseWriter::run(PtyPair &pty, int bytesPerSecond)
{
    std::mt19937 random(42);
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    const auto deadline = started + std::chrono::seconds(60);
    constexpr int Burst = 210; // bytes per write: half of what one cycle reads
    qint64 total = 0;
    while (!stopping && Clock::now() < deadline) {
        QByteArray burst(Burst, Qt::Uninitialized);
        // Drawing again, rather than substituting a fixed byte, favours none of the remaining
        // values.
        for (char &byte : burst) {
            do
                byte = char(random());
            while (byte == 'V');
        }
        // Make end markers common: a "ZZ" pair in most bursts.
        if (total % 3 != 0)
            burst.replace(int(random() % (Burst - 2)), 2, "ZZ");
        // A failed write ends the noise for good; writtenCount keeps the total of the bursts
        // before it.
        if (!pty.write(burst))
            break;
        total += Burst;
        writtenCount = total;
        // At 2100 bytes per second, a burst of 210 is due every 100 ms.
        const auto due = started + std::chrono::microseconds(total * 1000000 / bytesPerSecond);
        if (due > Clock::now())
            std::this_thread::sleep_until(due);
    }
}

// --- UnprivilegedBridge -----------------------------------------------------------------

UnprivilegedBridge::UnprivilegedBridge()
{
    if (!dir.isValid()) {
        reason = QStringLiteral("no temporary directory");
        return;
    }
    const QString runtime = dir.filePath(QStringLiteral("runtime"));
    QDir(dir.path()).mkpath(QStringLiteral("runtime"));
    QDir(dir.path()).mkpath(QStringLiteral("nogame"));
    QStringList prefix;
    if (::geteuid() == 0) {
        const passwd *user = ::getpwnam("nobody");
        // Resolved to a full path here, with the test's own PATH; the bridge is given a different
        // one.
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (!user) {
            reason = QStringLiteral("there is no user 'nobody' to run the bridge as");
            return;
        }
        if (setpriv.isEmpty()) {
            reason = QStringLiteral("setpriv (util-linux) is missing");
            return;
        }
        // The directory and the copy must be reachable by that user, the runtime directory
        // its own, wherever the build directory is.
        program = dir.filePath(QStringLiteral("veltra"));
        // The steps run left to right and stop at the first failure. QTemporaryDir creates its
        // directory for the owner alone, so 0755 is what lets the other user through.
        if (!QFile::copy(QStringLiteral(VELTRA_BIN), program)
            || ::chmod(QFile::encodeName(dir.path()).constData(), 0755) != 0
            || ::chmod(QFile::encodeName(program).constData(), 0755) != 0
            || ::chown(QFile::encodeName(runtime).constData(), user->pw_uid, user->pw_gid) != 0) {
            reason = QStringLiteral("cannot prepare a copy of the bridge for user 'nobody'");
            return;
        }
        // The "--" ends setpriv's own options, so the bridge's arguments that follow are not taken
        // for them.
        prefix = QStringList { QStringLiteral("--reuid=%1").arg(user->pw_uid),
            QStringLiteral("--regid=%1").arg(user->pw_gid), QStringLiteral("--clear-groups"),
            QStringLiteral("--") };
        process.setProgram(setpriv);
    } else {
        // Not root: the bridge runs as this user, whom the port's mode applies to already.
        program = QStringLiteral(VELTRA_BIN);
        process.setProgram(program);
    }
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    commandPrefix = prefix;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("HOME"), runtime);
    for (const char *name :
        { "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME" })
        environment.insert(QString::fromLatin1(name), runtime);
    // No game: this bridge is only watched for what it makes of its port.
    environment.insert(QStringLiteral("PATH"), dir.filePath(QStringLiteral("nogame")));
    // A sanitizer build reads its suppression files at exit, as that user too: hand it
    // copies it can read, wherever the originals are.
    if (!commandPrefix.isEmpty()) {
        for (const char *name : { "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS" }) {
            const QString variable = QString::fromLatin1(name);
            QStringList options = environment.value(variable).split(QLatin1Char(':'));
            // In "suppressions=/src/a.supp:verbosity=1" only the path changes; the second option
            // is kept as it is.
            for (QString &option : options) {
                if (!option.startsWith(QLatin1String("suppressions=")))
                    continue;
                const QString copy = dir.filePath(variable + QStringLiteral(".supp"));
                QFile::copy(option.mid(int(std::strlen("suppressions="))), copy);
                // The copy belongs to root, so the other user reads it through the permission for
                // others.
                QFile::setPermissions(
                    copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
                option = QStringLiteral("suppressions=") + copy;
            }
            // An unset variable splits into one empty option; this check keeps it unset instead of
            // defining it as empty.
            if (environment.contains(variable))
                environment.insert(variable, options.join(QLatin1Char(':')));
        }
    }
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
}

UnprivilegedBridge::~UnprivilegedBridge()
{
    // The process should be gone before dir is destroyed and removes the directory under it. It
    // gets 10 s to end by itself, then is killed.
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
}

bool UnprivilegedBridge::start(const QStringList &arguments)
{
    if (!reason.isEmpty())
        return false;
    process.setArguments(
        commandPrefix.isEmpty() ? arguments : commandPrefix + QStringList { program } + arguments);
    process.start();
    // This confirms the launch only, as root that of setpriv; waitForLog can show that the bridge
    // itself is up.
    return process.waitForStarted(5000);
}

void UnprivilegedBridge::unsetEnvironment(const QStringList &names)
{
    // QProcess returns a copy, so the edited environment has to be set again, and a process
    // already running keeps its old one.
    QProcessEnvironment environment = process.processEnvironment();
    for (const QString &name : names)
        environment.remove(name);
    process.setProcessEnvironment(environment);
}

QString UnprivilegedBridge::log()
{
    // readAll empties the process's buffer, so output gathers the pieces and each call returns the
    // whole log so far.
    output += process.readAll();
    return QString::fromLocal8Bit(output);
}

bool UnprivilegedBridge::waitForLog(const QString &fragment, int timeoutMs)
{
    // The whole log is searched, so a fragment logged before the call succeeds at once.
    return E2eHarness::waitUntil([&] { return log().contains(fragment); }, timeoutMs);
}

bool UnprivilegedBridge::waitForExit(int timeoutMs)
{
    const bool ended = E2eHarness::waitUntil(
        [this] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    // Collects what was written just before the exit.
    log();
    return ended;
}

bool UnprivilegedBridge::terminate()
{
    // setpriv executes the bridge in its own process, so the pid is the bridge's.
    return process.state() == QProcess::Running && ::kill(pid_t(process.processId()), SIGTERM) == 0;
}

} // namespace faults
