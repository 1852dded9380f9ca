#pragma once

#include <QString>

namespace parentconsole {

// Lets a program without a console of its own (the bridge is a GUI program on Windows) write
// its standard output and error to the console it was started from, where there is one;
// handles already redirected to a file or pipe are kept. Elsewhere the standard streams are
// the terminal's already, and nothing is done.
void attach();

// Puts a message in front of the user before any window exists: on standard error where that
// reaches someone (a terminal, the console attached to, a redirection), else, on Windows, where
// a program started from a shortcut has none, in a message box with the title.
void tellUser(const QString &title, const QString &text);

} // namespace parentconsole
