#pragma once

class QCommandLineParser;
class QCoreApplication;

namespace parentconsole {

// Lets a program without a console of its own (the bridge is a GUI program on Windows) write
// its standard output and error to the console it was started from, where there is one;
// handles already redirected to a file or pipe are kept. Elsewhere the standard streams are
// the terminal's already, and nothing is done.
void attach();

// QCommandLineParser::process(), except that the help, the version and a bad command line's
// message go to standard output or error wherever that is a console, a file or a pipe. On
// Windows Qt shows them in a message box, which waits for a click, whenever the program has
// no console window and its parent did not pass the standard handles explicitly (Wine
// started from a shell, some launchers), even with the output redirected.
void process(QCommandLineParser &parser, const QCoreApplication &app);

} // namespace parentconsole
