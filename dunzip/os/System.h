// SPDX-License-Identifier: MIT
// Every call the module makes to the operating system goes through these classes: one
// implementation a system, each in its own folder beside this header (posix/), and a test's
// double that makes any call fail. Errors are std::error_code of the system's own category,
// so their text is the system's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace dunzip_internal {

// An open file read by offset, from any thread.
class File {
public:
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    virtual ~File() = default;

    // All of size bytes at offset; io_error when the file ends first.
    virtual std::error_code ReadAt(void* to, std::size_t size, std::uint64_t offset) const = 0;
};

// The archive, as it was when it was opened.
class ArchiveFile : public File {
public:
    virtual bool regular() const = 0;  // a FIFO or a device is opened, never read
    virtual std::uint64_t size() const = 0;
};

// A member's file while it is written. It holds its name only once Publish() has given it,
// and what it made is removed when it is dropped before that.
class NewFile : public File {
public:
    virtual std::error_code Write(const unsigned char* data, std::size_t size) = 0;  // all of it
    // Copies size bytes of from at offset inside the system, where Write would write next.
    // copied counts what was, also on an error; short without an error when from ended.
    // IsCopyRefused(error) when the systems cannot copy between these two files.
    virtual std::error_code CopyFrom(const File& from, std::uint64_t offset, std::size_t size, std::size_t& copied) = 0;
    virtual std::error_code SetTime(const ::timespec& modified) = 0;
    virtual std::error_code Flush() = 0;    // this file to disk, alone
    virtual std::error_code Publish() = 0;  // gives it its name; never over a file already there
    // Closes and reports its own error: on some file systems a deferred write fails only here.
    virtual std::error_code Close() = 0;
};

// The destination folder; its calls are made from several threads at once.
class Folder {
public:
    Folder() = default;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    virtual ~Folder() = default;

    // How many threads will create files in it at once, before the first Create: the system
    // may create them another way when many meet on the folder.
    virtual void ExpectWriters(unsigned writers) = 0;
    // An empty file to be named name; never through a link nor over a file already there.
    virtual std::unique_ptr<NewFile> Create(const std::string& name, std::error_code& error) = 0;
    virtual std::error_code Remove(const std::string& name) = 0;

    // The longest file name its file system takes, in bytes; nothing when it is not known.
    virtual std::optional<std::uint64_t> NameMax() const = 0;
    struct Space {
        std::uint64_t block = 0;       // bytes; what every file's size is rounded up to
        std::uint64_t freeBlocks = 0;  // what an unprivileged writer may still take
    };
    virtual std::optional<Space> FreeSpace() const = 0;

    // Writes out every file of the folder's file system and waits for it.
    virtual std::error_code FlushFileSystem() = 0;
    // Makes the names in the folder durable.
    virtual std::error_code FlushNames() = 0;
    // A second handle on it, for a thread of its own; a flush through either reports a write
    // error met since both were open.
    virtual std::unique_ptr<Folder> OpenAgain(std::error_code& error) const = 0;
};

// Names written before names carried their encoding.
class NameDecoder {
public:
    NameDecoder() = default;
    NameDecoder(const NameDecoder&) = delete;
    NameDecoder& operator=(const NameDecoder&) = delete;
    virtual ~NameDecoder() = default;

    // UTF-8, or raw unchanged when it cannot be converted.
    virtual std::string ToUtf8(const std::string& raw) = 0;
};

class System {
public:
    System() = default;
    System(const System&) = delete;
    System& operator=(const System&) = delete;
    virtual ~System() = default;

    // Opened without waiting, also where a FIFO has no writer; regular() says what it is.
    virtual std::unique_ptr<ArchiveFile> OpenArchive(const std::string& path, std::error_code& error) = 0;
    virtual std::unique_ptr<Folder> OpenFolder(const std::string& path, std::error_code& error) = 0;

    // The cores this process may run on: its affinity, not the machine's count.
    virtual unsigned UsableCores() = 0;
    // The machine's memory; a guess when the system does not tell.
    virtual std::uint64_t PhysicalMemory() = 0;
    // Whether Folder::FlushFileSystem reports a write error of any file; where it does not,
    // each file is flushed on its own.
    virtual bool FileSystemFlushReportsErrors() = 0;
    // Code page 437, what DOS and Windows tools wrote.
    virtual std::unique_ptr<NameDecoder> Cp437() = 0;
};

// The system the module was built for.
System& NativeSystem();

// A write that failed for want of room (a full disk, a quota, a file-size limit).
bool IsOutOfSpace(const std::error_code& error);

// An open that failed because nothing has that name: a split archive's part not beside it.
bool IsMissing(const std::error_code& error);

// NewFile::CopyFrom cannot copy between these files (another file system, an old kernel):
// they are to be copied through the module's own buffers.
bool IsCopyRefused(const std::error_code& error);

// Zeroes memory in a way the compiler may not drop as a store that is never read again.
void WipeMemory(void* data, std::size_t size);

}  // namespace dunzip_internal
