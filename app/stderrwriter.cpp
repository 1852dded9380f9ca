#include "stderrwriter.h"

#include "stderrsink.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// Shared by the writer object, the message handler and the writing thread, which may outlive
// the object when the stream never takes its last lines.
struct StderrWriter::State
{
    explicit State(qint64 maxBytes)
        : maxQueuedBytes(maxBytes)
    { }

    const qint64 maxQueuedBytes;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::deque<QByteArray> queue; // guarded by mutex
    qint64 queuedBytes = 0; // guarded by mutex
    bool stopping = false; // guarded by mutex
    bool finished = false; // guarded by mutex
    std::atomic<qint64> dropped { 0 };
    QtMessageHandler previous = nullptr;

    enum class Outcome { Written, Stalled, Dead };

    void enqueue(QByteArray line);
    void run();
    Outcome writeLine(const QByteArray &bytes, int waitMs);
};

namespace {

// How long one line may wait for a stream that takes nothing before it is given up.
constexpr int StallMs = 1000;
// At exit the stream gets this long to take what is queued.
constexpr auto DrainTime = std::chrono::milliseconds(500);

std::mutex s_mutex;
std::shared_ptr<StderrWriter::State> s_state; // guarded by s_mutex

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    std::shared_ptr<StderrWriter::State> state;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        state = s_state;
    }
    QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit();
    line += '\n';
    if (!state || type == QtFatalMsg) {
        // The process ends right after a fatal message: one try, no queue.
        qint64 written = 0;
        stderrsink::write(line.constData(), line.size(), &written, 0);
        return;
    }
    state->enqueue(std::move(line));
}

} // namespace

void StderrWriter::State::enqueue(QByteArray line)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (queuedBytes + line.size() > maxQueuedBytes) {
            dropped.fetch_add(1);
            return;
        }
        queuedBytes += line.size();
        queue.push_back(std::move(line));
    }
    wake.notify_one();
}

StderrWriter::State::Outcome StderrWriter::State::writeLine(const QByteArray &bytes, int waitMs)
{
    qint64 offset = 0;
    while (offset < bytes.size()) {
        qint64 written = 0;
        switch (stderrsink::write(
            bytes.constData() + offset, bytes.size() - offset, &written, waitMs)) {
        case stderrsink::Result::Written:
            offset += written;
            // A line once begun is finished, so that lines never run into each other.
            waitMs = StallMs;
            break;
        case stderrsink::Result::NotReady:
            if (offset == 0)
                return Outcome::Stalled;
            break;
        case stderrsink::Result::Dead:
            return Outcome::Dead;
        }
    }
    return Outcome::Written;
}

void StderrWriter::State::run()
{
    bool dead = false;
    bool stalled = false;
    qint64 reported = 0;
    for (;;) {
        QByteArray line;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return stopping || !queue.empty(); });
            if (queue.empty())
                break;
            line = std::move(queue.front());
            queue.pop_front();
            queuedBytes -= line.size();
        }
        if (dead) {
            dropped.fetch_add(1);
            continue;
        }
        const qint64 lost = dropped.load();
        if (lost > reported) {
            line.prepend(QByteArrayLiteral("veltra: ") + QByteArray::number(lost - reported)
                + QByteArrayLiteral(" diagnostic lines dropped: standard error took none\n"));
        }
        // A stream that has taken nothing for a while gets no further wait: while it stays
        // full, lines are dropped as they come, and writing resumes once it takes them again.
        switch (writeLine(line, stalled ? 0 : StallMs)) {
        case Outcome::Written:
            stalled = false;
            reported = lost;
            break;
        case Outcome::Stalled:
            stalled = true;
            dropped.fetch_add(1);
            break;
        case Outcome::Dead:
            dead = true;
            dropped.fetch_add(1);
            break;
        }
    }
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
    done.notify_all();
}

StderrWriter::StderrWriter(qint64 maxQueuedBytes)
    : state(std::make_shared<State>(qMax<qint64>(maxQueuedBytes, 1024)))
{ }

StderrWriter::~StderrWriter()
{
    if (!installed)
        return;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        qInstallMessageHandler(state->previous);
        s_state.reset();
    }
    std::unique_lock<std::mutex> lock(state->mutex);
    state->stopping = true;
    state->wake.notify_all();
    state->done.wait_for(lock, DrainTime, [this] { return state->finished; });
}

bool StderrWriter::install()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (installed || s_state)
        return false;
    s_state = state;
    installed = true;
    std::thread([keep = state] { keep->run(); }).detach();
    state->previous = qInstallMessageHandler(&handleMessage);
    return true;
}

qint64 StderrWriter::droppedLines() const
{
    return state->dropped.load();
}
