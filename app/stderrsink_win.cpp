#include "stderrsink.h"

#include <cstdio>

namespace stderrsink {

// A GUI program on Windows usually has no standard error at all; when it has one (a console
// it attached to, a redirected file), the write blocks only this sink's own thread.
Result write(const char *data, qint64 size, qint64 *written, int timeoutMs)
{
    Q_UNUSED(timeoutMs)
    *written = 0;
    const size_t n = std::fwrite(data, 1, size_t(size), stderr);
    std::fflush(stderr);
    if (n == 0)
        return Result::Dead;
    *written = qint64(n);
    return Result::Written;
}

} // namespace stderrsink
