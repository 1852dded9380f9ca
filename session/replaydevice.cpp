#include "replaydevice.h"

#include "sessionlogging.h"

#include <QFile>

#include <algorithm>
#include <cstring>

using recording::RecordType;

ReplayDevice::ReplayDevice(bool loop, MonotonicClockUs clock)
    : ReplayDevice(QString(), loop, std::move(clock))
{ }

ReplayDevice::ReplayDevice(QString fileName, bool loop, MonotonicClockUs clock)
    : loop(loop)
    , clock(std::move(clock))
    , fileName(std::move(fileName))
{ }

bool ReplayDevice::load(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(SerialError::Other,
            QStringLiteral("cannot read the recording %1: %2").arg(fileName, file.errorString()));
        return false;
    }
    recordingContents = recording::readRecording(file.readAll());
    if (!recordingContents.isRecording) {
        fail(SerialError::Other, QStringLiteral("%1: %2").arg(fileName, recordingContents.refusal));
        return false;
    }
    const auto &records = recordingContents.records;
    if (std::none_of(records.begin(), records.end(),
            [](const recording::RecordEntry &r) { return r.type == RecordType::Opened; })) {
        fail(SerialError::Other,
            QStringLiteral("%1: no receiver was open in this recording").arg(fileName));
        return false;
    }
    if (!recordingContents.complete)
        qCWarning(lcSession).noquote()
            << "The recording" << fileName << "is damaged at byte"
            << recordingContents.stoppedAtByte << "(" + recordingContents.damage + "):"
            << "it plays up to record" << records.size() << "and stops there";
    loaded = true;
    path = fileName;
    return true;
}

bool ReplayDevice::open(const QString &portName)
{
    if (opened)
        return true;
    const qint64 now = clock();
    if (!loaded) {
        if (!load(fileName.isEmpty() ? portName : fileName))
            return false;
        // The recording's first moment plays now.
        anchorAt(0, now);
    }
    // Anything before the next recorded open happened while the recorded receiver was away.
    std::size_t next = cursor;
    while (next < recordingContents.records.size()
        && recordingContents.records[next].type != RecordType::Opened)
        ++next;
    if (next == recordingContents.records.size()) {
        if (!loop) {
            fail(SerialError::NotFound, QStringLiteral("the recording has ended"));
            return false;
        }
        next = 0;
        while (recordingContents.records[next].type != RecordType::Opened)
            ++next;
        clearsMatched = 0;
    }
    if (dueUs(next) > now) {
        fail(SerialError::NotFound, QStringLiteral("the receiver is unplugged in the recording"));
        return false;
    }
    // The recording goes on from its open, whenever the bridge comes to open it.
    anchorAt(next, now);
    cursor = next + 1;
    cursorOffset = 0;
    opened = true;
    lost = false;
    lastError = SerialError::None;
    lastErrorString.clear();
    return true;
}

void ReplayDevice::close()
{
    opened = false;
}

qint64 ReplayDevice::read(char *out, qint64 maxBytes)
{
    if (!opened)
        return -1;
    if (lost)
        return -1;
    const qint64 now = clock();
    const auto &records = recordingContents.records;
    qint64 copied = 0;
    bool wrapped = false;
    bool handedARead = false;
    while (copied < maxBytes) {
        if (cursor == records.size()) {
            // Once per read at most, so that a recording with nothing to play cannot spin.
            if (wrapped || atEnd())
                break;
            wrapped = true;
            continue;
        }
        const recording::RecordEntry &record = records[cursor];
        if (dueUs(cursor) > handOutLimit(record.type, handedARead, now))
            break;
        // A recorded clear the replaying bridge has not made yet: nothing after it is handed out
        // before that clear, which would throw it away.
        if (record.type == RecordType::Cleared && cursor >= clearsMatched) {
            if (now < dueUs(cursor) + ClearHoldUs)
                break;
            // A bridge that does not clear here: the recording goes on from this moment.
            anchorAt(cursor, now);
            clearsMatched = cursor + 1;
        }
        if (record.type == RecordType::Lost) {
            if (copied > 0)
                break;
            ++cursor;
            lost = true;
            fail(SerialError::Lost, QStringLiteral("the receiver was unplugged in the recording"));
            return -1;
        }
        if (record.type == RecordType::ReceiverBytes) {
            // A second recorded read goes whole or waits for the next read: cut, its frames
            // would reach the game in groups the recorded session never showed it.
            if (handedARead && record.payloadSize - cursorOffset > maxBytes - copied)
                break;
            const qint64 part
                = std::min<qint64>(record.payloadSize - cursorOffset, maxBytes - copied);
            std::memcpy(out + copied,
                recordingContents.payloads.constData() + record.payloadOffset + cursorOffset,
                std::size_t(part));
            copied += part;
            cursorOffset += int(part);
            if (cursorOffset < record.payloadSize)
                break;
            handedARead = true;
        }
        ++cursor;
        cursorOffset = 0;
    }
    if (copied == 0 && lost)
        return -1;
    return copied;
}

bool ReplayDevice::atEnd()
{
    if (loop) {
        // The pace runs on from the last record's moment into the recording's first.
        const qint64 endUs = dueUs(recordingContents.records.size() - 1);
        std::size_t first = 0;
        while (recordingContents.records[first].type != RecordType::Opened)
            ++first;
        anchorAt(first, endUs);
        cursor = first + 1;
        clearsMatched = 0;
        cursorOffset = 0;
        return false;
    }
    lost = true;
    playedToEnd = true;
    if (recordingContents.complete)
        fail(SerialError::Lost, QStringLiteral("the recording has ended"));
    else
        fail(SerialError::Lost,
            QStringLiteral("the recording is damaged at byte %1 (%2): it stopped after record %3")
                .arg(recordingContents.stoppedAtByte)
                .arg(recordingContents.damage)
                .arg(recordingContents.records.size()));
    return true;
}

bool ReplayDevice::write(const char *data, qint64 size)
{
    Q_UNUSED(data)
    Q_UNUSED(size)
    return opened && !lost;
}

void ReplayDevice::clear()
{
    if (!opened || lost)
        return;
    const qint64 now = clock();
    const auto &records = recordingContents.records;
    // The recorded clear this one stands for: the next one not yet matched, before any loss.
    std::size_t match = std::max(cursor, clearsMatched);
    while (match < records.size() && records[match].type != RecordType::Cleared
        && records[match].type != RecordType::Lost && dueUs(match) <= now + ClearMatchWindowUs)
        ++match;
    const bool matched = match < records.size() && records[match].type == RecordType::Cleared
        && dueUs(match) <= now + ClearMatchWindowUs;
    if (matched && dueUs(match) <= now) {
        // On time or late: what came before it goes, and the recording goes on from this clear.
        anchorAt(match, now);
        cursor = match + 1;
        cursorOffset = 0;
        clearsMatched = cursor;
        return;
    }
    if (matched)
        clearsMatched = match + 1;
    // Early, or a clear of its own: what has arrived goes, as on a real port; what was not due
    // yet stays.
    while (cursor < records.size() && records[cursor].type != RecordType::Lost
        && dueUs(cursor) <= now && !(matched && cursor > match)) {
        ++cursor;
        cursorOffset = 0;
    }
}

qint64 ReplayDevice::handOutLimit(RecordType type, bool handedARead, qint64 nowUs)
{
    switch (type) {
    case RecordType::ReceiverBytes:
        return handedARead ? nowUs - ReadMatchWindowUs : nowUs + ReadMatchWindowUs;
    case RecordType::CommandBytes:
    case RecordType::GameStatus:
    case RecordType::SerialNumber:
    case RecordType::Gap:
        // Passed over unplayed; they must not hold back the read that follows them.
        return handedARead ? nowUs : nowUs + ReadMatchWindowUs;
    case RecordType::Opened:
    case RecordType::OpenFailed:
    case RecordType::Closed:
    case RecordType::Lost:
    case RecordType::Cleared:
        break;
    }
    return nowUs;
}

qint64 ReplayDevice::dueUs(std::size_t index) const
{
    return anchorNowUs + (recordingContents.records[index].timeUs - anchorRecordedUs);
}

void ReplayDevice::anchorAt(std::size_t index, qint64 nowUs)
{
    anchorRecordedUs = recordingContents.records[index].timeUs;
    anchorNowUs = nowUs;
}

void ReplayDevice::fail(SerialError error, const QString &text)
{
    lastError = error;
    lastErrorString = text;
}
