// SPDX-License-Identifier: MIT
// The archive and the destination folder over POSIX descriptors.
#pragma once

#include "os/System.h"

#include <memory>
#include <string>
#include <system_error>

namespace dunzip_internal {

std::unique_ptr<ArchiveFile> OpenPosixArchive(const std::string& path, std::error_code& error);
std::unique_ptr<Folder> OpenPosixFolder(const std::string& path, std::error_code& error);

}  // namespace dunzip_internal
