#include "gameprocess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/types.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

// The group's id is the game's pid; it stays valid after the game itself has ended for as
// long as one process of the group lives, and the kernel hands out no pid equal to the id of a
// live group.
struct GameProcess::Group
{
    pid_t id = 0;
};

namespace {

// Whether a process of the group has not ended yet. An ended process lingers as a zombie until
// its parent, or for an orphan the system's init, collects it, which may take a while; where
// the system lists its processes (Linux's /proc), zombies count as ended. Elsewhere the
// group counts while it exists.
bool groupHasLiveMember(pid_t groupId)
{
    if (::kill(-groupId, 0) != 0 && errno == ESRCH)
        return false;
    if (!QFileInfo::exists(QStringLiteral("/proc/self/stat")))
        return true;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool isPid = false;
        entry.toInt(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid pgrp ...": the name may hold anything but ends at the last ')'.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields
            = line.mid(line.lastIndexOf(')') + 1).simplified().split(' ');
        if (fields.size() < 3 || fields.at(2).toLongLong() != groupId)
            continue;
        if (fields.at(0) != "Z" && fields.at(0) != "X")
            return true;
    }
    return false;
}

// This process's pid, taken before any fork: the child compares its parent with it.
pid_t bridgePid = 0;

// Runs in the child between fork and exec: only async-signal-safe calls.
void setUpChild()
{
    ::setpgid(0, 0);
#ifdef Q_OS_LINUX
    // Until its exec the child would run this program's handler for SIGTERM; ended at once
    // instead, it never starts the game. The exec resets a handled signal anyway.
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    ::sigaction(SIGTERM, &byDefault, nullptr);
    // The game is asked to end, and may still save, when the bridge dies without its
    // orderly end (a crash, SIGKILL). The kernel sends it when the thread that forked ends:
    // the runner's thread forks, and it outlives the game in every orderly end, which kills
    // the game's group before the thread finishes.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Gone before the request took hold: nothing would ever ask.
    if (::getppid() != bridgePid)
        ::_exit(127);
#endif
}

} // namespace

GameProcess::GameProcess(QObject *parent)
    : QProcess(parent)
    , group(std::make_unique<Group>())
{
    bridgePid = ::getpid();
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    setChildProcessModifier(&setUpChild);
#endif
    connect(this, &QProcess::started, this, &GameProcess::rememberGroup);
    // A group that has emptied may later be a stranger's: forget its id as soon as it is
    // known to be gone.
    connect(this, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this, [this] {
        if (group->id > 0 && ::kill(-group->id, 0) != 0 && errno == ESRCH)
            group->id = 0;
    });
}

GameProcess::~GameProcess() = default;

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
void GameProcess::setupChildProcess()
{
    setUpChild();
}
#endif

void GameProcess::rememberGroup()
{
    group->id = pid_t(processId());
}

void GameProcess::requestClose()
{
    if (group->id > 0)
        ::kill(-group->id, SIGTERM);
    else if (state() != QProcess::NotRunning)
        terminate(); // still starting: its group is not known yet
}

bool GameProcess::groupRunning() const
{
    if (group->id > 0)
        return groupHasLiveMember(group->id);
    return state() != QProcess::NotRunning;
}

QString GameProcess::describeCrash(int exitCode)
{
    // QProcess gives the number of the signal that ended a crashed child.
    const char *name = ::strsignal(exitCode);
    return name ? QStringLiteral("signal %1 (%2)").arg(exitCode).arg(QString::fromLocal8Bit(name))
                : QStringLiteral("signal %1").arg(exitCode);
}

void GameProcess::killGroup()
{
    if (state() != QProcess::NotRunning)
        kill();
    if (group->id > 0)
        ::kill(-group->id, SIGKILL);
    group->id = 0;
}
