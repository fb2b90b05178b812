#include "Extract.h"

#include "Layout.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <sched.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>

namespace dunzip_internal {

namespace {

constexpr std::size_t kStreamIn = 512 * 1024;
constexpr std::size_t kStreamOut = 1024 * 1024;
// What all workers together may hold for members inflated whole; beyond a worker's share a
// member is streamed through zlib in fixed buffers.
constexpr std::uint64_t kWholeBudget = 32ull << 20;
constexpr std::uint64_t kMinWholeShare = 1ull << 20;
// The window's progress dialog repaints at least five times a second.
constexpr auto kTick = std::chrono::milliseconds(100);
// Started while a large file is still being written, so the final flush waits less.
constexpr std::uint64_t kWritebackStep = 16ull << 20;
constexpr int kStopped = -1;  // another worker failed first

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

struct ZipFileClose {
    void operator()(zip_file_t* zf) const { zip_fclose(zf); }
};

class Inflater {
public:
    Inflater() {
        if (inflateInit2(&zs_, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    }
    ~Inflater() { inflateEnd(&zs_); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    z_stream& Reset() {
        inflateReset(&zs_);
        return zs_;
    }

private:
    z_stream zs_{};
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

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
    char text[sizeof(dunzip_request::error)];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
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
    const int fd = openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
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

struct Failure {
    bool set = false;
    zip_uint64_t index = 0;
    int status = DUNZIP_OK;
    std::string text;
};

// What the workers share with the calling thread.
class Job {
public:
    Job(zip_t* za, int archiveFd, std::uint64_t archiveSize, int dirFd, const Plan& plan, bool fsyncEach)
        : za(za), archiveFd(archiveFd), archiveSize(archiveSize), dirFd(dirFd), plan(plan), fsyncEach(fsyncEach) {}

    // Of the failures met before every worker stopped, the one earliest in the central
    // directory is reported: with one damaged member, the same reason whichever worker met it.
    void Record(zip_uint64_t index, int status, std::string text) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_.set || index < failure_.index) failure_ = {true, index, status, std::move(text)};
        }
        stop.store(true);
    }

    Failure TakeFailure() {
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

    zip_t* const za;
    std::mutex zipMutex;  // za is not safe to share
    const int archiveFd;
    const std::uint64_t archiveSize;
    const int dirFd;
    const Plan& plan;
    const bool fsyncEach;
    bool unnamedFiles = false;
    bool decodeOnly = false;
    std::vector<std::size_t> order;  // plan indices, largest member first
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::atomic<unsigned long long> membersDone{0}, bytesDone{0};

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    unsigned running_ = 0;
    Failure failure_;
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
            int status;
            try {
                status = ExtractMember(m);
            } catch (const std::exception& e) {
                status = DUNZIP_WRITE_FAILED;
                why_ = Printf("the extraction failed (%s)", e.what());
            }
            if (status == kStopped) break;
            if (status != DUNZIP_OK) {
                job_.Record(m.index, status, std::move(why_));
                break;
            }
            job_.membersDone.fetch_add(1);
        }
        job_.Finished();
    }

    std::vector<std::string> created;

private:
    int Damaged(const PlannedMember& m, const std::string& reason) {
        why_ = Printf("the member %s is damaged (%s)", m.stored.c_str(), reason.c_str());
        return DUNZIP_DAMAGED;
    }
    int WriteFailed(const PlannedMember& m, const char* what) {
        const int error = errno;
        why_ = Printf("%s %s failed: %s", what, m.name.c_str(), std::strerror(error));
        return WriteStatus(error);
    }

    int ExtractMember(const PlannedMember& m) {
        if (job_.decodeOnly) return DecodeMember(m);
        // An unnamed file is written outside the folder's lock and named only when whole;
        // creating named files in one folder from several threads queues on that lock.
        // O_EXCL|O_NOFOLLOW, and linkat, never write through a link or over a file that was
        // already there.
        const bool unnamed = job_.unnamedFiles;
        Fd fd(unnamed ? openat(job_.dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666)
                      : openat(job_.dirFd, m.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd) return WriteFailed(m, "creating");
        if (!unnamed) created.push_back(m.name);
        written_ = emitted_ = flushedTo_ = 0;

        int status;
        if (m.method == ZIP_CM_STORE)
            status = Stored(m, fd.get());
        else if (m.method == ZIP_CM_DEFLATE && m.size <= wholeLimit_ && m.packedSize <= wholeLimit_ - m.size)
            status = Whole(m, fd.get());
        else if (m.method == ZIP_CM_DEFLATE)
            status = Streamed(m, fd.get());
        else
            status = ThroughLibzip(m, fd.get());
        if (status != DUNZIP_OK) return status;

        if (m.hasMtime) {
            const struct timespec times[2] = {{0, UTIME_NOW}, {m.mtime, 0}};
            if (futimens(fd.get(), times) != 0) return WriteFailed(m, "setting the time of");
        }
        if (job_.fsyncEach) {
            if (fsync(fd.get()) != 0) return WriteFailed(m, "flushing");
        } else {
            // Starts the write to disk now, from this thread, so the one flush at the end
            // finds little left to do.
            sync_file_range(fd.get(), static_cast<off_t>(flushedTo_), 0, SYNC_FILE_RANGE_WRITE);
        }
        if (unnamed) {
            char self[40];
            std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd.get());
            if (linkat(AT_FDCWD, self, job_.dirFd, m.name.c_str(), AT_SYMLINK_FOLLOW) != 0)
                return WriteFailed(m, "creating");
            created.push_back(m.name);
        }
        if (fd.close() != 0) return WriteFailed(m, "writing");
        return DUNZIP_OK;
    }

    // The same decoding and checks as an extraction, into a sink, so a test of the archive
    // cannot disagree with a restore of it.
    int DecodeMember(const PlannedMember& m) {
        Fd fd(open("/dev/null", O_WRONLY | O_CLOEXEC));
        if (!fd) return WriteFailed(m, "opening /dev/null for");
        written_ = emitted_ = flushedTo_ = 0;
        if (m.method == ZIP_CM_STORE) return Stored(m, fd.get());
        if (m.method == ZIP_CM_DEFLATE && m.size <= wholeLimit_ && m.packedSize <= wholeLimit_ - m.size)
            return Whole(m, fd.get());
        if (m.method == ZIP_CM_DEFLATE) return Streamed(m, fd.get());
        return ThroughLibzip(m, fd.get());
    }

    // Every chunk goes through here: sizes are checked before a byte lands past what the
    // room check counted.
    int Put(const PlannedMember& m, int fd, const unsigned char* data, std::size_t n) {
        if (n > m.size - written_)
            return Damaged(m, Printf("it holds more than its stated %llu bytes", static_cast<unsigned long long>(m.size)));
        written_ += n;
        if (const int error = Emit(fd, data, n); error != 0) {
            errno = error;
            return WriteFailed(m, "writing");
        }
        return DUNZIP_OK;
    }

    // Checks and writes a chunk whose size Put or Streamed has accepted; returns errno.
    // Runs on the chunk writer's thread for a streamed member.
    int Emit(int fd, const unsigned char* data, std::size_t n) {
        crc_ = libdeflate_crc32(crc_, data, n);
        if (!WriteAll(fd, data, n)) return errno;
        emitted_ += n;
        job_.bytesDone.fetch_add(n);
        if (emitted_ - flushedTo_ >= kWritebackStep && !job_.fsyncEach && !job_.decodeOnly) {
            sync_file_range(fd, static_cast<off_t>(flushedTo_), static_cast<off_t>(emitted_ - flushedTo_),
                            SYNC_FILE_RANGE_WRITE);
            flushedTo_ = emitted_;
        }
        return 0;
    }

    int Finish(const PlannedMember& m) {
        if (written_ != m.size)
            return Damaged(m, Printf("it holds %llu of its stated %llu bytes", static_cast<unsigned long long>(written_),
                                     static_cast<unsigned long long>(m.size)));
        if (crc_ != m.crc) return Damaged(m, "CRC error");
        return DUNZIP_OK;
    }

    bool Locate(const PlannedMember& m, std::uint64_t& offset) {
        RawEntry e;
        e.localHeader = m.localHeader;
        e.packedSize = m.packedSize;
        std::string why;
        if (DataOffset(job_.archiveFd, job_.archiveSize, e, offset, why)) return true;
        Damaged(m, why);
        return false;
    }

    int Stored(const PlannedMember& m, int fd) {
        // What libzip says of a stored member whose two sizes differ.
        if (m.packedSize != m.size) return Damaged(m, "Zip archive inconsistent");
        std::uint64_t at;
        if (!Locate(m, at)) return DUNZIP_DAMAGED;
        crc_ = 0;
        unsigned char* buffer = buffer_.Get(kStreamOut);
        for (std::uint64_t left = m.size; left > 0;) {
            if (job_.stop.load()) return kStopped;
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kStreamOut));
            if (!ReadFully(job_.archiveFd, buffer, n, at)) return Damaged(m, "the archive cannot be read");
            if (const int status = Put(m, fd, buffer, n); status != DUNZIP_OK) return status;
            at += n;
            left -= n;
        }
        return Finish(m);
    }

    // libdeflate inflates a whole member at two to three times zlib's speed, but only
    // from one buffer into one buffer.
    int Whole(const PlannedMember& m, int fd) {
        std::uint64_t at;
        if (!Locate(m, at)) return DUNZIP_DAMAGED;
        // One buffer for both halves keeps a worker within its share whatever the mix.
        unsigned char* packed = buffer_.Get(static_cast<std::size_t>(m.packedSize + m.size));
        unsigned char* out = packed + m.packedSize;
        if (!ReadFully(job_.archiveFd, packed, static_cast<std::size_t>(m.packedSize), at))
            return Damaged(m, "the archive cannot be read");
        if (!decompressor_) {
            decompressor_.reset(libdeflate_alloc_decompressor());
            if (!decompressor_) throw std::bad_alloc();
        }
        std::size_t usedIn = 0, produced = 0;
        switch (libdeflate_deflate_decompress_ex(decompressor_.get(), packed, static_cast<std::size_t>(m.packedSize),
                                                 out, static_cast<std::size_t>(m.size), &usedIn, &produced)) {
            case LIBDEFLATE_SUCCESS: break;
            case LIBDEFLATE_INSUFFICIENT_SPACE:
                return Damaged(m, Printf("it holds more than its stated %llu bytes", static_cast<unsigned long long>(m.size)));
            default: return Damaged(m, "invalid compressed data");
        }
        crc_ = 0;
        if (const int status = Put(m, fd, out, produced); status != DUNZIP_OK) return status;
        return Finish(m);
    }

    // zlib inflates as a stream in fixed buffers, whatever the member's size; the chunks
    // are written on a second thread, so a large member costs its inflate time alone.
    int Streamed(const PlannedMember& m, int fd) {
        std::uint64_t at;
        if (!Locate(m, at)) return DUNZIP_DAMAGED;
        if (!inflater_) inflater_ = std::make_unique<Inflater>();
        z_stream& zs = inflater_->Reset();
        unsigned char* in = buffer_.Get(kStreamIn + 2 * kStreamOut);
        unsigned char* const out[2] = {in + kStreamIn, in + kStreamIn + kStreamOut};
        crc_ = 0;
        ChunkWriter writer([this, fd](const unsigned char* data, std::size_t n) { return Emit(fd, data, n); }, out);
        auto writeFailed = [&](int error) {
            errno = error;
            return WriteFailed(m, "writing");
        };
        int slot = 0;
        std::uint64_t packedLeft = m.packedSize;
        for (;;) {
            if (job_.stop.load()) return kStopped;
            if (zs.avail_in == 0 && packedLeft > 0) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(packedLeft, kStreamIn));
                if (!ReadFully(job_.archiveFd, in, n, at)) return Damaged(m, "the archive cannot be read");
                at += n;
                packedLeft -= n;
                zs.next_in = in;
                zs.avail_in = static_cast<uInt>(n);
            }
            if (!writer.WaitFree(slot)) return writeFailed(writer.Finish());
            zs.next_out = out[slot];
            zs.avail_out = static_cast<uInt>(kStreamOut);
            const int ret = inflate(&zs, Z_NO_FLUSH);
            const std::size_t produced = kStreamOut - zs.avail_out;
            if (produced > m.size - written_)
                return Damaged(m, Printf("it holds more than its stated %llu bytes", static_cast<unsigned long long>(m.size)));
            if (produced > 0) {
                written_ += produced;
                writer.Hand(slot, produced);
                slot ^= 1;
            }
            if (ret == Z_STREAM_END) break;
            if (ret == Z_BUF_ERROR && zs.avail_in == 0 && packedLeft == 0)
                return Damaged(m, "its compressed data ends early");
            if (ret != Z_OK && ret != Z_BUF_ERROR) return Damaged(m, zs.msg ? zs.msg : "invalid compressed data");
        }
        if (const int error = writer.Finish(); error != 0) return writeFailed(error);
        return Finish(m);
    }

    // Methods other than store and deflate are rare; libzip inflates them and checks their CRC.
    int ThroughLibzip(const PlannedMember& m, int fd) {
        std::lock_guard<std::mutex> lock(job_.zipMutex);
        std::unique_ptr<zip_file_t, ZipFileClose> zf(zip_fopen_index(job_.za, m.index, 0));
        if (!zf) {
            why_ = Printf("the member %s cannot be read (%s)", m.stored.c_str(), zip_strerror(job_.za));
            return DUNZIP_DAMAGED;
        }
        unsigned char* out = buffer_.Get(kStreamOut);
        crc_ = 0;
        for (;;) {
            if (job_.stop.load()) return kStopped;
            const zip_int64_t n = zip_fread(zf.get(), out, kStreamOut);
            if (n < 0) return Damaged(m, zip_file_strerror(zf.get()));
            if (n == 0) break;
            if (const int status = Put(m, fd, out, static_cast<std::size_t>(n)); status != DUNZIP_OK) return status;
        }
        // libzip reports some CRC and stream errors only when the member is closed.
        if (const int closed = zip_fclose(zf.release()); closed != 0) {
            zip_error_t error;
            zip_error_init_with_code(&error, closed);
            const std::string text = zip_error_strerror(&error);
            zip_error_fini(&error);
            return Damaged(m, text);
        }
        return Finish(m);
    }

    Job& job_;
    const std::uint64_t wholeLimit_;
    Buffer buffer_;
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor_;
    std::unique_ptr<Inflater> inflater_;
    std::uint64_t written_ = 0, emitted_ = 0, flushedTo_ = 0;
    std::uint32_t crc_ = 0;
    std::string why_;
};

// Owns the threads: whatever way the call ends, they are stopped and joined before what
// they wrote is judged, and removed unless the run was committed.
class Run {
public:
    Run(Job& job, dunzip_request& request, dunzip_stop_fn stop) : job_(job), request_(request), stop_(stop) {}
    ~Run() {
        job_.stop.store(true);
        for (auto& t : threads_)
            if (t.joinable()) t.join();
        if (committed_) return;
        for (const auto& w : workers_)
            for (const auto& name : w->created) unlinkat(job_.dirFd, name.c_str(), 0);
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    int Go(unsigned threads, std::uint64_t wholeLimit) {
        Report();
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
        WaitReporting();
        if (const Failure f = job_.TakeFailure(); f.set) return Fail(request_, f.status, f.text);
        if (job_.decodeOnly) return DUNZIP_OK;

        int flushError = 0;
        job_.Started();
        threads_.emplace_back([this, &flushError] {
            flushError = Flush();
            job_.Finished();
        });
        WaitReporting();
        threads_.back().join();
        if (flushError != 0)
            return Fail(request_, WriteStatus(flushError),
                        Printf("flushing %s failed: %s", request_.destination, std::strerror(flushError)));
        committed_ = true;
        return DUNZIP_OK;
    }

private:
    // The calling thread only waits and reports, so the caller's progress callback runs on
    // its own thread.
    void WaitReporting() {
        while (!job_.WaitTick()) {
            Report();
            if (stop_ && !job_.stop.load() && stop_(request_.context)) {
                job_.Record(0, DUNZIP_STOPPED, "stopped on request");
            }
        }
        Report();
    }

    void Report() const {
        if (!request_.progress) return;
        const dunzip_progress p{job_.membersDone.load(), job_.plan.members.size(), job_.bytesDone.load(), job_.plan.bytes};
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
    dunzip_request& request_;
    const dunzip_stop_fn stop_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::thread> threads_;
    bool committed_ = false;
};

}  // namespace

int Fail(dunzip_request& request, int status, const std::string& text) {
    std::snprintf(request.error, sizeof request.error, "%s", text.c_str());
    return status;
}

int ExtractAll(zip_t* za, int archiveFd, int dirFd, dunzip_request& request, const Plan& plan,
               const Settings& settings) {
    struct stat st {};
    if (fstat(archiveFd, &st) != 0)
        return Fail(request, DUNZIP_OPEN_FAILED, Printf("it is not a readable zip archive (%s)", std::strerror(errno)));
    Job job(za, archiveFd, static_cast<std::uint64_t>(st.st_size), dirFd, plan, !SyncfsReportsErrors());
    job.decodeOnly = settings.decodeOnly;
    job.unnamedFiles = !job.decodeOnly && UnnamedFilesWork(dirFd);
    job.order.resize(plan.members.size());
    std::iota(job.order.begin(), job.order.end(), std::size_t{0});
    // Largest first, so the longest member is not the last to start.
    std::stable_sort(job.order.begin(), job.order.end(),
                     [&](std::size_t a, std::size_t b) { return plan.members[a].size > plan.members[b].size; });

    const unsigned threads = ChooseThreads(plan, UsableCores(), settings.threads);
    const std::uint64_t wholeLimit =
        settings.wholeMemberLimit ? settings.wholeMemberLimit : std::max(kWholeBudget / threads, kMinWholeShare);
    Run run(job, request, settings.stop);
    const int status = run.Go(threads, wholeLimit);
    if (status == DUNZIP_OK) {
        request.files_written = plan.members.size();
        request.bytes_written = plan.bytes;
    }
    return status;
}

}  // namespace dunzip_internal
