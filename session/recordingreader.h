#pragma once

#include "recordingformat.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace recording {

// One record of a read recording; its payload lies in Contents::payloads.
struct RecordEntry
{
    RecordType type;
    qint64 timeUs;
    int payloadOffset;
    int payloadSize;
};

// The payloads of one reading stay in memory together: some seven hours of a session at the
// receiver's full rate. What lies beyond is treated as the end of the recording.
constexpr int MaxLoadedPayloadBytes = 1 << 30;

// A recording as far as it could be read.
struct Contents
{
    // False when the file is no recording at all (refusal says why); nothing else is set then.
    bool isRecording = false;
    QString refusal;
    Header header;
    QByteArray payloads;
    std::vector<RecordEntry> records;
    // False when the file ends in damage or a cut block: the records are those before it.
    bool complete = true;
    qint64 stoppedAtByte = -1; // offset in the file of the first block that could not be read
    QString damage;

    QByteArray payload(const RecordEntry &entry) const
    {
        return QByteArray::fromRawData(
            payloads.constData() + entry.payloadOffset, entry.payloadSize);
    }
};

// Reads every whole block up to the end of the file or the first damaged one. Never trusts a
// size it finds before checking it against the limits and what is left of the file.
Contents readRecording(const QByteArray &file);

} // namespace recording
