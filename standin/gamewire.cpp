#include "gamewire.h"

#include <QStringList>

#include <cmath>
#include <cstring>

namespace gamewire {

namespace {

    QString twoDecimals(float value)
    {
        QString text = QString::number(double(value), 'f', 2);
        // A small negative value rounds to "-0.00", which reads like a fault in a column of zeros.
        if (text == QLatin1String("-0.00"))
            text = QStringLiteral("0.00");
        return text;
    }

} // namespace

float readFloatLE(const char *bytes)
{
    const auto *u = reinterpret_cast<const unsigned char *>(bytes);
    const quint32 bits
        = quint32(u[0]) | quint32(u[1]) << 8 | quint32(u[2]) << 16 | quint32(u[3]) << 24;
    float value;
    static_assert(sizeof value == sizeof bits, "the wire carries IEEE-754 single precision");
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::optional<GameState> decodeState(const QByteArray &datagram)
{
    if (datagram.size() != StateDatagramSize)
        return std::nullopt;

    const char *p = datagram.constData();
    const auto next = [&p] {
        const float v = readFloatLE(p);
        p += 4;
        return v;
    };

    GameState s;
    s.header = next();
    for (float &v : s.values)
        v = next();
    s.statusCode = next();
    s.auxCode = next();
    s.signalA = next();
    s.signalB = next();
    s.activeA = next();
    s.activeB = next();
    s.spare = next();
    s.serialNumber = next();
    for (float &v : s.trailer)
        v = next();
    return s;
}

bool hasExpectedMarkers(const GameState &state)
{
    return state.header == 5.0f && state.trailer[0] == 1.0f && state.trailer[1] == 2.0f
        && state.trailer[2] == 3.0f;
}

QByteArray encodeStatus()
{
    static constexpr float status[] = { 6.0f, 2.0f, 0.0f, 0.0f, 0.0f, 3.0f };
    static_assert(sizeof status == StatusDatagramSize, "six floats, nothing else");

    QByteArray out;
    out.reserve(StatusDatagramSize);
    for (const float v : status) {
        quint32 bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int shift = 0; shift < 32; shift += 8)
            out.append(char((bits >> shift) & 0xffu));
    }
    return out;
}

int keepLastSecond(std::deque<qint64> &arrivalsMs, qint64 nowMs)
{
    while (!arrivalsMs.empty() && nowMs - arrivalsMs.front() >= 1000)
        arrivalsMs.pop_front();
    return int(arrivalsMs.size());
}

QString formatNumber(float value)
{
    // Codes, counters and serial numbers are whole numbers carried in floats; below 2^24
    // a float holds every integer exactly, so printing them without decimals loses nothing.
    if (std::isfinite(value) && std::fabs(value) < 16777216.0f && std::floor(value) == value)
        return QString::number(qint64(value));
    return twoDecimals(value);
}

QString summaryLine(int datagramsPerSecond, const GameState &state)
{
    QStringList values;
    for (int i = 0; i < 5; ++i)
        values << twoDecimals(state.values[i]);
    values << formatNumber(state.values[5]);

    return QStringLiteral("VeltraS: %1 datagrams/s, values %2, signals A %3 B %4, "
                          "active A %5 B %6, status %7 aux %8, serial %9")
        .arg(QString::number(datagramsPerSecond), values.join(QLatin1Char(' ')),
            formatNumber(state.signalA), formatNumber(state.signalB), formatNumber(state.activeA),
            formatNumber(state.activeB), formatNumber(state.statusCode),
            formatNumber(state.auxCode), formatNumber(state.serialNumber));
}

QString noDataLine(qint64 secondsWithoutData)
{
    return QStringLiteral("VeltraS: no data for %1 s").arg(secondsWithoutData);
}

} // namespace gamewire
