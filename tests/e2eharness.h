#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QStringList>
#include <QVector>

#include <array>
#include <functional>
#include <memory>

class QSocketNotifier;
class QTemporaryDir;

// One datagram as the game receives it on 127.0.0.1:65420.
struct StateDatagram
{
    qint64 arrivalNs = 0; // kernel receive time, CLOCK_REALTIME (comparable with E2eHarness::nowNs)
    quint16 senderPort = 0;
    QByteArray bytes;
    std::array<float, 18> floats {}; // decoded little-endian; meaningful when bytes has 72
};

// Runs the real programs from outside, as a user would: the receiver simulator on a
// pseudo-terminal, the bridge on its port with an environment of the test's choosing, a stub
// game on the bridge's PATH, and a UDP listener in the game's place. Everything it starts, it
// ends again when destroyed, by pid.
class E2eHarness : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 StatePort = 65420;
    // The bridge's exit codes as its --help and the README give them: written out here, so
    // that the tests from outside hold the program to the documented numbers.
    enum BridgeExit : int {
        ExitOrdinary = 0, // the game ended with 0, the window closed, SIGTERM, SIGINT, SIGHUP
        ExitBadCommandLine = 1,
        ExitReceiverError = 2, // the run ended on the receiver error box
        ExitGameError = 3, // the game could not start, or ended with an error or a crash
        ExitAlreadyRunning = 4, // another bridge of the user session runs: nothing touched
    };

    explicit E2eHarness(QObject *parent = nullptr);
    ~E2eHarness() override;

    // --- receiver simulator -----------------------------------------------------------
    // Starts veltra-receiver-sim with the options and waits for the port path it prints.
    bool startSimulator(const QStringList &options = {}, int timeoutMs = 5000);
    // The newest slave: the path printed first, or the one of the latest "replug PATH".
    QString simulatorPort() const { return simPorts.isEmpty() ? QString() : simPorts.last(); }
    // Every slave the simulator has served on, in order: the first, then one per replug.
    QStringList simulatorPorts() const { return simPorts; }
    // A path in the harness's directory for --link, standing where udev keeps a receiver's
    // by-id link; the simulator makes it, points it at each new slave and removes it.
    QString simulatorLinkPath() const;
    // The lines after the port path ("cmd S", "reply serial", "unplug", "replug PATH", ...),
    // in order.
    QStringList simulatorEvents() const { return simEvents; }
    // When each of those lines was read (nowNs), index for index.
    QVector<qint64> simulatorEventTimes() const { return simEventTimes; }
    // Index of the first event equal to event at or after from, or -1.
    int findSimulatorEvent(const QString &event, int from = 0) const;
    bool waitForSimulatorEvent(const QString &event, int from, int timeoutMs);
    // Index of the first "replug PATH" event at or after from, or -1.
    int findSimulatorReplug(int from = 0) const;
    // Waits until the simulator has replugged count times in all (see --replug-after).
    bool waitForSimulatorReplugs(int count, int timeoutMs);
    // Ends the simulator (end of its stdin) and waits for it.
    void stopSimulator();

    // --- stub game ----------------------------------------------------------------------
    // Writes an executable VeltraS into a directory of its own. Before the body runs, the
    // stub records the descriptors of its parent and its own, then appends "pid time_ns" to
    // a list of starts. The body may call `wait_for_quit` (returns once tellStubToQuit has
    // been called) and `ended` (records the time the game ends).
    bool writeStubGame(const QByteArray &body);
    QString stubDirectory() const;
    // pids of the stub's starts, in order.
    QList<qint64> stubStarts() const;
    // What the descriptors of the bridge (the stub's parent) and of the stub pointed to when
    // the stub with this pid started.
    QStringList stubParentDescriptors(qint64 stubPid) const;
    QStringList stubOwnDescriptors(qint64 stubPid) const;
    // When the stub with this pid called `ended`, or -1.
    qint64 stubEndedAtNs(qint64 stubPid) const;
    void tellStubToQuit();

    // --- bridge -----------------------------------------------------------------------
    // The environment for a bridge run: offscreen, private XDG directories (so nothing is
    // written into the user's home), and a PATH of the stub's directory and the system's
    // programs. With stubOnPath false, PATH holds only an empty directory: no game anywhere.
    QProcessEnvironment bridgeEnvironment(bool stubOnPath = true) const;
    bool startBridge(const QStringList &arguments, const QProcessEnvironment &environment);
    // The same, with the bridge's standard descriptors rearranged by shell redirections
    // ("2>&5", "<&- >&- 2>&-"); a shell execs the bridge, so the pid is still the bridge's.
    bool startBridge(const QStringList &arguments, const QProcessEnvironment &environment,
        const QString &redirections);
    qint64 bridgePid() const { return bridgeProcessId; }
    bool bridgeRunning() const;
    // stdout and stderr together: the bridge's diagnostics and the game's forwarded output.
    QString bridgeLog() const { return QString::fromLocal8Bit(bridgeOutput); }
    bool waitForBridgeLog(const QString &fragment, int timeoutMs);
    bool waitForBridgeExit(int timeoutMs);
    bool sendSignalToBridge(int signalNumber);
    int bridgeExitCode() const;
    QProcess::ExitStatus bridgeExitStatus() const;
    qint64 bridgeExitedAtNs() const { return bridgeExitNs; }

    // --- game listener ----------------------------------------------------------------
    // Binds 127.0.0.1:65420, retrying while another program holds it (other runs on the same
    // machine may, briefly).
    bool listen(int timeoutMs = 120000);
    // Datagrams sent by the bridge this harness started (others on the machine are left
    // out), in arrival order.
    QVector<StateDatagram> datagrams() const { return fromBridge; }
    int foreignDatagrams() const { return foreignCount; }
    bool waitForDatagram(const std::function<bool(const StateDatagram &)> &match, int timeoutMs);
    // Waits until count datagrams from the bridge have arrived at or after afterNs.
    bool waitForDatagrams(int count, qint64 afterNs, int timeoutMs);

    // --- helpers ----------------------------------------------------------------------
    // Spins the event loop until condition holds or timeoutMs have passed.
    static bool waitUntil(const std::function<bool()> &condition, int timeoutMs);
    static qint64 nowNs();
    // A process that has ended but not been reaped yet counts as gone.
    static bool processAlive(qint64 pid);
    // User plus system CPU time the process has used so far, or -1.
    static qint64 cpuTimeMs(qint64 pid);
    // The process's resident memory (VmRSS) in kB, or -1.
    static qint64 residentKb(qint64 pid);
    // How many descriptors the process has open, or -1.
    static int openDescriptors(qint64 pid);

private:
    void readSimulator();
    void readDatagrams();
    bool sentByBridge(quint16 senderPort);
    QString stubFile(const QString &name) const;

    std::unique_ptr<QTemporaryDir> workDir;
    QProcess *simulator = nullptr;
    QByteArray simBuffer;
    QStringList simPorts;
    QStringList simEvents;
    QVector<qint64> simEventTimes;

    QProcess *bridge = nullptr;
    qint64 bridgeProcessId = -1;
    QByteArray bridgeOutput;
    qint64 bridgeExitNs = -1;

    int listenFd = -1;
    QSocketNotifier *listenNotifier = nullptr;
    QVector<StateDatagram> fromBridge;
    QSet<quint16> bridgePorts;
    QSet<quint16> otherPorts;
    int foreignCount = 0;
};
