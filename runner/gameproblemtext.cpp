/*
 * Turns a GameProblem into translated text for the log and the user. describe picks the sentence
 * by kind and fills it with the pieces that searchedFolders and holder build; paths are shown with
 * the platform's own separators. Nothing is stored, and the file system is not consulted.
 */
#include "gameproblemtext.h"

#include <QCoreApplication>
#include <QDir>

namespace gameproblemtext {

namespace {

    // All texts share the translation context "GameProblem", which a translation file must use
    // too.
    QString tr(const char *text)
    {
        return QCoreApplication::translate("GameProblem", text);
    }

} // namespace

QString holder(const GameProblem &problem)
{
    const QString path = QDir::toNativeSeparators(problem.path);
    // Zero means the system gave no pid, so the path stands alone, or a general phrase when that
    // is empty too.
    if (problem.holderPid <= 0)
        return path.isEmpty() ? tr("a program the system does not name") : path;
    if (path.isEmpty())
        return tr("pid %1").arg(problem.holderPid);
    // The path goes in last, so a percent sign in it is not taken for a placeholder.
    return tr("pid %1 (%2)").arg(problem.holderPid).arg(path);
}

QString searchedFolders(const QStringList &folders)
{
    if (folders.isEmpty())
        return tr("no folder (this program's own folder is unknown and PATH is empty)");
    QStringList native;
    for (const QString &folder : folders)
        native.append(QDir::toNativeSeparators(folder));
    return native.join(tr(", then "));
}

QString describe(const GameProblem &problem)
{
    const QString path = QDir::toNativeSeparators(problem.path);
    const QString lookedIn = tr("Looked in %1.").arg(searchedFolders(problem.searched));
    switch (problem.kind) {
    case GameProblem::NotFound:
        // Passing both strings in one arg call replaces the markers together, so text like "%2"
        // inside a name stays as it is.
        return tr("The game %1 was not found. %2").arg(problem.program, lookedIn);
    case GameProblem::IsDirectory:
        return tr("The game %1 is a folder, not a program: %2. %3")
            .arg(problem.program, path, lookedIn);
    case GameProblem::NotExecutable:
        return tr("The game %1 may not be run: %2 is not executable for this user. %3")
            .arg(problem.program, path, lookedIn);
    case GameProblem::FailedToStart:
        return tr("The game %1 could not be started: %2: %3.")
            .arg(problem.program, path, problem.reason);
    case GameProblem::PortHeld:
        return tr("The game %1 is not started: an earlier game, %2, still holds its port "
                  "127.0.0.1:%3, maybe left running by a bridge that was killed. End that "
                  "program, then start the bridge again.")
            .arg(problem.program, holder(problem))
            .arg(problem.port);
    }
    // Reached only when kind holds a value that no case above handles.
    return tr("The game %1 could not be started.").arg(problem.program);
}

} // namespace gameproblemtext
