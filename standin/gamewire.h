#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <array>
#include <deque>
#include <optional>

// What the game sees of the bridge: the 72-byte state datagram it receives and the 24-byte
// status datagram it answers with. Pure: no socket, no clock.
namespace gamewire {

constexpr quint16 StatePort = 65420;
constexpr quint16 StatusPort = 65422;
constexpr int StateDatagramSize = 72;
constexpr int StatusDatagramSize = 24;

// One state datagram, field by field in wire order.
struct GameState
{
    float header = 0.0f; // 5.0 on a well-formed datagram
    std::array<float, 6> values {}; // values[5] is a frame counter on the simulator
    float statusCode = 0.0f;
    float auxCode = 0.0f;
    float signalA = 0.0f;
    float signalB = 0.0f;
    float activeA = 0.0f; // 1.0 or 0.0
    float activeB = 0.0f; // 1.0 or 0.0
    float spare = 0.0f;
    float serialNumber = 0.0f;
    std::array<float, 3> trailer {}; // 1.0, 2.0, 3.0 on a well-formed datagram
};

// A single-precision float stored least significant byte first, whatever the host's order.
float readFloatLE(const char *bytes);

// Nothing unless the datagram is exactly StateDatagramSize bytes; the markers are not
// checked here, so a sender with a wrong constant is still shown (see hasExpectedMarkers).
std::optional<GameState> decodeState(const QByteArray &datagram);

// True when the constants around the payload are 5.0 and 1.0, 2.0, 3.0.
bool hasExpectedMarkers(const GameState &state);

// The game's answer: 6.0, 2.0, 0.0, 0.0, 0.0, 3.0.
QByteArray encodeStatus();

// Arrival times in milliseconds on a monotonic clock, oldest first. Drops every arrival a
// full second or more before nowMs and returns how many are left, i.e. the rate per second.
int keepLastSecond(std::deque<qint64> &arrivalsMs, qint64 nowMs);

// A number as the stand-in shows it: whole numbers without decimals (codes, counters,
// serial), anything else with two.
QString formatNumber(float value);

// The once-a-second line of the stand-in, e.g.
// "VeltraS: 200 datagrams/s, values 0.12 -0.40 1.03 0.00 2.10 15233, signals A 1234 B 567,
//  active A 1 B 1, status 1 aux 7, serial 123456" (one line).
QString summaryLine(int datagramsPerSecond, const GameState &state);

// "VeltraS: no data for 3 s".
QString noDataLine(qint64 secondsWithoutData);

} // namespace gamewire
