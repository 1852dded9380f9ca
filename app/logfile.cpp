#include "logfile.h"

#include "appendfile.h"
#include "processsetup.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// Guards s_instance: workers log from their own threads. Held only to queue one line.
QMutex s_mutex;
LogFile *s_instance = nullptr;
std::atomic<QtMessageHandler> s_previous { nullptr };

// Set while a thread is inside the handler, so that a message raised by the file code itself
// goes to the previous handler only instead of deadlocking on s_mutex.
thread_local bool t_inHandler = false;

const char *typeName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "message";
}

QString rotatedName(const QString &path, int index)
{
    return path + QLatin1Char('.') + QString::number(index);
}

void forward(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (const QtMessageHandler previous = s_previous.load())
        previous(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

// The file's side: the queue of lines and the thread that writes them, rotating the file when
// the next line would not fit.
struct LogFile::Writer
{
    Writer(const QString &path, qint64 maxBytes, int keptFiles)
        : path(path)
        , maxBytes(maxBytes)
        , keptFiles(keptFiles)
    { }

    // Called by any thread; never waits for the disk.
    void queue(QByteArray line);
    // Waits at most waitMs for what is queued to be written.
    bool drain(int waitMs);
    void run();
    void stop();
    void writeLine(QByteArray line);
    // Moves the file aside and starts a new one, or takes the new one at the path when another
    // process has just done so.
    void rotate();

    const QString path;
    const qint64 maxBytes;
    const int keptFiles;
    AppendFile file; // the writing thread's alone once it runs

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable written;
    std::deque<QByteArray> lines;
    qint64 queuedBytes = 0;
    bool writing = false; // the thread holds lines taken from the queue
    bool stopping = false;
    bool ended = false;
    std::atomic<qint64> dropped { 0 };
    std::thread thread;
};

void LogFile::Writer::queue(QByteArray line)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping || queuedBytes + line.size() > QueueBytes) {
            ++dropped;
            return;
        }
        queuedBytes += line.size();
        lines.push_back(std::move(line));
    }
    wake.notify_one();
}

bool LogFile::Writer::drain(int waitMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    return written.wait_for(lock, std::chrono::milliseconds(waitMs),
        [this] { return ended || (lines.empty() && !writing); });
}

void LogFile::Writer::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || !lines.empty(); });
        if (lines.empty())
            break; // stopping, and all written
        std::deque<QByteArray> taken;
        taken.swap(lines);
        queuedBytes = 0;
        writing = true;
        lock.unlock();
        for (QByteArray &line : taken)
            writeLine(std::move(line));
        lock.lock();
        writing = false;
        written.notify_all();
    }
    ended = true;
    file.close();
    written.notify_all();
}

void LogFile::Writer::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_one();
}

LogFile::LogFile(const QString &path, qint64 maxBytes, int keptFiles)
    : m_path(path)
    , m_maxBytes(qMax<qint64>(maxBytes, 64))
    , m_keptFiles(qMax(keptFiles, 0))
{ }

LogFile::~LogFile()
{
    if (!m_installed)
        return;
    // Another handler installed after ours may chain to it; it stays in place, and our
    // handler, now without an instance, only forwards.
    const QtMessageHandler current = qInstallMessageHandler(s_previous.load());
    if (current != &LogFile::handleMessage)
        qInstallMessageHandler(current);
    {
        QMutexLocker lock(&s_mutex);
        s_instance = nullptr;
    }
    m_writer->stop();
    if (m_writer->drain(DrainWaitMs))
        m_writer->thread.join();
    else
        m_writer->thread.detach(); // it keeps its Writer alive; the process's end takes both
}

QString LogFile::defaultPath()
{
    const bool homeKnown = processsetup::userFoldersKnown();
    QString applicationFolder = QCoreApplication::applicationName();
    if (!QCoreApplication::organizationName().isEmpty())
        applicationFolder
            = QCoreApplication::organizationName() + QLatin1Char('/') + applicationFolder;
    const QString folder
        = chooseFolder(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), homeKnown,
            homeKnown ? QString() : processsetup::accountHome(), applicationFolder);
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/veltra.log");
}

QString LogFile::chooseFolder(const QString &dataLocation, bool userFoldersKnown,
    const QString &accountHome, const QString &applicationFolder)
{
    if (userFoldersKnown && !dataLocation.isEmpty())
        return dataLocation;
    const QString home = QDir::cleanPath(accountHome);
    if (home.isEmpty() || !QDir::isAbsolutePath(home) || QDir(home).isRoot())
        return QString();
    return home + QStringLiteral("/.local/share/") + applicationFolder;
}

bool LogFile::install()
{
    QMutexLocker lock(&s_mutex);
    if (s_instance) {
        m_error = QStringLiteral("another log file is in use: %1").arg(s_instance->m_path);
        return false;
    }
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder)) {
        m_error = QStringLiteral("cannot create the folder %1").arg(folder);
        return false;
    }
    auto writer = std::make_shared<Writer>(m_path, m_maxBytes, m_keptFiles);
    if (!writer->file.open(m_path, false)) {
        m_error = writer->file.errorString();
        return false;
    }
    writer->thread = std::thread([writer] { writer->run(); });
    m_writer = std::move(writer);
    s_instance = this;
    m_installed = true;
    s_previous.store(qInstallMessageHandler(&LogFile::handleMessage));
    return true;
}

QString LogFile::errorString() const
{
    return m_error;
}

QString LogFile::path() const
{
    return m_path;
}

qint64 LogFile::droppedLines() const
{
    return m_writer ? m_writer->dropped.load() : 0;
}

void LogFile::handleMessage(
    QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // A message handler must not let anything escape into Qt's logging code.
    try {
        if (!t_inHandler) {
            t_inHandler = true;
            std::shared_ptr<Writer> writer;
            {
                QMutexLocker lock(&s_mutex);
                if (s_instance) {
                    s_instance->append(type, context.category, message);
                    writer = s_instance->m_writer;
                }
            }
            // A fatal message's previous handler does not return: its line reaches the file
            // first.
            if (writer && type == QtFatalMsg)
                writer->drain(DrainWaitMs);
            t_inHandler = false;
        }
        forward(type, context, message);
    } catch (...) {
        t_inHandler = false;
    }
}

void LogFile::append(QtMsgType type, const char *category, const QString &message)
{
    QByteArray line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8();
    line += ' ';
    line += typeName(type);
    line += ' ';
    line += category ? category : "default";
    line += ": ";
    line += message.toUtf8();
    m_writer->queue(std::move(line));
}

void LogFile::markRunStart(const QString &text)
{
    QMutexLocker lock(&s_mutex);
    if (s_instance != this)
        return;
    m_writer->queue("==== " + QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8()
        + ' ' + text.toUtf8() + " ====");
}

void LogFile::Writer::writeLine(QByteArray line)
{
    // One line never outgrows a file: cut it at a character boundary.
    if (line.size() + 1 > maxBytes) {
        qsizetype keep = qsizetype(maxBytes - 1);
        while (keep > 0 && (quint8(line.at(keep)) & 0xc0) == 0x80)
            --keep;
        line.truncate(keep);
    }
    line += '\n';

    // The size is the file's, another run's lines included. A file another run has moved aside
    // is full, so the next line here finds it so and rotate() moves on to the one at the path.
    const qint64 size = file.size();
    if (size > 0 && size + line.size() > maxBytes)
        rotate();
    // One write for the whole line: a short one (a full disk) is not completed, since the rest
    // would land after another writer's line.
    file.write(line);
}

void LogFile::Writer::rotate()
{
    // Another run on the same file may be rotating it too: one at a time, and the one that comes
    // second finds the file moved away and takes the new one at the path instead.
    file.lock();
    if (!file.isAt(path)) {
        file.open(path, false);
        return;
    }
    bool renamed = true;
    if (keptFiles > 0) {
        QFile::remove(rotatedName(path, keptFiles));
        for (int i = keptFiles - 1; i >= 1; --i) {
            if (QFile::exists(rotatedName(path, i)))
                QFile::rename(rotatedName(path, i), rotatedName(path, i + 1));
        }
        renamed = QFile::rename(path, rotatedName(path, 1));
    }
    // Without a kept file, or when the old one cannot be moved aside, starting the file
    // afresh is what keeps the cap.
    file.unlock();
    file.open(path, !(renamed && keptFiles > 0));
}
