// SPDX-License-Identifier: MIT
// The archive and the destination folder over Win32 handles.
#pragma once

#include "os/System.h"

#include <memory>
#include <string>
#include <system_error>

namespace dunzip_internal {

std::unique_ptr<ArchiveFile> OpenWindowsArchive(const std::string& path, std::error_code& error);
std::unique_ptr<Folder> OpenWindowsFolder(const std::string& path, std::error_code& error);

// UTF-8 from the module, UTF-16 for the system; empty with an error for bytes that are not UTF-8.
std::wstring Wide(const std::string& text, std::error_code& error);

}  // namespace dunzip_internal
