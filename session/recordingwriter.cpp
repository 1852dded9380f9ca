#include "recordingwriter.h"

#include "recordring.h"
#include "sessionlogging.h"

#include <QElapsedTimer>

#include <chrono>

RecordingWriter::RecordingWriter(RecordRing &ring)
    : ring(ring)
{ }

RecordingWriter::~RecordingWriter()
{
    stop();
}

bool RecordingWriter::start(const QString &path, const recording::Header &header)
{
    file.setFileName(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        failure = file.errorString();
        return false;
    }
    const QByteArray bytes = recording::encodeHeader(header);
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        failure = file.errorString();
        file.close();
        return false;
    }
    written.store(quint64(bytes.size()), std::memory_order_relaxed);
    thread = std::thread([this] { run(); });
    return true;
}

void RecordingWriter::stop()
{
    if (!thread.joinable())
        return;
    stopping.store(true, std::memory_order_release);
    thread.join();
    file.close();
}

QString RecordingWriter::errorString() const
{
    return failure;
}

void RecordingWriter::run()
{
    QByteArray records;
    records.reserve(BlockTargetBytes + recording::RecordHeaderSize + recording::MaxPayloadSize);
    QElapsedTimer sinceBlock;
    sinceBlock.start();
    while (!stopping.load(std::memory_order_acquire)) {
        drain(records, false);
        if (!records.isEmpty() && sinceBlock.elapsed() >= FlushIntervalMs) {
            writeBlock(records);
            sinceBlock.restart();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(DrainIntervalMs));
    }
    drain(records, true);
}

void RecordingWriter::drain(QByteArray &records, bool final)
{
    while (ring.pop(records)) {
        if (records.size() >= BlockTargetBytes)
            writeBlock(records);
    }
    if (final && !records.isEmpty())
        writeBlock(records);
}

void RecordingWriter::writeBlock(QByteArray &records)
{
    if (!failed()) {
        const QByteArray block = recording::encodeBlock(records);
        if (file.write(block) != block.size() || !file.flush()) {
            failure = file.errorString();
            writeFailed.store(true, std::memory_order_release);
            qCWarning(lcSession).noquote()
                << "Recording stopped: cannot write" << file.fileName() << "-" << failure
                << "(the session goes on; what was written before stays readable)";
        } else {
            written.fetch_add(quint64(block.size()), std::memory_order_relaxed);
        }
    }
    // Keeps the buffer for the next block.
    records.truncate(0);
}
