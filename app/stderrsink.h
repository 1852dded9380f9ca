#pragma once

#include <QtGlobal>

// The process's standard error as a sink that may be full or gone.
namespace stderrsink {

enum class Result {
    Written, // *written bytes went out (at least one)
    NotReady, // nothing could be written within the wait
    Dead, // the stream is closed or failing: nothing will go out any more
};

// Writes at most size bytes, waiting up to timeoutMs for the stream to take some.
Result write(const char *data, qint64 size, qint64 *written, int timeoutMs);

} // namespace stderrsink
