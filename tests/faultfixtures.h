#pragma once

#include "e2eharness.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <thread>

class PtyPair;

// Small pieces the fault matrix needs beside E2eHarness: misbehaving peers run in threads of
// the test process, and a few readings of the bridge taken from outside.
namespace faults {

// The texts of the bridge's "status: <text>" lines, in order.
QStringList statusTexts(const QString &bridgeLog);
QString lastStatus(const QString &bridgeLog);

// The datagrams that arrived in [fromNs, toNs), in order.
QVector<StateDatagram> between(const QVector<StateDatagram> &all, qint64 fromNs, qint64 toNs);
double seconds(qint64 ns);

// Datagrams that arrived in [fromNs, toNs), per second.
double datagramRate(const QVector<StateDatagram> &datagrams, qint64 fromNs, qint64 toNs);

// How many times event occurs among the simulator's events from index from on.
int countEvents(const QStringList &events, const QString &event, int from = 0);
// The command bytes among the simulator's events from index from on ("cmd P" gives P).
QString commandsSince(const QStringList &events, int from);

// The share of one core that pid used over the next windowMs, the event loop running
// meanwhile (so that the harness keeps collecting datagrams); -1 if it could not be read.
// For a stretch in which nothing is to happen; where datagrams flow, sampleFlow.
double cpuShare(qint64 pid, int windowMs);

// The game's flow over the next datagrams that arrive, and what the bridge used meanwhile.
struct FlowSample
{
    qint64 fromNs = 0;
    qint64 toNs = 0;
    double rate = 0.0; // datagrams per second in [fromNs, toNs)
    double cpuShare = -1.0; // of one core, -1 if it could not be read
};
// Waits for count datagrams from the bridge (about count x 5 ms), and at most as long as
// count would take at rateFloor per second, plus a second; the rate shows a shortfall.
FlowSample sampleFlow(E2eHarness &harness, int count, double rateFloor);

// Whether pid ignores signalNumber (its SigIgn mask).
bool ignoresSignal(qint64 pid, int signalNumber);

// How many datagrams this network namespace has received for a UDP port nobody held (the
// kernel's Udp NoPorts count), or -1.
qint64 udpNoPorts();

// True when one of pid's descriptors is the UDP socket bound to 127.0.0.1:port.
bool holdsLoopbackUdpPort(qint64 pid, quint16 port);

// Sends datagrams to 127.0.0.1:port from a thread of its own, as fast as ratePerSecond
// allows, until stopped or destroyed: the right size (24 bytes, random content, sometimes
// the 2.0 state request) and wrong ones (0, 1, 23, 25 and 1400 bytes) in turn.
class DatagramFlood
{
public:
    DatagramFlood(quint16 port, int ratePerSecond);
    ~DatagramFlood();
    void stop();
    qint64 sent() const { return sentCount.load(); }

private:
    void run(quint16 port, int ratePerSecond);

    std::atomic<bool> stopping { false };
    std::atomic<qint64> sentCount { 0 };
    std::thread worker;
};

// Writes random bytes to a pseudo-terminal's master side from a thread of its own, at about
// bytesPerSecond, until stopped or destroyed. No byte is 'V', so no run of them can ever
// pass for a frame; 'Z' pairs, end markers without a frame, do occur.
class NoiseWriter
{
public:
    NoiseWriter(PtyPair &pty, int bytesPerSecond);
    ~NoiseWriter();
    void stop();
    qint64 written() const { return writtenCount.load(); }

private:
    void run(PtyPair &pty, int bytesPerSecond);

    std::atomic<bool> stopping { false };
    std::atomic<qint64> writtenCount { 0 };
    std::thread worker;
};

// The bridge run unprivileged, for the checks that root's privileges would bypass: as root,
// as the user "nobody" (setpriv) from a copy of its executable that this user can reach;
// otherwise as the test's own user. No game is on its PATH.
class UnprivilegedBridge
{
public:
    UnprivilegedBridge();
    ~UnprivilegedBridge();
    // Empty when the bridge can be run so; otherwise why not.
    QString unavailableReason() const { return reason; }
    bool start(const QStringList &arguments);
    // Takes the variables out of the bridge's environment (call before start).
    void unsetEnvironment(const QStringList &names);
    qint64 pid() const { return process.processId(); }
    QString log();
    bool waitForLog(const QString &fragment, int timeoutMs);
    bool waitForExit(int timeoutMs);
    bool terminate();
    int exitCode() const { return process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return process.exitStatus(); }

private:
    QTemporaryDir dir;
    QString program;
    QStringList commandPrefix;
    QString reason;
    QProcess process;
    QByteArray output;
};

} // namespace faults
