#pragma once

#include "diagnosis.h"
#include "latencytimer.h"

#include <QString>

// What --diagnose asks of the system itself (diagnosisplatform_unix.cpp,
// diagnosisplatform_win.cpp).
namespace diagnosisplatform {

// The user, their groups and what the device node at location allows.
diagnosis::AccessFacts accessFacts(const QString &location);

// How to set the latency timer to 1 ms here, a few lines; reading says where it was read.
QString latencyRemedy(const latencytimer::Reading &reading);

} // namespace diagnosisplatform
