#pragma once

#include "gameproblem.h"

#include <QString>

namespace gameerror {

// The "Game error" box's text: what failed, and where the game was looked for (the bridge's
// own folder first, then the folders of PATH). Translated in the controller's context.
QString boxText(const GameProblem &problem);

} // namespace gameerror
