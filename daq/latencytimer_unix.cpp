#include "latencytimer.h"

namespace latencytimer {

Reading read(const QString &portName)
{
    return fromSysfs(portName, QStringLiteral("/sys"));
}

} // namespace latencytimer
