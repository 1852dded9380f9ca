/*
 * Fetches Windows' text for an error code, or falls back to its number.
 */
#include "systemmessage_win.h"

#include <windows.h>

namespace winerror {

QString systemMessage(unsigned long code)
{
    wchar_t *text = nullptr;
    // Windows allocates the buffer and writes its address into text, hence the cast.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    // Trimming drops the line break that system messages end with.
    QString message = length > 0 ? QString::fromWCharArray(text, int(length)).trimmed()
                                 : QStringLiteral("system error %1").arg(code);
    if (text)
        ::LocalFree(text);
    return message;
}

} // namespace winerror
