#pragma once

#include <QByteArray>

// A pseudo-terminal pair in raw mode whose slave plays the receiver's serial device.
class PseudoTerminal
{
public:
    PseudoTerminal() = default;
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    // Opens the pair; on failure returns false and leaves the reason in errorText().
    bool open();

    // Closes both ends, as pulling the device's cable would.
    void close();

    bool isOpen() const { return m_master >= 0; }
    int masterFd() const { return m_master; }
    const QByteArray &slavePath() const { return m_slavePath; }
    const QByteArray &errorText() const { return m_error; }

private:
    bool fail(const char *what);

    int m_master = -1;
    // Held for the pair's whole life, never read: without a slave opener the master reports
    // POLLHUP at once on every poll, which would turn the serving loop into a busy loop.
    int m_slave = -1;
    QByteArray m_slavePath;
    QByteArray m_error;
};
