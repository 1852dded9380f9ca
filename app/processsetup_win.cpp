#include "processsetup.h"

namespace processsetup {

// A Windows program has no descriptors 0 to 2 of its own to guard: the C runtime and Qt
// open their files and sockets as handles.
void openMissingStandardStreams() { }

// Windows raises no signal for a broken pipe.
void ignoreBrokenPipes() { }

// Qt takes the home folder from the user's profile there, which every account has.
QString accountHome()
{
    return QString();
}

// Qt asks the system for the known folders (%APPDATA% and so on); HOME plays no part.
bool userFoldersKnown()
{
    return true;
}

} // namespace processsetup
