#include "stderrsink.h"

#include <cerrno>
#include <climits>
#include <poll.h>
#include <unistd.h>

namespace stderrsink {

Result write(const char *data, qint64 size, qint64 *written, int timeoutMs)
{
    *written = 0;
    // The descriptor's blocking mode belongs to whoever shares it (the terminal, the parent's
    // pipe), so it is left alone: poll first, then write no more than a pipe takes at once
    // once it reports room, which does not block.
    pollfd request { STDERR_FILENO, POLLOUT, 0 };
    int ready = 0;
    do {
        ready = ::poll(&request, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return Result::Dead;
    if (ready == 0)
        return Result::NotReady;
    if (request.revents & (POLLERR | POLLNVAL))
        return Result::Dead;
    if (!(request.revents & POLLOUT))
        return Result::Dead; // POLLHUP alone: nobody reads any more
    const size_t chunk = size_t(qMin<qint64>(size, PIPE_BUF));
    ssize_t n = 0;
    do {
        n = ::write(STDERR_FILENO, data, chunk);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return errno == EAGAIN ? Result::NotReady : Result::Dead;
    *written = n;
    return n > 0 ? Result::Written : Result::NotReady;
}

} // namespace stderrsink
