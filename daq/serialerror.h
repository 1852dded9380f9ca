#pragma once

#include <QMetaType>

// Why a serial device could not be opened, or stopped working, as the system reported it.
// Classified once, where the system call failed; callers never look at the text.
enum class SerialError {
    None,
    NotFound, // no device of that name (unplugged, a dangling link, a mistyped name)
    InUse, // another program holds it (a lock, an exclusive open)
    Permission, // this user may not open it for reading and writing
    Lost, // it was open and has gone: hung up, unplugged, failing
    Other, // anything else; errorString() says what
};
Q_DECLARE_METATYPE(SerialError)
