// SPDX-License-Identifier: MIT
#pragma once
// How a system spells paths.

namespace vok {

enum class PathStyle {
    windows,  // "\" separator, ":" ends a drive; C:\ is a root
    posix,    // "/" separator and root
};

}  // namespace vok

// NativePathStyle: the build puts only this system's folder (platform/posix/, ...) on the
// include path, so this names the style of the system being built for.
#include "NativePathStyle.h"
