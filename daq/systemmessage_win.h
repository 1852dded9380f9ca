#pragma once

#include <QString>

namespace winerror {

// The system's own text for a Windows error code (GetLastError()), for the log and for boxes.
QString systemMessage(unsigned long code);

} // namespace winerror
