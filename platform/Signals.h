#pragma once
// Signals whose default action would end a run half way.

#include <memory>

namespace vok {

// While one lives, a write past the file-size limit fails (EFBIG) and is reported like a
// full disk; by default the system kills the process in the middle of the extraction.
class FileSizeSignalIgnored {
public:
    FileSizeSignalIgnored();
    ~FileSizeSignalIgnored();
    FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
    FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

// A reader that goes away (vok-restore | head) must not kill a restore or change its
// outcome: writing to it fails instead, for the whole process.
void IgnoreBrokenPipe();

}  // namespace vok
