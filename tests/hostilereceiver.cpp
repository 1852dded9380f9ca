/*
 * Plays a receiver from one worker thread. Each pass reads command bytes, updates the streaming
 * state, then gathers the answer to 'Y', a delayed answer and the frames now due into a single
 * write. The behaviour is fixed at construction; the test shares only the stop flag and, under the
 * mutex, the bytes heard.
 */
#include "hostilereceiver.h"

#include "ptypair.h"
#include "simframes.h"

#include <chrono>
#include <cstring>

namespace {

constexpr auto FramePeriod = std::chrono::milliseconds(1);
// A real receiver's frame queue: more than this behind the clock, the rest is dropped.
constexpr int MostFramesAtOnce = 5;

} // namespace

HostileReceiver::HostileReceiver(PtyPair &pty, Behaviour b)
    : behaviour(std::move(b))
    , worker([this, &pty] { run(pty); })
{ }

HostileReceiver::~HostileReceiver()
{
    stop();
}

void HostileReceiver::stop()
{
    stopping = true;
    if (worker.joinable())
        worker.join();
}

QByteArray HostileReceiver::commands() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return heard;
}

QByteArray HostileReceiver::serialReply(const QByteArray &six)
{
    QByteArray reply(42, '\0');
    reply.replace(0, 2, "F4");
    // 8 + 6 = 14 bytes replace 14, so the reply stays 42 bytes long only if six holds at least six
    // characters.
    reply.replace(4, 14, "SN:PLATE" + six.left(6));
    return reply;
}

QByteArray HostileReceiver::frame(quint32 n)
{
    const receiversim::Frame f = receiversim::encodeFrame(receiversim::frameContent(n));
    return QByteArray(f.data(), int(f.size()));
}

void HostileReceiver::run(PtyPair &pty)
{
    using Clock = std::chrono::steady_clock;
    bool streaming = false;
    bool asked = false; // a 'Y' came since the last 'S' it heard
    bool missedAfterQuery = false;
    quint32 sent = 0;
    auto nextFrame = Clock::now();
    auto laterReplyAt = Clock::time_point::max();
    int startsToMiss = behaviour.startsToMiss;
    while (!stopping) {
        const QByteArray got = pty.readAvailable(1);
        QByteArray out;
        for (const char c : got) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                heard += c;
            }
            if (c == 'S') {
                // Missed starts by number come first and leave asked set, so the miss after a
                // query can still follow; that one happens once per object.
                if (startsToMiss > 0) {
                    --startsToMiss;
                } else if (asked && behaviour.missesStartAfterQuery && !missedAfterQuery) {
                    missedAfterQuery = true;
                } else {
                    streaming = true;
                    asked = false;
                    nextFrame = Clock::now();
                }
            } else if (c == 'P') {
                streaming = false;
            } else if (c == 'Y') {
                asked = true;
                out += behaviour.reply;
                if (!behaviour.laterReply.isEmpty())
                    laterReplyAt = Clock::now() + std::chrono::milliseconds(behaviour.laterReplyMs);
            }
        }
        const auto now = Clock::now();
        if (now >= laterReplyAt) {
            out += behaviour.laterReply;
            // One delayed answer per 'Y': the maximum time means none is pending.
            laterReplyAt = Clock::time_point::max();
        }
        // Being 3 ms late sends four frames, due at 0, 1, 2 and 3 ms. Being 20 ms late sends five,
        // and the schedule then restarts from now.
        for (int i = 0; streaming && now >= nextFrame && i < MostFramesAtOnce; ++i) {
            out += frame(++sent);
            nextFrame += FramePeriod;
        }
        if (streaming && now >= nextFrame)
            nextFrame = now + FramePeriod;
        if (!out.isEmpty())
            pty.write(out);
    }
}
