#pragma once

namespace parentconsole {

// Lets a program without a console of its own (the bridge is a GUI program on Windows) write
// its standard output and error to the console it was started from, where there is one;
// handles already redirected to a file or pipe are kept. Elsewhere the standard streams are
// the terminal's already, and nothing is done.
void attach();

} // namespace parentconsole
