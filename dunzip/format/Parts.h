// SPDX-License-Identifier: MIT
// An archive written in several files, read as one input: part k's bytes follow part k-1's,
// and a position is mapped to its part and the offset in it. zip's split archives (NAME.z01,
// NAME.z02, …, the last as NAME.zip) count their offsets within each part; 7-Zip's volumes
// (NAME.001, NAME.002, …) are one archive cut in pieces, whose offsets run through them all.
#pragma once

#include "os/System.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dunzip_internal {

struct Part {
    std::string name;  // its file name, for messages
    std::unique_ptr<ArchiveFile> owned;
    const ArchiveFile* file = nullptr;  // owned, or the caller's
};

class Parts final : public ArchiveFile {
public:
    explicit Parts(std::vector<Part> parts);

    // Across parts where a read reaches past one; from any thread, as each part's own reads.
    std::error_code ReadAt(void* to, std::size_t size, std::uint64_t offset) const override;
    bool regular() const override { return true; }
    std::uint64_t size() const override { return starts_.back(); }

    std::size_t count() const { return parts_.size(); }
    const std::string& name(std::size_t part) const { return parts_[part].name; }
    std::uint64_t start(std::size_t part) const { return starts_[part]; }
    std::uint64_t partSize(std::size_t part) const { return starts_[part + 1] - starts_[part]; }
    std::size_t PartAt(std::uint64_t position) const;  // the last part for the end

private:
    std::vector<Part> parts_;
    std::vector<std::uint64_t> starts_;  // one more than the parts: the end
};

// The parts zip writes before the last one, given and open as last, which the end record
// says is the last of count. Throws Failure naming a part that is missing or unreadable;
// when none is there and the file mayBeWhole (a whole archive stating a part number by
// mistake), nothing.
std::unique_ptr<Parts> OpenSplitParts(System& system, const std::string& lastPath, const ArchiveFile& last,
                                      std::uint64_t count, bool mayBeWhole);

// The volumes of which path is one (NAME.001 and on), from the first to the last beside it;
// nothing when path does not end in a volume's number. Throws Failure naming one missing
// before it or between others.
std::unique_ptr<Parts> OpenVolumes(System& system, const std::string& path);

}  // namespace dunzip_internal
