#include "gamelocator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace gamelocator {

namespace {

#ifdef Q_OS_WIN
    // A bare name makes the process start search the current directory (CreateProcess does).
    constexpr bool BareNameSearchesCurrentDirectory = true;
    // The file names that stand where the game was expected: the program, and a file of the
    // game's name without the suffix that would make it one.
    const QStringList ProgramFileSuffixes { QStringLiteral(".exe"), QString() };
    // Only the file's suffix makes a program there; a first line "#!..." means nothing.
    constexpr bool ScriptsNameTheirInterpreter = false;
#else
    constexpr bool BareNameSearchesCurrentDirectory = false;
    const QStringList ProgramFileSuffixes { QString() };
    constexpr bool ScriptsNameTheirInterpreter = true;
#endif

    // A script names its interpreter on its first line; longer lines are not read.
    constexpr qint64 InterpreterLineMaxBytes = 256;

    // PATH without its relative entries: QStandardPaths resolves those against the current
    // directory, which must never supply the game.
    QStringList absolutePathEntries()
    {
        QStringList entries;
        const QStringList all = QString::fromLocal8Bit(qgetenv("PATH"))
                                    .split(QDir::listSeparator(), Qt::SkipEmptyParts);
        for (const QString &native : all) {
            // In Qt's form, as the bridge's own folder is (Windows' PATH has backslashes).
            const QString entry = QDir::fromNativeSeparators(native);
            if (QDir::isAbsolutePath(entry) && !entries.contains(entry))
                entries.append(entry);
        }
        return entries;
    }

    // For a script whose interpreter is not there: says so, since the system's reason for
    // that ("No such file or directory") names the script, which is there.
    QString missingInterpreter(const QString &path)
    {
        if (!ScriptsNameTheirInterpreter)
            return QString();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        QByteArray line = file.readLine(InterpreterLineMaxBytes);
        if (!line.startsWith("#!"))
            return QString();
        if (line.endsWith('\n'))
            line.chop(1);
        const bool carriageReturn = line.endsWith('\r');
        if (carriageReturn)
            line.chop(1);
        const QByteArray command = line.mid(2).trimmed();
        const QList<QByteArray> words = command.simplified().split(' ');
        const QString interpreter = QFile::decodeName(words.constFirst());
        if (interpreter.isEmpty())
            return QString();
        // The system takes the carriage return for the end of the interpreter's name.
        if (carriageReturn && words.size() == 1)
            return QStringLiteral("its first line ends in a carriage return (the script has "
                                  "Windows line endings), so its interpreter is not found");
        if (!QFileInfo::exists(interpreter))
            return QStringLiteral("its interpreter %1 does not exist")
                .arg(QDir::toNativeSeparators(interpreter));
        return QString();
    }

} // namespace

GameSearch searchGame(const QString &programName, const QString &bridgeDirectory)
{
    GameSearch search;
    search.program = programName;
    const bool haveBridgeDirectory
        = !bridgeDirectory.isEmpty() && QDir::isAbsolutePath(bridgeDirectory);
    if (haveBridgeDirectory)
        search.folders.append(bridgeDirectory);
    const QStringList path = absolutePathEntries();
    for (const QString &entry : path) {
        if (!search.folders.contains(entry))
            search.folders.append(entry);
    }

    if (haveBridgeDirectory)
        search.found = QStandardPaths::findExecutable(programName, { bridgeDirectory });
    // An empty list would make findExecutable search the whole PATH after all.
    if (search.found.isEmpty() && !path.isEmpty())
        search.found = QStandardPaths::findExecutable(programName, path);

    if (!search.found.isEmpty())
        search.start = search.found;
    // QProcess looks a bare name up on the whole PATH, relative entries included.
    else if (haveBridgeDirectory
        && (BareNameSearchesCurrentDirectory
            || !QStandardPaths::findExecutable(programName).isEmpty()))
        search.start = QDir(bridgeDirectory).filePath(programName);
    else
        search.start = programName;
    return search;
}

QString locateGame(const QString &programName, const QString &bridgeDirectory)
{
    return searchGame(programName, bridgeDirectory).start;
}

GameProblem describeStartFailure(const GameSearch &search, const QString &reason)
{
    GameProblem problem;
    problem.program = search.program;
    problem.searched = search.folders;
    if (!search.found.isEmpty()) {
        const QFileInfo info(search.found);
        problem.path = search.found;
        if (!info.exists())
            problem.kind = GameProblem::NotFound; // gone since the search
        else if (info.isDir())
            problem.kind = GameProblem::IsDirectory;
        else if (!info.isExecutable())
            problem.kind = GameProblem::NotExecutable;
        else {
            problem.kind = GameProblem::FailedToStart;
            const QString interpreter = missingInterpreter(search.found);
            problem.reason = interpreter.isEmpty() ? reason : interpreter;
        }
        return problem;
    }
    // Nothing executable answered to the name: what stands in its place, in search order.
    for (const QString &folder : search.folders) {
        for (const QString &suffix : ProgramFileSuffixes) {
            const QFileInfo candidate(QDir(folder).filePath(search.program + suffix));
            if (!candidate.exists())
                continue;
            problem.path = candidate.filePath();
            if (candidate.isDir())
                problem.kind = GameProblem::IsDirectory;
            else if (!candidate.isExecutable())
                problem.kind = GameProblem::NotExecutable;
            else {
                // Put there since the search.
                problem.kind = GameProblem::FailedToStart;
                problem.reason = reason;
            }
            return problem;
        }
    }
    problem.kind = GameProblem::NotFound;
    return problem;
}

} // namespace gamelocator
