/*
 * Replays the records in order and rebuilds the receiver's byte stream from them, because one read
 * may end in the middle of a frame. Bytes gather in a buffer that is scanned for valid frames and
 * serial number replies; a frame becomes a row with the latest serial number, and a reply updates
 * that number for the rows after it. Rows are collected in memory and written out in batches.
 */
#include "recordingexport.h"

#include "monotonicclock.h"
#include "receiverprotocol.h"

#include <QIODevice>
#include <QtEndian>

#include <vector>

namespace recording {

const char CsvHeader[] = "time_ms,value0,value1,value2,value3,value4,value5,"
                         "statusCode,auxCode,signalA,signalB,serialNumber\n";

namespace {

    // The six characters of a reply's serial number, when they are all digits.
    bool serialInReply(const char *reply, qint32 &serialNumber)
    {
        if (reply[0] != 'F' || reply[1] != '4')
            return false;
        // Built up in a local variable so that a reply with a non-digit leaves the caller's
        // earlier number untouched.
        qint32 number = 0;
        for (int i = 12; i < 18; ++i) {
            if (reply[i] < '0' || reply[i] > '9')
                return false;
            number = number * 10 + (reply[i] - '0');
        }
        serialNumber = number;
        return true;
    }

    QByteArray csvRow(qint64 timeUs, const plateRawData_t &raw, qint32 serialNumber)
    {
        // Microseconds become milliseconds with three decimals, so 1234567 is written as 1234.567
        // and no digit is lost. QByteArray::number ignores the locale, so a decimal comma cannot
        // split a column.
        QByteArray row = QByteArray::number(double(timeUs) / double(UsPerMs), 'f', 3);
        for (const float value : raw.values)
            row += ',' + QByteArray::number(double(value), 'g', 9);
        row += ',' + QByteArray::number(raw.statusCode) + ',' + QByteArray::number(raw.auxCode)
            + ',' + QByteArray::number(raw.signalA) + ',' + QByteArray::number(raw.signalB) + ','
            + QByteArray::number(serialNumber) + '\n';
        return row;
    }

} // namespace

bool exportFramesCsv(const Contents &contents, QIODevice &out)
{
    if (out.write(CsvHeader) < 0)
        return false;
    std::vector<char> stream;
    qint32 serialNumber = 0;
    QByteArray rows;
    for (const RecordEntry &record : contents.records) {
        switch (record.type) {
        case RecordType::Opened:
        case RecordType::Cleared:
        case RecordType::Lost:
        case RecordType::Closed:
            // Drops a partial frame from before the break; joined to the bytes after it, it could
            // pass for a frame that was never sent.
            stream.clear();
            continue;
        case RecordType::SerialNumber:
            // The four bytes can be read without a size check here, as readRecording refuses a
            // SerialNumber record of another size.
            serialNumber
                = qFromLittleEndian<qint32>(contents.payloads.constData() + record.payloadOffset);
            continue;
        case RecordType::ReceiverBytes:
            break;
        default:
            continue;
        }
        const char *payload = contents.payloads.constData() + record.payloadOffset;
        stream.insert(stream.end(), payload, payload + record.payloadSize);
        std::size_t at = 0;
        while (at + receiver::FrameSize <= stream.size()) {
            const char *bytes = stream.data() + at;
            if (receiver::isValidFrame(bytes)) {
                plateRawData_t raw {};
                receiver::decodeFrameInto(bytes, raw);
                // Frames completed by the same read share its time.
                rows += csvRow(record.timeUs, raw, serialNumber);
                at += receiver::FrameSize;
            } else if (serialInReply(bytes, serialNumber)) {
                at += receiver::SerialReplySize;
            } else {
                // Neither a frame nor a reply starts here, so move on by a single byte until the
                // stream is in step again.
                ++at;
            }
        }
        // Keeps the unscanned tail, which the next ReceiverBytes record may complete.
        stream.erase(stream.begin(), stream.begin() + std::ptrdiff_t(at));
        // Written out from 64 KiB on, which bounds the memory for rows and avoids a write per row.
        if (rows.size() >= 1 << 16) {
            if (out.write(rows) != rows.size())
                return false;
            rows.clear();
        }
    }
    return out.write(rows) == rows.size();
}

} // namespace recording
