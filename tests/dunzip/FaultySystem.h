// SPDX-License-Identifier: MIT
// The module's system with faults planted: every call goes to the real one, on real files,
// unless a fault names it. For what root on a healthy disk cannot provoke: a disk error
// while writing or flushing, a short read of the archive, a refused copy, an old kernel.
#pragma once

#include "dunzip/os/System.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vok::test {

using dunzip_internal::ArchiveFile;
using dunzip_internal::File;
using dunzip_internal::Folder;
using dunzip_internal::NameDecoder;
using dunzip_internal::NewFile;
using dunzip_internal::System;

enum class Call { create, write, copy, readBack, setTime, flush, publish, close, flushFileSystem, flushNames, count };

struct Fault {
    Call call;
    std::string member;  // the file it strikes; empty: every file, and the folder
    int error = EIO;
    std::uint64_t afterBytes = 0;  // a write strikes once it would reach past this many bytes
};

class FaultySystem final : public System {
public:
    std::vector<Fault> faults;
    // Archive bytes that cannot be read, from and to an offset: a read that touches them
    // fails, and a copy ends where they start.
    struct Range {
        std::uint64_t from = 0, to = 0;
    };
    std::optional<Range> unreadable;
    std::optional<bool> flushReportsErrors;  // unset: the real kernel's answer
    unsigned cores = 8;                      // so the strategies do not depend on the machine

    int Calls(Call call) const { return calls_[static_cast<std::size_t>(call)].load(); }

    std::unique_ptr<ArchiveFile> OpenArchive(const std::string& path, std::error_code& error) override {
        auto real = real_.OpenArchive(path, error);
        return real ? std::make_unique<Archive>(std::move(real), *this) : nullptr;
    }
    std::unique_ptr<Folder> OpenFolder(const std::string& path, std::error_code& error) override {
        auto real = real_.OpenFolder(path, error);
        return real ? std::make_unique<FaultyFolder>(std::move(real), *this) : nullptr;
    }
    unsigned UsableCores() override { return cores; }
    std::uint64_t PhysicalMemory() override { return real_.PhysicalMemory(); }
    bool FileSystemFlushReportsErrors() override {
        return flushReportsErrors ? *flushReportsErrors : real_.FileSystemFlushReportsErrors();
    }
    std::unique_ptr<NameDecoder> Cp437() override { return real_.Cp437(); }

private:
    // The error a call made for member meets, reaching reach bytes into its file.
    std::error_code Strike(Call call, const std::string& member, std::uint64_t reach = 1) {
        ++calls_[static_cast<std::size_t>(call)];
        for (const Fault& f : faults)
            if (f.call == call && (f.member.empty() || f.member == member) && reach > f.afterBytes)
                return {f.error, std::system_category()};
        return {};
    }

    class Archive final : public ArchiveFile {
    public:
        Archive(std::unique_ptr<ArchiveFile> real, FaultySystem& system) : real_(std::move(real)), system_(system) {}
        std::error_code ReadAt(void* to, std::size_t size, std::uint64_t offset) const override {
            const auto& bad = system_.unreadable;
            if (bad && offset < bad->to && offset + size > bad->from) return {EIO, std::system_category()};
            return real_->ReadAt(to, size, offset);
        }
        bool regular() const override { return real_->regular(); }
        std::uint64_t size() const override { return real_->size(); }
        const ArchiveFile& real() const { return *real_; }

    private:
        std::unique_ptr<ArchiveFile> real_;
        FaultySystem& system_;
    };

    class FaultyFile final : public NewFile {
    public:
        FaultyFile(std::unique_ptr<NewFile> real, std::string name, FaultySystem& system)
            : real_(std::move(real)), name_(std::move(name)), system_(system) {}

        std::error_code ReadAt(void* to, std::size_t size, std::uint64_t offset) const override {
            if (const auto e = system_.Strike(Call::readBack, name_)) return e;
            return real_->ReadAt(to, size, offset);
        }
        std::error_code Write(const unsigned char* data, std::size_t size) override {
            if (const auto e = system_.Strike(Call::write, name_, written_ + size)) return e;
            written_ += size;
            return real_->Write(data, size);
        }
        std::error_code CopyFrom(const File& from, std::uint64_t offset, std::size_t size,
                                 std::size_t& copied) override {
            copied = 0;
            if (const auto e = system_.Strike(Call::copy, name_)) return e;
            const auto* archive = dynamic_cast<const Archive*>(&from);
            const auto& bad = system_.unreadable;
            if (archive && bad && offset < bad->to && offset + size > bad->from)
                size = static_cast<std::size_t>(offset < bad->from ? bad->from - offset : 0);
            return real_->CopyFrom(archive ? archive->real() : from, offset, size, copied);
        }
        std::error_code SetTime(const std::timespec& modified) override {
            if (const auto e = system_.Strike(Call::setTime, name_)) return e;
            return real_->SetTime(modified);
        }
        std::error_code Flush() override {
            if (const auto e = system_.Strike(Call::flush, name_)) return e;
            return real_->Flush();
        }
        std::error_code Publish() override {
            if (const auto e = system_.Strike(Call::publish, name_)) return e;
            return real_->Publish();
        }
        // Closed whatever the fault, as a real close that reports an error still closes.
        std::error_code Close() override {
            const auto closed = real_->Close();
            if (const auto e = system_.Strike(Call::close, name_)) return e;
            return closed;
        }

    private:
        std::unique_ptr<NewFile> real_;
        const std::string name_;
        FaultySystem& system_;
        std::uint64_t written_ = 0;
    };

    class FaultyFolder final : public Folder {
    public:
        FaultyFolder(std::unique_ptr<Folder> real, FaultySystem& system) : real_(std::move(real)), system_(system) {}

        void ExpectWriters(unsigned writers) override { real_->ExpectWriters(writers); }
        std::unique_ptr<NewFile> Create(const std::string& name, std::error_code& error) override {
            if ((error = system_.Strike(Call::create, name))) return nullptr;
            auto real = real_->Create(name, error);
            return real ? std::make_unique<FaultyFile>(std::move(real), name, system_) : nullptr;
        }
        std::error_code Remove(const std::string& name) override { return real_->Remove(name); }
        std::optional<std::uint64_t> NameMax() const override { return real_->NameMax(); }
        std::optional<Space> FreeSpace() const override { return real_->FreeSpace(); }
        std::error_code FlushFileSystem() override {
            if (const auto e = system_.Strike(Call::flushFileSystem, "")) return e;
            return real_->FlushFileSystem();
        }
        std::error_code FlushNames() override {
            if (const auto e = system_.Strike(Call::flushNames, "")) return e;
            return real_->FlushNames();
        }
        std::unique_ptr<Folder> OpenAgain(std::error_code& error) const override {
            auto real = real_->OpenAgain(error);
            return real ? std::make_unique<FaultyFolder>(std::move(real), system_) : nullptr;
        }

    private:
        std::unique_ptr<Folder> real_;
        FaultySystem& system_;
    };

    System& real_ = dunzip_internal::NativeSystem();
    std::array<std::atomic<int>, static_cast<std::size_t>(Call::count)> calls_{};
};

}  // namespace vok::test
