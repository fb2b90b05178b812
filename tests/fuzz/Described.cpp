#include "Described.h"

#include <vector>

#include "fixtures/RawZip.h"

namespace vok::fuzz {

namespace {

// Reads the description front to back; past its end every value is zero.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool More() const { return at_ < size_; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    bool Bool() { return Byte() & 1; }
    std::uint64_t Number(int bytes) {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | Byte();
        return v;
    }
    // A length byte, then that many bytes.
    std::string Text() {
        const std::size_t n = Byte();
        std::string s;
        for (std::size_t i = 0; i < n && More(); ++i) s.push_back(static_cast<char>(Byte()));
        return s;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_, at_ = 0;
};

}  // namespace

std::string ArchiveFor(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || data[0] != 'S') return std::string(reinterpret_cast<const char*>(data), size);
    Reader in(data + 1, size - 1);
    std::vector<test::HostileEntry> entries;
    const std::size_t count = in.Byte() % 13;
    for (std::size_t i = 0; i < count && in.More(); ++i) {
        test::HostileEntry e;
        e.name = in.Text();
        const std::uint8_t flags = in.Byte();
        e.zip64 = flags & 1;
        e.descriptor = flags & 2;
        if (flags & 4) e.statedSize = in.Number(8) >> (in.Byte() % 64);
        if (i > 0 && (flags & 8)) e.sharesDataOf = in.Byte() % i;
        // A long run costs four bytes, so members larger than the module's buffers come up.
        if (flags & 16)
            e.data.assign(in.Number(3) % (1u << 21), static_cast<char>(in.Byte()));
        else
            e.data = in.Text() + in.Text();
        entries.push_back(std::move(e));
    }
    return test::HostileZip(entries);
}

}  // namespace vok::fuzz
