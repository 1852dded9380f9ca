/*
 * Opens a raw pseudo-terminal and moves bytes through its master end under time limits. The
 * constructor leaves the master non-blocking, and the read and write loops rely on that, using
 * poll() to wait. Once the master is -1, after a failed open or closeMaster(), reads return
 * nothing.
 */
#include "ptypair.h"

#include <QElapsedTimer>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

PtyPair::PtyPair()
{
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return;
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        closeMaster();
        return;
    }
    path = QString::fromLocal8Bit(::ptsname(master));
    // Keeping a slave descriptor open stops the master from reporting hang-ups while the
    // code under test has the port closed.
    heldSlave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios settings {};
    if (heldSlave >= 0 && ::tcgetattr(heldSlave, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::tcsetattr(heldSlave, TCSANOW, &settings);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair()
{
    closeMaster();
}

void PtyPair::closeMaster()
{
    if (heldSlave >= 0)
        ::close(heldSlave);
    if (master >= 0)
        ::close(master);
    // Lets the destructor run after an explicit close without closing a descriptor number since
    // reused elsewhere.
    heldSlave = master = -1;
}

QByteArray PtyPair::readAvailable(int timeoutMs)
{
    QByteArray out;
    if (master < 0)
        return out;
    pollfd pfd { master, POLLIN, 0 };
    if (::poll(&pfd, 1, timeoutMs) <= 0 || !(pfd.revents & POLLIN))
        return out;
    char chunk[4096];
    // Ends when read() returns -1 on an empty queue; a blocking master would hang here.
    for (;;) {
        const ssize_t n = ::read(master, chunk, sizeof chunk);
        if (n <= 0)
            break;
        out.append(chunk, int(n));
    }
    return out;
}

QByteArray PtyPair::readAtLeast(int count, int timeoutMs)
{
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    // Each pass gets only the time left: 30 ms into 100, the next waits at most 70. The result can
    // exceed count.
    while (out.size() < count && clock.elapsed() < timeoutMs)
        out += readAvailable(int(qMax<qint64>(1, timeoutMs - clock.elapsed())));
    return out;
}

bool PtyPair::write(const QByteArray &bytes)
{
    qint64 done = 0;
    QElapsedTimer clock;
    clock.start();
    while (master >= 0 && done < bytes.size() && clock.elapsed() < 2000) {
        const ssize_t n = ::write(master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (errno == EAGAIN) {
            // No room in the terminal: wait at most 10 ms, then recheck the 2 s limit.
            pollfd pfd { master, POLLOUT, 0 };
            ::poll(&pfd, 1, 10);
        } else {
            return false;
        }
    }
    return done == bytes.size();
}
