#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

// Why the game could not be started, as the runner found it; the window and the log say it.
struct GameProblem
{
    enum Kind {
        NotFound, // no file of the game's name in any folder searched
        IsDirectory, // the name found is a folder
        NotExecutable, // the file found may not be run by this user
        FailedToStart, // the system refused to start it; reason says why
    };
    Kind kind = NotFound;
    QString program; // the game's program name, as searched for
    QString path; // the file found, when one was
    QStringList searched; // the folders looked in, in the order searched
    QString reason; // the system's reason, when it gave one
};
Q_DECLARE_METATYPE(GameProblem)
