#include "parentconsole.h"

#include <cstdio>

namespace parentconsole {

void attach() { }

// Without a terminal or a redirection, the streams are the null device or whatever the starter
// gave: there is no other place for the message without a window system.
void tellUser(const QString &, const QString &text)
{
    std::fputs(qPrintable(text), stderr);
    std::fflush(stderr);
}

} // namespace parentconsole
