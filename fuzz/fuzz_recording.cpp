// The session recording's reader on any bytes: it never reads outside the file, never trusts a
// size it has not checked, keeps its records in time order with payloads of the sizes their
// types allow, says where it stopped, and what it read comes back the same when written
// again. The frame export runs over whatever it read.
#include "fuzzcheck.h"
#include "recordingexport.h"
#include "recordingformat.h"
#include "recordingreader.h"

#include <QBuffer>

namespace {

void checkFile(const QByteArray &file);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    checkFile(bytes);
    // The same bytes as the records of a well-formed block, so that the record checks behind
    // the block's checksum are reached too.
    checkFile(recording::encodeHeader(recording::Header {}) + recording::encodeBlock(bytes));
    return 0;
}

namespace {

void checkFile(const QByteArray &file)
{
    const auto size = std::size_t(file.size());
    const recording::Contents contents = recording::readRecording(file);
    if (!contents.isRecording) {
        FUZZ_CHECK(!contents.refusal.isEmpty());
        FUZZ_CHECK(contents.records.empty());
        return;
    }
    FUZZ_CHECK(contents.complete == (contents.stoppedAtByte < 0));
    FUZZ_CHECK(contents.stoppedAtByte < qint64(size));
    FUZZ_CHECK(contents.complete || !contents.damage.isEmpty());

    qint64 previous = 0;
    qint64 payloadBytes = 0;
    QByteArray records;
    for (const recording::RecordEntry &record : contents.records) {
        FUZZ_CHECK(record.timeUs >= previous);
        previous = record.timeUs;
        FUZZ_CHECK(record.payloadOffset == payloadBytes);
        FUZZ_CHECK(record.payloadSize >= 0 && record.payloadSize <= recording::MaxPayloadSize);
        payloadBytes += record.payloadSize;
        switch (record.type) {
        case recording::RecordType::Closed:
        case recording::RecordType::Lost:
        case recording::RecordType::Cleared:
            FUZZ_CHECK(record.payloadSize == 0);
            break;
        case recording::RecordType::SerialNumber:
            FUZZ_CHECK(record.payloadSize == recording::SerialNumberPayloadSize);
            break;
        case recording::RecordType::Gap:
            FUZZ_CHECK(record.payloadSize == recording::GapPayloadSize);
            break;
        case recording::RecordType::OpenFailed:
            FUZZ_CHECK(record.payloadSize == recording::OpenFailedPayloadSize);
            break;
        default:
            break;
        }
        const QByteArray payload = contents.payload(record);
        recording::appendRecord(
            records, record.type, record.timeUs, payload.constData(), payload.size());
    }
    FUZZ_CHECK(payloadBytes == contents.payloads.size());

    // Written again as one block (the reader takes blocks of up to MaxBlockRawSize), read
    // again: the same records.
    if (!records.isEmpty() && records.size() <= recording::MaxBlockRawSize) {
        const QByteArray again
            = recording::encodeHeader(contents.header) + recording::encodeBlock(records);
        const recording::Contents reread = recording::readRecording(again);
        FUZZ_CHECK(reread.isRecording && reread.complete);
        FUZZ_CHECK(reread.records.size() == contents.records.size());
        FUZZ_CHECK(reread.payloads == contents.payloads);
        for (std::size_t i = 0; i < reread.records.size(); ++i) {
            FUZZ_CHECK(reread.records[i].type == contents.records[i].type);
            FUZZ_CHECK(reread.records[i].timeUs == contents.records[i].timeUs);
            FUZZ_CHECK(reread.records[i].payloadSize == contents.records[i].payloadSize);
        }
    }

    QBuffer csv;
    csv.open(QIODevice::WriteOnly);
    FUZZ_CHECK(recording::exportFramesCsv(contents, csv));
}

} // namespace
