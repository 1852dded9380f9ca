#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

// Copies every Qt message into a size-capped, rotated file, after handing it unchanged to the
// handler that was installed before. The file is written by a thread of its own, so that a
// slow disk never stalls the thread that logs (the acquisition thread among them); lines
// beyond a bounded queue are dropped and counted. Another process may write the same file
// (two runs given the same --log-file): each line goes in whole, and the cap counts both
// runs' lines.
class LogFile
{
public:
    static constexpr qint64 DefaultMaxBytes = 1024 * 1024;
    static constexpr int DefaultKeptFiles = 3;

    // maxBytes caps each file; keptFiles is how many full files (path.1 newest ... path.N
    // oldest) are kept beside the one being written.
    explicit LogFile(
        const QString &path, qint64 maxBytes = DefaultMaxBytes, int keptFiles = DefaultKeptFiles);
    // The queue this many bytes of lines at most.
    static constexpr qint64 QueueBytes = 1024 * 1024;
    // How long the end of a run waits for the queued lines to reach the file; a disk that takes
    // longer is left to the writing thread until the process ends.
    static constexpr int DrainWaitMs = 2000;

    // Puts the previous handler back first, so no message reaches a destroyed object, then
    // waits (bounded) for the queued lines to be written.
    ~LogFile();

    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    // veltra.log under the application data location (on Windows under %APPDATA%); needs
    // the application and organisation names set. Empty when this user has no home folder
    // to put it in.
    static QString defaultPath();
    // The folder for the log file: Qt's application data location when Qt built it on the
    // user's own folders (userFoldersKnown: on Unix HOME or XDG_DATA_HOME was set, on
    // Windows always); otherwise it was built on the file system's root, and the same place
    // under the account's home is taken, and none when the account has none either.
    static QString chooseFolder(const QString &dataLocation, bool userFoldersKnown,
        const QString &accountHome, const QString &applicationFolder);

    // Opens the file (creating its folder) and installs the message handler. False, with
    // errorString() set and nothing installed, when the file cannot be opened or another
    // LogFile is installed already.
    bool install();
    // Writes a line that stands out in the file, which every run appends to: where one run's
    // lines begin. Only to the file; nothing when it is not installed.
    void markRunStart(const QString &text);
    QString errorString() const;
    QString path() const;
    // Lines given up so far because the queue was full.
    qint64 droppedLines() const;

    struct Writer;

private:
    static void handleMessage(
        QtMsgType type, const QMessageLogContext &context, const QString &message);
    void append(QtMsgType type, const char *category, const QString &message);

    const QString m_path;
    const qint64 m_maxBytes;
    const int m_keptFiles;
    // Shared with its thread, which may outlive this object on a disk that does not answer.
    std::shared_ptr<Writer> m_writer;
    bool m_installed = false;
    QString m_error;
};
