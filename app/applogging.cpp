/*
 * Defines the logging category veltra.app, which logging rules select by that name.
 */
#include "applogging.h"

Q_LOGGING_CATEGORY(lcApp, "veltra.app")
