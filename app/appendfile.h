#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// A file that other processes may append to at the same time: every write goes to the file's
// end as one system call (O_APPEND; on Windows a handle that may only append, under the file's
// lock), so lines written whole by different processes never interleave or overwrite each
// other. Others may rename the file while it is open.
class AppendFile
{
public:
    AppendFile() = default;
    ~AppendFile();

    AppendFile(const AppendFile &) = delete;
    AppendFile &operator=(const AppendFile &) = delete;

    // Opens path for appending, creating it; truncate empties it first.
    bool open(const QString &path, bool truncate);
    void close();
    bool isOpen() const;
    // One system call: returns the bytes written (all of them, short on a full disk), or -1.
    qint64 write(const QByteArray &data);
    // The open file's size as the system has it now, others' writes included; -1 on failure.
    qint64 size() const;
    // Whether path still names the open file, and not one another process has put in its
    // place (after moving this one aside).
    bool isAt(const QString &path) const;
    // Waits for, takes and gives back the one lock that every process has on this file, for
    // what must not happen in two of them at once (rotating it); closing gives it back too.
    // Not to be taken around write(), which on Windows takes it itself.
    void lock();
    void unlock();
    QString errorString() const;

private:
    qintptr handle = -1;
    QString error;
};
