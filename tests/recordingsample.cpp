// Writes the recording of a simulated session, on a driven clock and as fast as it can: the
// bridge's read every 5 ms, its serial-number exchange, the serial number it learns and,
// when asked, the game's status datagrams. For the Python reader's test, and to measure the
// recording's size per hour.
//
//   veltra-recording-sample OUT.rec [SECONDS] [STATUS_PER_SECOND]
#include "recordingformat.h"
#include "sessionfixture.h"

#include <QFile>
#include <QtEndian>

#include <cstdio>

using namespace sessionfixture;

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(
            stderr, "usage: veltra-recording-sample OUT.rec [SECONDS] [STATUS_PER_SECOND]\n");
        return 2;
    }
    const qint64 seconds = argc > 2 ? QByteArray(argv[2]).toLongLong() : 10;
    const qint64 statusPerSecond = argc > 3 ? QByteArray(argv[3]).toLongLong() : 10;
    QFile file(QFile::decodeName(argv[1]));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "veltra-recording-sample: %s\n", qPrintable(file.errorString()));
        return 1;
    }
    recording::Header header;
    header.startedAtMs = 1798848000000;
    header.bridgeVersion = QStringLiteral("0.1.0");
    header.portName = QStringLiteral("simulated");
    file.write(recording::encodeHeader(header));

    DrivenClock clock;
    RecordRing ring(16 << 20);
    RecordingDevice device(
        std::make_unique<SimulatedDevice>(SimulatedReceiverOptions {}, clock.function()), ring,
        clock.function());
    QByteArray records;
    qint64 raw = 0;
    const auto drain = [&](bool final) {
        while (ring.pop(records)) {
            if (records.size() >= 256 * 1024) {
                raw += records.size();
                file.write(recording::encodeBlock(records));
                records.clear();
            }
        }
        if (final && !records.isEmpty()) {
            raw += records.size();
            file.write(recording::encodeBlock(records));
        }
    };

    // The first second holds the exchange; the game's status comes throughout.
    runBridgePattern(device, clock, 1000, true, header.portName);
    char serial[4];
    qToLittleEndian<qint32>(123456, serial);
    ring.push(recording::RecordType::SerialNumber, clock.nowUs, serial, 4);
    char buffer[ReadChunk];
    const char status[24] = { 0, 0, char(0xC0), 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0x40, 0x40 };
    const qint64 cyclesPerStatus = statusPerSecond > 0 ? 200 / statusPerSecond : 0;
    for (qint64 cycle = 0; cycle < (seconds - 1) * 200; ++cycle) {
        clock.nowUs += CycleUs;
        device.read(buffer, ReadChunk);
        if (cyclesPerStatus > 0 && cycle % cyclesPerStatus == 0)
            ring.push(recording::RecordType::GameStatus, clock.nowUs, status, 24);
        if (cycle % 200 == 0)
            drain(false);
    }
    device.close();
    drain(true);
    if (!file.flush()) {
        std::fprintf(stderr, "veltra-recording-sample: %s\n", qPrintable(file.errorString()));
        return 1;
    }
    std::printf("%lld s: %lld bytes of records, %lld bytes in the file (%.2f to 1), "
                "%.1f MB per hour\n",
        static_cast<long long>(seconds), static_cast<long long>(raw),
        static_cast<long long>(file.size()), double(raw) / double(file.size()),
        double(file.size()) * 3600.0 / double(seconds) / 1e6);
    return 0;
}
