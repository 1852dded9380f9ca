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
        PortHeld, // not started: an earlier game (holderPid, path) still holds its port
    };
    Kind kind = NotFound;
    QString program; // the game's program name, as searched for
    QString path; // the file found, when one was; for PortHeld, the holder's program
    QStringList searched; // the folders looked in, in the order searched
    QString reason; // the system's reason, when it gave one
    quint16 port = 0; // the game's UDP port, for PortHeld
    qint64 holderPid = 0; // the process holding it, when the system tells
};
Q_DECLARE_METATYPE(GameProblem)
