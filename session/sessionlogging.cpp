#include "sessionlogging.h"

Q_LOGGING_CATEGORY(lcSession, "veltra.session")
