#include "parentconsole.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstdlib>

#include <windows.h>

namespace parentconsole {

namespace {

    bool redirected(DWORD which)
    {
        const HANDLE handle = ::GetStdHandle(which);
        return handle && handle != INVALID_HANDLE_VALUE
            && ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
    }

    // Qt's own rule for its parser's messages: a message box unless there is a console
    // window or the parent handed over the standard handles (STARTF_USESTDHANDLES, as
    // cmd.exe does for "> file").
    bool qtShowsMessageBox()
    {
        if (::GetConsoleWindow())
            return false;
        STARTUPINFOW startup {};
        startup.cb = sizeof startup;
        ::GetStartupInfoW(&startup);
        return !(startup.dwFlags & STARTF_USESTDHANDLES);
    }

    // As Qt's parser ends after its message.
    [[noreturn]] void printAndExit(const QString &text, std::FILE *stream, int exitCode)
    {
        std::fputs(qPrintable(text), stream);
        std::exit(exitCode);
    }

} // namespace

void attach()
{
    const bool outputRedirected = redirected(STD_OUTPUT_HANDLE);
    const bool errorRedirected = redirected(STD_ERROR_HANDLE);
    if (outputRedirected && errorRedirected)
        return;
    // Started from Explorer there is no parent console, and the program stays without one.
    if (!::AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (!outputRedirected)
        std::freopen("CONOUT$", "w", stdout);
    if (!errorRedirected)
        std::freopen("CONOUT$", "w", stderr);
}

void process(QCommandLineParser &parser, const QCoreApplication &app)
{
    // Where the stream is missing too (started from Explorer), Qt's box is the only way to
    // say it, and process() below shows it.
    if (qtShowsMessageBox()) {
        const bool parsed = parser.parse(app.arguments());
        if (!parsed && redirected(STD_ERROR_HANDLE))
            printAndExit(QCoreApplication::applicationName() + QLatin1String(": ")
                    + parser.errorText() + QLatin1Char('\n'),
                stderr, EXIT_FAILURE);
        if (parsed && redirected(STD_OUTPUT_HANDLE)) {
            if (parser.isSet(QStringLiteral("version")))
                printAndExit(QCoreApplication::applicationName() + QLatin1Char(' ')
                        + QCoreApplication::applicationVersion() + QLatin1Char('\n'),
                    stdout, EXIT_SUCCESS);
            if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")))
                printAndExit(parser.helpText(), stdout, EXIT_SUCCESS);
        }
    }
    parser.process(app);
}

} // namespace parentconsole
