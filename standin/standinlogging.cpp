#include "standinlogging.h"

// Debug output is per datagram, so it stays off unless asked for with QT_LOGGING_RULES.
Q_LOGGING_CATEGORY(lcStandin, "veltra.standin", QtInfoMsg)
