// SPDX-License-Identifier: MIT
#pragma once

#include "platform/PathStyle.h"

namespace vok {

constexpr PathStyle NativePathStyle = PathStyle::windows;

}  // namespace vok
