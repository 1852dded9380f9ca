/*
 * Defines the logging category that the acquisition code writes to.
 */
#include "daqlogging.h"

Q_LOGGING_CATEGORY(lcDaq, "veltra.daq")
