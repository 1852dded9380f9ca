/*
 * Opens a pseudo-terminal pair, makes the master non-blocking and puts the slave in raw mode.
 * open() first closes a pair left from before, so one object can be reopened for each replug; each
 * failing step goes through fail(), which leaves both ends closed.
 */
#include "pseudoterminal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

PseudoTerminal::~PseudoTerminal()
{
    close();
}

bool PseudoTerminal::open()
{
    close();
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0)
        return fail("posix_openpt");
    if (::grantpt(m_master) != 0)
        return fail("grantpt");
    if (::unlockpt(m_master) != 0)
        return fail("unlockpt");
    const char *name = ::ptsname(m_master);
    if (!name)
        return fail("ptsname");
    m_slavePath = name;

    // Non-blocking, so that a full or empty line answers EAGAIN instead of halting the
    // single-threaded loop that serves this descriptor.
    const int masterFlags = ::fcntl(m_master, F_GETFL);
    if (masterFlags < 0 || ::fcntl(m_master, F_SETFL, masterFlags | O_NONBLOCK) < 0)
        return fail("fcntl(master)");
    if (::fcntl(m_master, F_SETFD, FD_CLOEXEC) < 0)
        return fail("fcntl(master)");

    m_slave = ::open(m_slavePath.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_slave < 0)
        return fail("open(slave)");

    // The line discipline sits on the slave side: raw mode there keeps every byte as it is in
    // both directions and echoes nothing back to the master.
    termios attributes;
    if (::tcgetattr(m_slave, &attributes) != 0)
        return fail("tcgetattr");
    ::cfmakeraw(&attributes);
    ::cfsetispeed(&attributes, B921600);
    ::cfsetospeed(&attributes, B921600);
    if (::tcsetattr(m_slave, TCSANOW, &attributes) != 0)
        return fail("tcsetattr");
    return true;
}

void PseudoTerminal::close()
{
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
    // The -1 marks make a second close() harmless, as when the destructor follows an unplug.
    m_slave = -1;
    m_master = -1;
}

bool PseudoTerminal::fail(const char *what)
{
    // Taken first: building the message and closing the descriptors may both overwrite errno.
    const int error = errno;
    m_error = QByteArray(what) + ": " + QByteArray(std::strerror(error));
    close();
    return false;
}
