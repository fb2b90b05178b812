#include "platform/Terminal.h"

#include <unistd.h>

namespace vok {

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) != 0; }

}  // namespace vok
