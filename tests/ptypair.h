#pragma once

#include <QByteArray>
#include <QString>

// A raw pseudo-terminal pair standing in for the receiver's serial line. The test holds the
// master side; the code under test opens slavePath() like any serial port.
class PtyPair
{
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool isValid() const { return master >= 0; }
    QString slavePath() const { return path; }

    // Bytes the code under test wrote to the port, waiting up to timeoutMs for the first.
    QByteArray readAvailable(int timeoutMs = 0);
    // Reads until at least count bytes have come or timeoutMs has passed.
    QByteArray readAtLeast(int count, int timeoutMs);
    bool write(const QByteArray &bytes);
    // Closes the master side: the port's user sees the device vanish.
    void closeMaster();

private:
    int master = -1;
    int heldSlave = -1;
    QString path;
};
