// SPDX-License-Identifier: MIT
#pragma once

namespace vok {

// The cores this process may run on (its affinity, not the machine's count): a run pinned to
// one core gains nothing from more threads than that.
unsigned UsableCores();

}  // namespace vok
