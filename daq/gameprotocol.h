#pragma once

#include "platerecords.h"

#include <QByteArray>
#include <QtGlobal>

#include <array>
#include <optional>

// Byte-level rules of the game link: the 72-byte state datagram to the game and the 24-byte
// status datagram from it, every value a little-endian single-precision float, and the two
// loopback ports they travel on. Pure: no socket, no clock.
namespace game {

constexpr quint16 StatePort = 65420;
constexpr quint16 StatusPort = 65422;
constexpr int StateDatagramSize = 72;
constexpr int StatusDatagramSize = 24;

using StateDatagram = std::array<char, StateDatagramSize>;
using GameStatus = std::array<float, 6>;

// The fields of the status datagram before the game has sent one.
constexpr GameStatus InitialStatus { 6.0f, 0.0f, 0.0f, 0.0f, 0.0f, 3.0f };
// gameStatus[1] holding this asks for acquisition.
constexpr float AcquireDataRequest = 2.0f;

// The 72-byte state datagram: 5.0, the record's fields after its timestamp, 1.0, 2.0, 3.0.
void encodeStateDatagram(const plateCalibratedData_t &record, StateDatagram &out);

// Six floats from a 24-byte status datagram; nothing for any other size.
std::optional<GameStatus> decodeStatusDatagram(const QByteArray &datagram);

} // namespace game
