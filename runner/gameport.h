#pragma once

#include "gamelocator.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Whether the game's UDP port is free before the game is started, and who holds it when not:
// a game left running by a bridge that was killed keeps the port, and a new game could not
// bind it.
namespace gameport {

// A program that holds a UDP port, as far as the system tells.
struct Holder
{
    qint64 pid = 0; // 0 when the system does not tell
    QString program; // its executable's path; empty when the system does not tell
    // Its command line where the system gives it: a script's interpreter, then the script.
    QStringList arguments;
    // Its working folder where the system tells; the game runs in its own folder.
    QString workingFolder;
};

// Whether 127.0.0.1:port can be bound exclusively now. Binds it for that moment only.
bool isFree(quint16 port);

// The process holding the UDP port on a local address (IPv4; on Linux IPv6 too). Another
// user's process is not named where the system keeps its descriptors from this one.
Holder holderOf(quint16 port);

// Whether the holder is a copy of the game: the program the search found or one of the game's
// name (VeltraS.exe, VeltraS.x86_64), run directly or as a script's interpreter's first
// argument, or any program working in the found game's folder, where a bridge starts the game
// (a script that handed over to its interpreter: `exec python3 game.py`).
bool isGame(const Holder &holder, const gamelocator::GameSearch &search);

} // namespace gameport
