/*
 * Reads the environment switch that turns the real-time attempt off.
 */
#include "realtimepolicy.h"

#include <QByteArray>
#include <QtGlobal>

bool realtimeDisabledByEnvironment()
{
    const QByteArray value = qgetenv("VELTRA_NO_REALTIME");
    return !value.isEmpty() && value != "0";
}
