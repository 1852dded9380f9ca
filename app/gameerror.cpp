/*
 * Composes the box's text from the fields of a GameProblem alone. boxText puts the sentence that
 * whatFailed picks for the kind first, then the folders searched, then a closing line common to
 * all kinds. Paths go through shown, so that they appear with the platform's own separators.
 */
#include "gameerror.h"

#include "gameproblemtext.h"

#include <QCoreApplication>
#include <QDir>

namespace gameerror {

namespace {

    QString tr(const char *text)
    {
        // Where this context has no translation, translate() returns the English text itself.
        return QCoreApplication::translate("BAppController", text);
    }

    QString shown(const QString &path)
    {
        return QDir::toNativeSeparators(path);
    }

    QString whatFailed(const GameProblem &problem)
    {
        const QString path = shown(problem.path);
        switch (problem.kind) {
        case GameProblem::NotFound:
            return tr("The game %1 was not found.").arg(problem.program);
        case GameProblem::IsDirectory:
            return tr("The game %1 could not be started: %2 is a folder, not a program.")
                .arg(problem.program, path);
        case GameProblem::NotExecutable:
            return tr("The game %1 could not be started: %2 may not be run by this user.")
                .arg(problem.program, path);
        case GameProblem::PortHeld:
            // Each arg() fills the lowest-numbered marker left, so the calls must stay in the
            // order program, port, holder.
            return tr("The game %1 was not started: an earlier game still holds its port %2: "
                      "%3. It may have been left running by a Veltra that was ended "
                      "abruptly.\nEnd that program, then start Veltra again.")
                .arg(problem.program)
                .arg(problem.port)
                .arg(gameproblemtext::holder(problem));
        case GameProblem::FailedToStart: {
            const QString reason
                = problem.reason.isEmpty() ? tr("the system gave no reason") : problem.reason;
            // With an empty path the program's name stands in, so that the sentence still says
            // what was tried.
            return tr("The game %1 could not be started from %2: %3.")
                .arg(problem.program, path.isEmpty() ? problem.program : path, reason);
        }
        }
        // Reached only by a kind without a case above; the box text then begins with an empty
        // line.
        return QString();
    }

} // namespace

QString boxText(const GameProblem &problem)
{
    QString text = whatFailed(problem) + QLatin1Char('\n');
    // The game was found; where does not matter.
    if (problem.kind != GameProblem::PortHeld && !problem.searched.isEmpty()) {
        text += tr("Looked in the bridge's own folder:\n    %1\n")
                    .arg(shown(problem.searched.first()));
        // The first entry has been shown as the bridge's own folder, so a list of three gives two
        // PATH lines and a list of one gives none.
        if (problem.searched.size() > 1) {
            text += tr("then in the folders of PATH:\n");
            for (int i = 1; i < problem.searched.size(); ++i)
                text += QStringLiteral("    ") + shown(problem.searched.at(i)) + QLatin1Char('\n');
        } else {
            text += tr("and in no folder of PATH.\n");
        }
    }
    text += tr("The receiver's data is still sent; close the window to end the program.\n");
    return text;
}

} // namespace gameerror
