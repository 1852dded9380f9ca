#pragma once

#include <QByteArray>

#include <atomic>
#include <mutex>
#include <thread>

class PtyPair;

// A receiver that misbehaves as a real one may in a clinic, on a pseudo-terminal's master side,
// run from a thread of its own: the simulator's frames (counter from 1) at 1000 a second while
// told to stream ('S' to 'P'), what a case wants as the answer to 'Y', and command bytes it
// never hears (a receiver powering up, a noisy cable).
class HostileReceiver
{
public:
    struct Behaviour
    {
        int startsToMiss = 0; // the first 'S' commands it never hears
        bool missesStartAfterQuery = false; // the first 'S' after a 'Y'
        QByteArray reply; // sent at once after 'Y'; none: it never answers
        QByteArray laterReply; // sent laterReplyMs after 'Y', when not empty
        int laterReplyMs = 0;
    };

    HostileReceiver(PtyPair &pty, Behaviour behaviour);
    ~HostileReceiver();
    HostileReceiver(const HostileReceiver &) = delete;
    HostileReceiver &operator=(const HostileReceiver &) = delete;
    void stop();
    // The command bytes it was sent, heard or not.
    QByteArray commands() const;

    // A serial-number reply: "F4", two zero bytes, "SN:PLATE" and the six characters given.
    static QByteArray serialReply(const QByteArray &six);
    // The simulator's frame with counter n.
    static QByteArray frame(quint32 n);

private:
    void run(PtyPair &pty);

    Behaviour behaviour;
    std::atomic<bool> stopping { false };
    mutable std::mutex mutex;
    QByteArray heard;
    std::thread worker;
};
