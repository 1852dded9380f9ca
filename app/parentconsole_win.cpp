#include "parentconsole.h"

#include <cstdio>

#include <windows.h>

namespace parentconsole {

namespace {

    // Set by attach(): standard error goes to a console or a file or pipe.
    bool errorReachesSomeone = false;

    bool redirected(DWORD which)
    {
        const HANDLE handle = ::GetStdHandle(which);
        return handle && handle != INVALID_HANDLE_VALUE
            && ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
    }

} // namespace

void attach()
{
    const bool outputRedirected = redirected(STD_OUTPUT_HANDLE);
    const bool errorRedirected = redirected(STD_ERROR_HANDLE);
    errorReachesSomeone = errorRedirected;
    if (outputRedirected && errorRedirected)
        return;
    // Started from Explorer there is no parent console, and the program stays without one.
    if (!::AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (!outputRedirected)
        std::freopen("CONOUT$", "w", stdout);
    if (!errorRedirected)
        errorReachesSomeone = std::freopen("CONOUT$", "w", stderr) != nullptr;
}

void tellUser(const QString &title, const QString &text)
{
    if (errorReachesSomeone) {
        std::fputs(qPrintable(text), stderr);
        std::fflush(stderr);
        return;
    }
    ::MessageBoxW(nullptr, reinterpret_cast<const wchar_t *>(text.trimmed().utf16()),
        reinterpret_cast<const wchar_t *>(title.utf16()),
        MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
}

} // namespace parentconsole
