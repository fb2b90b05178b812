// SPDX-License-Identifier: MIT
#include "platform/Processor.h"

#include <algorithm>
#include <bit>
#include <thread>

#include "Win32.h"

namespace vok {

// The affinity covers one processor group; a process is started in one, and its threads stay
// there unless moved, so that is what it may use.
unsigned UsableCores() {
    DWORD_PTR process = 0, system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace vok
