#include "parentconsole.h"

namespace parentconsole {

void attach() { }

} // namespace parentconsole
