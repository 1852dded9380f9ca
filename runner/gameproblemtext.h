#pragma once

#include "gameproblem.h"

#include <QString>

namespace gameproblemtext {

// The problem in one or two plain sentences for the log and the user: what failed, which
// file, and where the game was looked for.
QString describe(const GameProblem &problem);

// The program holding the game's port for a sentence: "pid 1234 (/opt/veltra/VeltraS)", or as
// much of it as the system told.
QString holder(const GameProblem &problem);

// The folders, in the order searched, for a sentence ("/opt/veltra, then /usr/bin").
QString searchedFolders(const QStringList &folders);

} // namespace gameproblemtext
