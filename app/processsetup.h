#pragma once

#include <QString>

// What the process puts in order for itself before anything else runs.
namespace processsetup {

// Opens the null device on each of the standard descriptors (0, 1, 2) the process was started
// without, so that no socket, pipe or file of ours lands on one of them and gets written to
// or closed as a standard stream.
void openMissingStandardStreams();

// A write to a pipe nobody reads fails with an error instead of ending the process.
void ignoreBrokenPipes();

// The home folder the system's user database gives this account; empty where there is none.
QString accountHome();

// Whether Qt's per-user folders (QStandardPaths) are built on this user's own folders: on
// Unix only when HOME or XDG_DATA_HOME is set (without them Qt builds them on the file
// system's root); on Windows always, from the user's profile.
bool userFoldersKnown();

} // namespace processsetup
