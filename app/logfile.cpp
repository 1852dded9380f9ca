#include "logfile.h"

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
#include <cstdio>

namespace {

// Guards s_instance and everything the instance does with its file: workers log from their
// own threads. Held only for one formatted append (and, once per file, a rotation).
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
    QMutexLocker lock(&s_mutex);
    s_instance = nullptr;
    m_file.close();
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
    if (!m_file.open(m_path, false)) {
        m_error = m_file.errorString();
        return false;
    }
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

void LogFile::handleMessage(
    QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // A message handler must not let anything escape into Qt's logging code.
    try {
        if (!t_inHandler) {
            t_inHandler = true;
            {
                QMutexLocker lock(&s_mutex);
                if (s_instance)
                    s_instance->append(type, context.category, message);
            }
            t_inHandler = false;
        }
        // After the file: a fatal message's previous handler does not return.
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
    writeLine(std::move(line));
}

void LogFile::markRunStart(const QString &text)
{
    QMutexLocker lock(&s_mutex);
    if (s_instance != this)
        return;
    writeLine("==== " + QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8() + ' '
        + text.toUtf8() + " ====");
}

void LogFile::writeLine(QByteArray line)
{
    // One line never outgrows a file: cut it at a character boundary.
    if (line.size() + 1 > m_maxBytes) {
        qsizetype keep = qsizetype(m_maxBytes - 1);
        while (keep > 0 && (quint8(line.at(keep)) & 0xc0) == 0x80)
            --keep;
        line.truncate(keep);
    }
    line += '\n';

    // The size is the file's, another run's lines included. A file another run has moved aside
    // is full, so the next line here finds it so and rotate() moves on to the one at the path.
    const qint64 size = m_file.size();
    if (size > 0 && size + line.size() > m_maxBytes)
        rotate();
    // One write for the whole line: a short one (a full disk) is not completed, since the rest
    // would land after another writer's line.
    m_file.write(line);
}

void LogFile::rotate()
{
    // Another run on the same file may be rotating it too: one at a time, and the one that comes
    // second finds the file moved away and takes the new one at the path instead.
    m_file.lock();
    if (!m_file.isAt(m_path)) {
        m_file.open(m_path, false);
        return;
    }
    bool renamed = true;
    if (m_keptFiles > 0) {
        QFile::remove(rotatedName(m_path, m_keptFiles));
        for (int i = m_keptFiles - 1; i >= 1; --i) {
            if (QFile::exists(rotatedName(m_path, i)))
                QFile::rename(rotatedName(m_path, i), rotatedName(m_path, i + 1));
        }
        renamed = QFile::rename(m_path, rotatedName(m_path, 1));
    }
    // Without a kept file, or when the old one cannot be moved aside, starting the file
    // afresh is what keeps the cap.
    m_file.unlock();
    m_file.open(m_path, !(renamed && m_keptFiles > 0));
}
