// SPDX-License-Identifier: MIT
#include "codec/Ppmd.h"

#include "Failure.h"
#include "codec/PpmdModel.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace dunzip_internal {

namespace {

// Decodes a PPMd member through a small input buffer. Run gathers packed bytes, Begin reads the
// parameter word and builds the model once enough have come, and Run then takes one symbol at a
// time until the member's size is written. PpmdNeed reads the same word ahead of decoding to tell
// how much memory the model takes, and Begin holds the word against the limit given to
// MakePpmdDecoder.
constexpr std::size_t kWord = 2, kCode = 4;
// Beyond the model's own memory: its tables and the decoder's input.
constexpr std::uint64_t kOverhead = sizeof(PpmdModel) + 8192;

struct Parameters {
    unsigned order;
    std::uint32_t memory;  // bytes
    unsigned restore;      // 0: start again, 1: cut the model down, 2: freeze it
};

// Restore method 0 starts the model again.
constexpr unsigned kCutOff = 1, kFreeze = 2;

// The word is little-endian: bits 0 to 3 hold the order less one, bits 4 to 11 the megabytes less
// one, bits 12 to 15 the restore method. Bytes F7 10 give 0x10F7: order 8, 16 MB, method 1.
Parameters Read(const unsigned char* word) {
    const unsigned w = word[0] | unsigned{word[1]} << 8;
    return {(w & 0xf) + 1, (((w >> 4) & 0xff) + 1) << 20, w >> 12};
}

class PpmdDecoder : public Decoder {
public:
    PpmdDecoder(std::uint64_t size, std::uint64_t memory) : size_(size), memory_(memory) {}

    Step Run(const unsigned char* in, std::size_t inSize, unsigned char* out, std::size_t outSize) override {
        // Moved down only when the room runs short, not for every small call.
        if (pos_ > 0 && sizeof in_ - have_ < std::min(inSize, sizeof in_ / 2)) {
            std::memmove(in_, in_ + pos_, have_ - pos_);
            have_ -= pos_;
            pos_ = 0;
        }
        const std::size_t take = std::min(inSize, sizeof in_ - have_);
        if (take > 0) std::memcpy(in_ + have_, in, take);
        have_ += take;
        // A call without input marks the end; from then on decoding no longer waits for more
        // bytes.
        if (inSize == 0) ended_ = true;

        std::size_t produced = 0;
        if (!model_ && written_ < size_ && (ended_ || have_ - pos_ >= kWord + kCode)) Begin();
        // A symbol is started only with kLookahead bytes at hand, so that it need not stop halfway
        // for more. Once the input has ended it runs on what is left, and PpmdInput throws if that
        // is too little.
        while (model_ && written_ < size_ && produced < outSize && (ended_ || have_ - pos_ >= kLookahead)) {
            PpmdInput bytes(in_ + pos_, in_ + have_);
            const int symbol = model_->Decode(bytes);
            pos_ = static_cast<std::size_t>(bytes.at() - in_);
            if (symbol == PpmdModel::kEnd) throw DecodeError("its PPMd end mark comes before the member's size");
            out[produced++] = static_cast<unsigned char>(symbol);
            ++written_;
        }
        return {take, produced, written_ >= size_};
    }

private:
    static constexpr std::size_t kLookahead = PpmdModel::kMostRead;

    void Begin() {
        PpmdInput bytes(in_ + pos_, in_ + have_);
        unsigned char word[kWord];
        for (unsigned char& b : word) b = bytes.Next();
        const Parameters p = Read(word);
        if (p.order < PpmdModel::kMinOrder) throw DecodeError("its PPMd order is 1, below the least of 2");
        if (p.restore == kFreeze) throw DecodeError("it uses PPMd's freeze restore method, which cannot be read");
        if (p.restore > kFreeze)
            throw DecodeError("its PPMd restore method " + std::to_string(p.restore) + " is unknown");
        // kOverhead is 64 bits wide, so the sum cannot wrap, even at the word's most, 256 MB.
        if (p.memory + kOverhead > memory_)
            throw DecodeError("it needs " + std::to_string(p.memory >> 20) +
                              " MB of memory to decode, more than was reserved");
        model_ = std::make_unique<PpmdModel>(p.order, p.memory, p.restore == kCutOff);
        model_->Start(bytes);
        pos_ = static_cast<std::size_t>(bytes.at() - in_);
    }

    const std::uint64_t size_, memory_;
    std::unique_ptr<PpmdModel> model_;
    std::uint64_t written_ = 0;
    unsigned char in_[4096] = {};
    std::size_t pos_ = 0, have_ = 0;
    bool ended_ = false;
};

}  // namespace

std::uint64_t PpmdNeed(const Entry& entry, const unsigned char* head, std::size_t size) {
    // An empty member never gets a model, since Run calls Begin only while bytes are still owed.
    if (entry.size == 0 || size < kWord) return kOverhead;
    const Parameters p = Read(head);
    if (p.restore == kFreeze)
        throw Failure(Status::unsupported,
                      "the member " + entry.stored +
                          " uses PPMd compression with the freeze restore method, which cannot be read");
    // Damaged parameters are the decoder's to refuse.
    if (p.order < PpmdModel::kMinOrder || p.restore > kFreeze) return kOverhead;
    return p.memory + kOverhead;
}

std::unique_ptr<Decoder> MakePpmdDecoder(std::uint64_t size, std::uint64_t memory) {
    return std::make_unique<PpmdDecoder>(size, memory);
}

}  // namespace dunzip_internal
