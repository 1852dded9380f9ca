/*
 * Defines the lcRunner logging category, filtered under the name veltra.runner.
 */
#include "runnerlogging.h"

Q_LOGGING_CATEGORY(lcRunner, "veltra.runner")
