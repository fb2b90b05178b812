// SPDX-License-Identifier: MIT
#include "extract/Extract.h"

#include "Failure.h"
#include "os/Fd.h"
#include "codec/Methods.h"
#include "codec/ParallelInflate.h"
#include "crypt/MemberCipher.h"
#include "format/ZipReader.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <sched.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace dunzip_internal {

namespace {

constexpr std::size_t kStreamIn = 512 * 1024;
constexpr std::size_t kStreamOut = 1024 * 1024;
// A copy inside the kernel costs a call per step, so its steps are larger than a buffer; small
// enough still that a stop is seen within tens of milliseconds on a slow disk.
constexpr std::size_t kCopyStep = 4 * 1024 * 1024;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflate = 8;
// What all workers together may hold for members inflated whole; beyond a worker's share a
// member is streamed through its decoder (ISA-L for deflate) in fixed buffers.
constexpr std::uint64_t kWholeBudget = 32ull << 20;
constexpr std::uint64_t kMinWholeShare = 1ull << 20;
// The caller is asked whether to stop once a tick, so a Ctrl-C reaches the workers within
// one; the window's progress dialog repaints as often.
constexpr auto kTick = std::chrono::milliseconds(50);
// A deflate member this large is inflated on several threads where the cores allow at
// least this many for it; with fewer, ISA-L's single stream is faster (bench/README.md).
constexpr std::uint64_t kParallelMin = 32ull << 20;
constexpr unsigned kParallelThreadsMin = 4;
constexpr unsigned kParallelThreadsMax = 8;
// Between two flushes of the destination's file system while the workers write.
constexpr auto kWritebackPause = std::chrono::milliseconds(50);
// Two workers seldom meet on the folder's lock, so their files are created by name: an
// unnamed file costs a second lookup of its name, through /proc, and an orphan record.
constexpr unsigned kNamedFilesUpTo = 2;

// Thrown on a worker when another one failed first; not a failure of its own.
struct Stopped {};

Failure TooMuchMemory(const PlannedMember& m, std::uint64_t need, std::uint64_t cap) {
    return Failure(DUNZIP_UNSUPPORTED,
                   Text("the member %s needs %s of memory to decode, more than the %s this run may use",
                        m.stored.c_str(), MemoryText(need).c_str(), MemoryText(cap).c_str()));
}

// What the member's decoder asks, from its first packed bytes read into head (kHeadBytes).
std::uint64_t DecoderNeed(int archiveFd, const PlannedMember& m, unsigned char* head,
                          const MemberCipher* cipher = nullptr) {
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(m.packedSize, kHeadBytes));
    if (!ReadFully(archiveFd, head, size, m.dataOffset))
        throw Failure(DUNZIP_DAMAGED, Text("the member %s is damaged (the archive cannot be read)", m.stored.c_str()));
    if (cipher) cipher->Peek(head, size);
    return FindMethod(m.method)->need(m, head, size);
}

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Grows, never shrinks, and is never zeroed: it is always written before it is read.
class Buffer {
public:
    unsigned char* Get(std::size_t size) {
        if (size > capacity_ || !data_) {
            data_.reset();  // never both at once
            data_.reset(new unsigned char[std::max<std::size_t>(size, 1)]);
            capacity_ = size;
        }
        return data_.get();
    }

private:
    std::unique_ptr<unsigned char[]> data_;
    std::size_t capacity_ = 0;
};

int WriteStatus(int error) {
    return (error == ENOSPC || error == EFBIG || error == EDQUOT) ? DUNZIP_NO_SPACE : DUNZIP_WRITE_FAILED;
}

// The cores this process may run on: a taskset or a cpuset counts, the machine's total
// does not.
unsigned UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Measured on the three benchmark shapes with 1 to 16 workers (bench/README.md): six to
// eight were fastest for 20,000 small files, where more only queue on the folder's lock,
// and eight as fast as any for the skewed and large ones, which their slowest member bounds.
// One worker per member at most.
unsigned ChooseThreads(const Plan& plan, unsigned cores, unsigned asked) {
    constexpr std::size_t kBest = 8;
    const std::size_t wanted = asked ? asked : kBest;
    return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>({wanted, cores, plan.members.size()})));
}

// O_TMPFILE needs the file system's support, and naming such a file without privileges
// needs /proc.
bool UnnamedFilesWork(int dirFd) {
    if (access("/proc/self/fd", X_OK) != 0) return false;
    const int fd = openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Since Linux 5.8 syncfs reports a write-back error of any file on the file system since
// the descriptor was opened; before, only fsync on each file's own descriptor does.
bool SyncfsReportsErrors() {
    struct utsname u {};
    unsigned major = 0, minor = 0;
    if (uname(&u) != 0 || std::sscanf(u.release, "%u.%u", &major, &minor) != 2) return false;
    return major > 5 || (major == 5 && minor >= 8);
}

bool WriteAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

struct FirstFailure {
    bool set = false;
    std::uint64_t index = 0;
    int status = DUNZIP_OK;
    std::string text;
};

// What the workers share with the calling thread.
class Job {
public:
    Job(int archiveFd, int dirFd, const Plan& plan, bool fsyncEach, MemoryBudget& memory)
        : archiveFd(archiveFd),
          dirFd(dirFd),
          writeFiles(dirFd >= 0),
          plan(plan),
          fsyncEach(fsyncEach),
          memory(memory) {}

    // Of the failures met before every worker stopped, the one earliest in the central
    // directory is reported: with one damaged member, the same reason whichever worker met it.
    void Record(std::uint64_t index, int status, std::string text) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_.set || index < failure_.index) failure_ = {true, index, status, std::move(text)};
        }
        stop.store(true);
    }

    // A test of every member notes each damaged one and goes on.
    void NoteDamaged(const PlannedMember& m, std::string text) {
        std::lock_guard<std::mutex> lock(mutex_);
        damaged_.push_back({&m, std::move(text)});
    }

    // In the archive's order.
    std::vector<std::pair<const PlannedMember*, std::string>> TakeDamaged() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::sort(damaged_.begin(), damaged_.end(),
                  [](const auto& a, const auto& b) { return a.first->index < b.first->index; });
        return damaged_;
    }

    FirstFailure TakeFailure() {
        std::lock_guard<std::mutex> lock(mutex_);
        return failure_;
    }

    void Started() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++running_;
    }
    void Finished() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --running_;
        }
        wake_.notify_all();
    }
    // Returns after kTick or once nothing runs, whichever is first; true when nothing runs.
    bool WaitTick() {
        std::unique_lock<std::mutex> lock(mutex_);
        return wake_.wait_for(lock, kTick, [this] { return running_ == 0; });
    }

    const int archiveFd;
    const int dirFd;
    const bool writeFiles;  // false: decode and check only
    const Plan& plan;
    const bool fsyncEach;
    MemoryBudget& memory;
    bool unnamedFiles = false;
    const char* password = nullptr;  // the caller's, for encrypted members
    bool everyMember = false;      // a test that goes on past damaged members
    unsigned parallelThreads = 0;  // threads for one large deflate member; 0: never
    std::uint64_t parallelMin = kParallelMin;
    std::vector<std::size_t> order;  // plan indices, largest member first
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> copyRange{true};  // until the file systems refuse copy_file_range
    std::atomic<unsigned long long> membersDone{0}, bytesDone{0};

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    unsigned running_ = 0;
    FirstFailure failure_;
    std::vector<std::pair<const PlannedMember*, std::string>> damaged_;
};

// Writes a member's chunks, in order, on its own thread while the worker fills the other of
// two buffers.
class ChunkWriter {
public:
    using Emit = std::function<int(const unsigned char*, std::size_t)>;  // returns errno

    ChunkWriter(Emit emit, unsigned char* const buffers[2])
        : emit_(std::move(emit)), buffers_{buffers[0], buffers[1]}, thread_([this] { Loop(); }) {}
    ~ChunkWriter() { Join(); }
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    // Waits until slot's buffer is written and may be filled again; false once a write failed.
    bool WaitFree(int slot) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !busy_[slot] || error_ != 0; });
        return error_ == 0;
    }
    void Hand(int slot, std::size_t size) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            busy_[slot] = true;
            size_[slot] = size;
            queue_[queued_++] = slot;
        }
        changed_.notify_all();
    }
    // Writes what was handed over and returns the first write error, or 0.
    int Finish() {
        Join();
        return error_;
    }

private:
    void Join() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    void Loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return queued_ > 0 || closing_; });
            if (queued_ == 0) return;
            const int slot = queue_[0];
            queue_[0] = queue_[1];
            --queued_;
            const int failed = error_;
            lock.unlock();
            const int error = failed ? failed : emit_(buffers_[slot], size_[slot]);
            lock.lock();
            error_ = error;
            busy_[slot] = false;
            changed_.notify_all();
        }
    }

    Emit emit_;
    unsigned char* const buffers_[2];
    std::mutex mutex_;
    std::condition_variable changed_;
    bool busy_[2] = {false, false};
    std::size_t size_[2] = {0, 0};
    int queue_[2] = {0, 0};
    int queued_ = 0;
    bool closing_ = false;
    int error_ = 0;
    std::thread thread_;  // last: starts once everything above is set
};

class Worker {
public:
    Worker(Job& job, std::uint64_t wholeLimit) : job_(job), wholeLimit_(wholeLimit) {}

    void Run() noexcept {
        for (;;) {
            const std::size_t slot = job_.next.fetch_add(1);
            if (slot >= job_.order.size() || job_.stop.load()) break;
            const PlannedMember& m = job_.plan.members[job_.order[slot]];
            try {
                ExtractMember(m);
            } catch (const Stopped&) {
                break;
            } catch (const Failure& f) {
                if (f.status == DUNZIP_DAMAGED && job_.everyMember) {
                    job_.NoteDamaged(m, f.what());
                    job_.membersDone.fetch_add(1);
                    continue;
                }
                job_.Record(m.index, f.status, f.what());
                break;
            } catch (const std::exception& e) {
                job_.Record(m.index, DUNZIP_WRITE_FAILED, Text("the extraction failed (%s)", e.what()));
                break;
            }
            job_.membersDone.fetch_add(1);
        }
        job_.Finished();
    }

    std::vector<std::string> created;

private:
    [[noreturn]] static void Damaged(const PlannedMember& m, const std::string& reason) {
        throw Failure(DUNZIP_DAMAGED, Text("the member %s is damaged (%s)", m.stored.c_str(), reason.c_str()));
    }
    [[noreturn]] static void WriteFailed(const PlannedMember& m, const char* what, int error) {
        throw Failure(WriteStatus(error), Text("%s %s failed: %s", what, m.name.c_str(), std::strerror(error)));
    }
    [[noreturn]] static void TooLong(const PlannedMember& m) {
        Damaged(m, Text("it holds more than its stated %llu bytes", static_cast<unsigned long long>(m.size)));
    }

    // Waits for the member's decoder memory from the run's one budget.
    MemoryBudget::Hold Reserve(const PlannedMember& m, std::uint64_t need) {
        if (need > job_.memory.cap()) throw TooMuchMemory(m, need, job_.memory.cap());
        std::optional<MemoryBudget::Hold> held = job_.memory.Reserve(need, job_.stop);
        if (!held) throw Stopped{};
        return std::move(*held);
    }

    void ExtractMember(const PlannedMember& m) {
        if (!job_.writeFiles) {
            Decode(m, -1);
            return;
        }
        // An unnamed file is written outside the folder's lock and named only when whole;
        // creating named files in one folder from many threads queues on that lock.
        // O_EXCL|O_NOFOLLOW, and linkat, never write through a link or over a file that was
        // already there.
        // Read and write: a copied member's CRC is taken by reading back what was copied.
        const bool unnamed = job_.unnamedFiles;
        Fd fd(unnamed ? openat(job_.dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666)
                      : openat(job_.dirFd, m.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd) WriteFailed(m, "creating", errno);
        if (!unnamed) created.push_back(m.name);
        Decode(m, fd.get());

        if (m.hasMtime) {
            const struct timespec times[2] = {{0, UTIME_NOW}, m.mtime};
            if (futimens(fd.get(), times) != 0) WriteFailed(m, "setting the time of", errno);
        }
        if (job_.fsyncEach && fsync(fd.get()) != 0) WriteFailed(m, "flushing", errno);
        if (unnamed) {
            char self[40];
            std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd.get());
            if (linkat(AT_FDCWD, self, job_.dirFd, m.name.c_str(), AT_SYMLINK_FOLLOW) != 0)
                WriteFailed(m, "creating", errno);
            created.push_back(m.name);
        }
        if (fd.close() != 0) WriteFailed(m, "writing", errno);
    }

    // Decodes m into fd, or with fd -1 into nothing, and throws unless all of it came out intact.
    void Decode(const PlannedMember& m, int fd) {
        written_ = 0;
        crc_ = 0;
        if (m.encrypted) return Decrypted(m, fd);
        if (m.method == kDeflate && m.size <= wholeLimit_ && m.packedSize <= wholeLimit_ - m.size)
            Whole(m, fd);
        else if (fd >= 0 && m.method == kStored && m.packedSize == m.size && m.size > kStreamOut &&
                 job_.copyRange.load())
            Copied(m, fd);
        else if (m.method == kDeflate && job_.parallelThreads && m.packedSize > job_.parallelMin)
            Parallel(m, fd);
        else
            Streamed(m, fd);
        CheckWhole(m, true);
    }

    void CheckWhole(const PlannedMember& m, bool crcStated) {
        if (written_ != m.size)
            Damaged(m, Text("it holds %llu of its stated %llu bytes", static_cast<unsigned long long>(written_),
                            static_cast<unsigned long long>(m.size)));
        if (crcStated && crc_ != m.crc) Damaged(m, "CRC error");
    }

    // The packed bytes pass the member's cipher before its decoder, so the kernel's copy and
    // the parallel inflate, which read the archive themselves, are not for it.
    void Decrypted(const PlannedMember& m, int fd) {
        struct Drop {
            std::optional<MemberCipher>& cipher;
            ~Drop() { cipher.reset(); }
        } drop{cipher_};
        cipher_.emplace(job_.archiveFd, m, job_.password);
        const PlannedMember& inner = cipher_->Inner();
        if (inner.method == kDeflate && inner.size <= wholeLimit_ && inner.packedSize <= wholeLimit_ - inner.size)
            Whole(inner, fd);
        else
            Streamed(inner, fd);
        cipher_->Finish(job_.archiveFd);
        CheckWhole(inner, cipher_->CrcStated());
    }

    // Checks and writes a chunk whose size has been accepted; returns errno. Runs on the
    // chunk writer's thread for a member larger than one buffer. fd -1 is the test's sink.
    int Emit(int fd, const unsigned char* data, std::size_t n) {
        if (fd >= 0 && !WriteAll(fd, data, n)) return errno;
        Written(data, n);
        return 0;
    }

    // A chunk that is now in the file (or, testing, checked and dropped), whichever way it got there.
    void Written(const unsigned char* data, std::size_t n) {
        crc_ = libdeflate_crc32(crc_, data, n);
        job_.bytesDone.fetch_add(n);
    }

    // A large stored member is copied inside the kernel, which shares the blocks where the
    // file system can (btrfs, XFS). Where the file systems refuse, before the first byte, the
    // rest goes the common way.
    void Copied(const PlannedMember& m, int fd) {
        unsigned char* buffer = buffer_.Get(kStreamOut);
        auto from = static_cast<off64_t>(m.dataOffset);
        while (written_ < m.size) {
            if (job_.stop.load()) throw Stopped{};
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(m.size - written_, kCopyStep));
            for (std::size_t done = 0; done < n;) {
                const ssize_t got = copy_file_range(job_.archiveFd, &from, fd, nullptr, n - done, 0);
                if (got < 0 && errno == EINTR) continue;
                if (got < 0 && done == 0 && written_ == 0 &&
                    (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                    job_.copyRange.store(false);
                    return Streamed(m, fd);
                }
                if (got < 0) WriteFailed(m, "writing", errno);
                if (got == 0) Damaged(m, "the archive cannot be read");  // it shrank since it was opened
                done += static_cast<std::size_t>(got);
            }
            // The CRC is taken of what landed in the file, not of a second read of the
            // archive, which may have changed in between.
            for (std::size_t part = 0; part < n;) {
                if (job_.stop.load()) throw Stopped{};
                const std::size_t k = std::min(n - part, kStreamOut);
                if (!ReadFully(fd, buffer, k, written_)) WriteFailed(m, "reading back", errno ? errno : EIO);
                written_ += k;
                part += k;
                Written(buffer, k);
            }
        }
    }

    // libdeflate inflates a whole member at two to three times zlib's speed, but only
    // from one buffer into one buffer.
    void Whole(const PlannedMember& m, int fd) {
        // One buffer for both halves keeps a worker within its share whatever the mix.
        unsigned char* packed = buffer_.Get(static_cast<std::size_t>(m.packedSize + m.size));
        unsigned char* out = packed + m.packedSize;
        if (!ReadFully(job_.archiveFd, packed, static_cast<std::size_t>(m.packedSize), m.dataOffset))
            Damaged(m, "the archive cannot be read");
        if (cipher_) cipher_->Decrypt(packed, static_cast<std::size_t>(m.packedSize));
        if (!decompressor_) {
            decompressor_.reset(libdeflate_alloc_decompressor());
            if (!decompressor_) throw std::bad_alloc();
        }
        std::size_t usedIn = 0, produced = 0;
        switch (libdeflate_deflate_decompress_ex(decompressor_.get(), packed, static_cast<std::size_t>(m.packedSize),
                                                 out, static_cast<std::size_t>(m.size), &usedIn, &produced)) {
            case LIBDEFLATE_SUCCESS: break;
            case LIBDEFLATE_INSUFFICIENT_SPACE: TooLong(m);
            default: Damaged(m, "invalid compressed data");
        }
        written_ = produced;
        if (const int error = Emit(fd, out, produced); error != 0) WriteFailed(m, "writing", error);
    }

    // One large deflate member on several threads. Writing into the page cache is as slow as
    // the rest together and cannot be shared among threads (a file takes one write at a
    // time), so it has the chunk writer's thread to itself.
    void Parallel(const PlannedMember& m, int fd) {
        ParallelInflateSettings settings;
        settings.threads = job_.parallelThreads;
        settings.chunk = ChunkFor(m.packedSize, m.size);
        settings.stop = &job_.stop;
        const MemoryBudget::Hold held = Reserve(m, ParallelInflateMemory(settings, m.packedSize));
        const PackedReader read = [this, &m](unsigned char* to, std::size_t n, std::uint64_t at) {
            return ReadFully(job_.archiveFd, to, n, m.dataOffset + at);
        };
        unsigned char* const out[2] = {buffer_.Get(2 * kStreamOut), buffer_.Get(2 * kStreamOut) + kStreamOut};
        ChunkWriter writer([this, fd](const unsigned char* data, std::size_t n) { return Emit(fd, data, n); }, out);
        const auto writeFailed = [&](int error) { WriteFailed(m, "writing", error); };
        int slot = 0;
        const OutputSink sink = [&](const unsigned char* data, std::size_t n) {
            if (job_.stop.load()) throw Stopped{};
            if (n > m.size - written_) TooLong(m);
            written_ += n;
            while (n > 0) {
                if (!writer.WaitFree(slot)) writeFailed(writer.Finish());
                const std::size_t piece = std::min(n, kStreamOut);
                std::memcpy(out[slot], data, piece);
                writer.Hand(slot, piece);
                slot ^= 1;
                data += piece;
                n -= piece;
            }
        };
        try {
            InflateInParallel(read, m.packedSize, settings, sink);
        } catch (const DecodeError& e) {
            Damaged(m, e.what());
        } catch (const InflateStopped&) {
            throw Stopped{};
        }
        if (const int error = writer.Finish(); error != 0) writeFailed(error);
    }

    // Any method through its decoder, in fixed buffers whatever the member's size. The
    // chunks of a member larger than one buffer are written on a second thread, so it costs
    // its decoding time alone.
    void Streamed(const PlannedMember& m, int fd) {
        const std::size_t inSize = static_cast<std::size_t>(std::min<std::uint64_t>(m.packedSize, kStreamIn));
        unsigned char* in = buffer_.Get(kStreamIn + 2 * kStreamOut);
        // What the decoder will ask is in the member's headers: reserved before it is made.
        const std::uint64_t need = DecoderNeed(job_.archiveFd, m, in, cipher_ ? &*cipher_ : nullptr);
        const MemoryBudget::Hold held = Reserve(m, need);
        std::unique_ptr<Decoder> decoder = FindMethod(m.method)->make(m, need);
        unsigned char* const out[2] = {in + kStreamIn, in + kStreamIn + kStreamOut};
        std::optional<ChunkWriter> writer;
        if (m.size > kStreamOut)
            writer.emplace([this, fd](const unsigned char* data, std::size_t n) { return Emit(fd, data, n); }, out);
        const auto writeFailed = [&](int error) { WriteFailed(m, "writing", error); };
        int slot = 0;
        std::uint64_t at = m.dataOffset, packedLeft = m.packedSize;
        std::size_t pos = 0, have = 0;
        for (;;) {
            if (job_.stop.load()) throw Stopped{};
            if (pos == have && packedLeft > 0) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(packedLeft, inSize));
                if (!ReadFully(job_.archiveFd, in, n, at)) Damaged(m, "the archive cannot be read");
                if (cipher_) cipher_->Decrypt(in, n);
                at += n;
                packedLeft -= n;
                pos = 0;
                have = n;
            }
            if (writer && !writer->WaitFree(slot)) writeFailed(writer->Finish());
            Decoder::Step step;
            try {
                step = decoder->Run(in + pos, have - pos, out[slot], kStreamOut);
            } catch (const DecodeError& e) {
                Damaged(m, e.what());
            }
            pos += step.consumed;
            if (step.produced > m.size - written_) TooLong(m);
            if (step.produced > 0) {
                written_ += step.produced;
                if (writer) {
                    writer->Hand(slot, step.produced);
                    slot ^= 1;
                } else if (const int error = Emit(fd, out[slot], step.produced); error != 0) {
                    writeFailed(error);
                }
            }
            if (step.finished) break;
            if (step.consumed == 0 && step.produced == 0) {
                // No progress with room to write: at the end of its data the stream is cut
                // short; before it, the decoder cannot go on.
                if (pos == have && packedLeft == 0) Damaged(m, "its compressed data ends early");
                Damaged(m, "invalid compressed data");
            }
        }
        if (writer)
            if (const int error = writer->Finish(); error != 0) writeFailed(error);
    }

    Job& job_;
    const std::uint64_t wholeLimit_;
    Buffer buffer_;
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor_;
    std::uint64_t written_ = 0;
    std::uint32_t crc_ = 0;
    std::optional<MemberCipher> cipher_;  // while an encrypted member is decoded
};

// Has the file system write out what the workers wrote while they go on, so the one flush at
// the end finds little left to do. The kernel's flusher threads do that work, batched over
// many files; starting it from the workers, file by file, took a third of their time on two
// cores. Its own descriptor keeps the final flush's: a write-back error is reported on each
// descriptor opened before it, so the final flush still sees what this one met.
class Writeback {
public:
    explicit Writeback(int dirFd) : fd_(openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (!fd_) return;  // only the wait at the end is longer
        try {
            thread_ = std::thread([this] { Loop(); });
        } catch (const std::system_error&) {
        }
    }
    ~Writeback() { Stop(); }
    Writeback(const Writeback&) = delete;
    Writeback& operator=(const Writeback&) = delete;

    // Returns once a flush under way has ended.
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    void Loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            lock.unlock();
            syncfs(fd_.get());
            lock.lock();
            wake_.wait_for(lock, kWritebackPause, [this] { return stop_; });
        }
    }

    Fd fd_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;  // last: starts once everything above is set
};

// Owns the threads: whatever way the call ends, they are stopped and joined before what
// they wrote is judged, and removed unless the run was committed.
class Run {
public:
    Run(Job& job, const dunzip_request& request) : job_(job), request_(request) {}
    ~Run() {
        job_.stop.store(true);
        if (writeback_) writeback_->Stop();
        for (auto& t : threads_)
            if (t.joinable()) t.join();
        if (committed_) return;
        for (const auto& w : workers_)
            for (const auto& name : w->created) unlinkat(job_.dirFd, name.c_str(), 0);
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    void Go(unsigned threads, std::uint64_t wholeLimit) {
        Report();
        if (StopAsked()) throw StoppedFailure();
        if (job_.writeFiles && !job_.fsyncEach) writeback_.emplace(job_.dirFd);
        for (unsigned i = 0; i < threads; ++i) {
            workers_.push_back(std::make_unique<Worker>(job_, wholeLimit));
            job_.Started();
            try {
                threads_.emplace_back(&Worker::Run, workers_.back().get());
            } catch (...) {
                job_.Finished();
                if (i == 0) throw;
                break;  // fewer workers still finish the job
            }
        }
        const bool stopped = WaitReporting();
        // A damaged member met before the workers stopped says more than the stop.
        if (const FirstFailure f = job_.TakeFailure(); f.set) throw Failure(f.status, f.text);
        if (stopped) throw StoppedFailure();
        ReportDamaged();
        if (!job_.writeFiles) return;

        int flushError = 0;
        job_.Started();
        threads_.emplace_back([this, &flushError] {
            // A flush of the write-back under way may take seconds: waited for here, while
            // the calling thread reports the flushing.
            if (writeback_) writeback_->Stop();
            flushError = Flush();
            job_.Finished();
        });
        // The flush cannot be cut short; a stop asked meanwhile still removes the files.
        const bool stoppedFlushing = WaitReporting();
        threads_.back().join();
        if (flushError != 0)
            throw Failure(WriteStatus(flushError),
                          Text("flushing %s failed: %s", request_.destination, std::strerror(flushError)));
        if (stoppedFlushing) throw StoppedFailure();
        committed_ = true;
    }

private:
    // The calling thread only waits, reports and asks whether to stop, so the caller's
    // callbacks run on its own thread. Returns once nothing runs; true when a stop was asked,
    // which the workers were told at once.
    bool WaitReporting() {
        bool stopped = false;
        for (bool idle = false; !idle;) {
            idle = job_.WaitTick();
            Report();
            if (!stopped && StopAsked()) {
                stopped = true;
                job_.stop.store(true);
            }
        }
        return stopped;
    }

    // Each damaged member as a warning, then the count as the failure.
    void ReportDamaged() const {
        const auto damaged = job_.TakeDamaged();
        if (damaged.empty()) return;
        if (request_.warning)
            for (const auto& [m, text] : damaged) {
                const dunzip_warning out{m->stored.c_str(), m->name.c_str(), DUNZIP_MEMBER_DAMAGED, text.c_str()};
                request_.warning(request_.context, &out);
            }
        throw Failure(DUNZIP_DAMAGED, Text("%zu of %zu members are damaged", damaged.size(), job_.plan.members.size()));
    }

    bool StopAsked() const { return request_.stop && request_.stop(request_.context) != 0; }

    static Failure StoppedFailure() { return Failure(DUNZIP_STOPPED, "it was stopped before it finished"); }

    void Report() const {
        if (!request_.progress) return;
        const dunzip_progress p{job_.membersDone.load(), job_.plan.members.size(), job_.bytesDone.load(),
                                job_.plan.bytes};
        request_.progress(request_.context, &p);
    }

    // One flush of the destination's file system writes and waits for every file at once,
    // far cheaper than a flush per file; the folder's own flush makes the names durable.
    int Flush() const {
        if (!job_.fsyncEach && syncfs(job_.dirFd) != 0) return errno;
        if (fsync(job_.dirFd) != 0 && errno != EINVAL) return errno;
        return 0;
    }

    Job& job_;
    const dunzip_request& request_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::thread> threads_;
    std::optional<Writeback> writeback_;
    bool committed_ = false;
};

}  // namespace

namespace {

// dirFd -1: the members are decoded and checked, and nothing is written.
void Perform(int archiveFd, int dirFd, const dunzip_request& request, const Plan& plan, const Settings& settings) {
    Job job(archiveFd, dirFd, plan, dirFd >= 0 && !SyncfsReportsErrors(), *settings.memory);
    job.order.resize(plan.members.size());
    std::iota(job.order.begin(), job.order.end(), std::size_t{0});
    // Largest first, so the longest member is not the last to start.
    std::stable_sort(job.order.begin(), job.order.end(),
                     [&](std::size_t a, std::size_t b) { return plan.members[a].size > plan.members[b].size; });

    const unsigned cores = UsableCores();
    const unsigned threads = ChooseThreads(plan, cores, settings.threads);
    job.everyMember = dirFd < 0 && (request.options & DUNZIP_TEST_EVERY_MEMBER);
    job.password = request.password;
    job.unnamedFiles = dirFd >= 0 && threads > kNamedFilesUpTo && UnnamedFilesWork(dirFd);
    const unsigned spare = std::min(cores / threads, kParallelThreadsMax);
    if (spare >= kParallelThreadsMin) job.parallelThreads = spare;
    if (settings.parallelMemberLimit) {
        job.parallelMin = settings.parallelMemberLimit;
        job.parallelThreads = std::max(spare, 2u);
    }
    const std::uint64_t wholeLimit =
        settings.wholeMemberLimit ? settings.wholeMemberLimit : std::max(kWholeBudget / threads, kMinWholeShare);
    // Each worker's own buffers, whole members inflated in memory among them, are held all
    // run long; the members' decoders reserve the rest.
    job.memory.SetBase(threads * (kStreamIn + 2 * kStreamOut + wholeLimit));
    Run run(job, request);
    run.Go(threads, wholeLimit);
}

}  // namespace

void CheckDecoderMemory(int archiveFd, const Plan& plan, std::uint64_t cap) {
    std::vector<unsigned char> head(kHeadBytes);
    for (const PlannedMember& m : plan.members) {
        // Stored and deflated members take the module's own fixed buffers.
        if (m.method == kStored || m.method == kDeflate) continue;
        if (m.encrypted) continue;  // its headers need the password: checked by its worker
        if (const std::uint64_t need = DecoderNeed(archiveFd, m, head.data()); need > cap)
            throw TooMuchMemory(m, need, cap);
    }
}

void ExtractAll(int archiveFd, int dirFd, const dunzip_request& request, const Plan& plan, const Settings& settings) {
    Perform(archiveFd, dirFd, request, plan, settings);
}

void TestAll(int archiveFd, const dunzip_request& request, const Plan& plan, const Settings& settings) {
    Perform(archiveFd, -1, request, plan, settings);
}

}  // namespace dunzip_internal
