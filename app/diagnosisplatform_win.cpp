#include "diagnosisplatform.h"

namespace diagnosisplatform {

// Windows gives any user a serial port; only another program holding it keeps it from one.
diagnosis::AccessFacts accessFacts(const QString &location)
{
    diagnosis::AccessFacts facts;
    facts.device = location;
    return facts;
}

QString latencyRemedy(const latencytimer::Reading &)
{
    return QStringLiteral(
        "In Device Manager open the receiver's port (Ports (COM & LPT)), then Properties,\n"
        "Port Settings, Advanced..., and set Latency Timer (msec) to 1; then unplug the\n"
        "receiver and plug it in again.\n");
}

} // namespace diagnosisplatform
