#include "parentconsole.h"

#include <cstdio>

#include <windows.h>

namespace parentconsole {

namespace {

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

} // namespace parentconsole
