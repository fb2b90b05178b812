// SPDX-License-Identifier: MIT
#include "platform/SystemText.h"

#include <cstdlib>
#include <cstring>

#include "platform/Secret.h"

namespace vok {

std::vector<std::string> ProgramArguments(int argc, char** argv) { return {argv, argv + argc}; }

std::optional<std::string> EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

bool EnvironmentSecret(const char* name, Secret& out) {
    const char* value = std::getenv(name);
    if (!value) return false;
    out.Assign(value, std::strlen(value));
    return true;
}

}  // namespace vok
