// SPDX-License-Identifier: MIT
// One compression method's stream decoder: a member's packed bytes in, its plain bytes out,
// in fixed buffers whatever the member's size. Each method is one class behind this seam, so
// a new method is one new decoder and the rules that hold for every member stay untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace dunzip_internal {

// Damaged packed data. The text completes "the member X is damaged (...)".
class DecodeError : public std::runtime_error {
public:
    explicit DecodeError(const std::string& why) : std::runtime_error(why) {}
};

class Decoder {
public:
    struct Step {
        std::size_t consumed = 0;  // bytes of in taken
        std::size_t produced = 0;  // bytes written to out
        bool finished = false;     // the stream's end was decoded; nothing more will be produced
    };

    // A decoder owns its library's state, which a copy would free twice.
    Decoder() = default;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    virtual ~Decoder() = default;

    // Decodes from in into out. Progresses whenever in has bytes or out has room and the
    // stream is not finished; input the decoder has taken but not yet decoded stays inside it.
    // At the archive's end the caller passes inSize 0: a stream that is then not finished and
    // produces nothing is truncated, which the caller reports. Throws DecodeError for damaged
    // data, std::bad_alloc when the decoder's fixed state cannot be had.
    virtual Step Run(const unsigned char* in, std::size_t inSize, unsigned char* out, std::size_t outSize) = 0;
};

}  // namespace dunzip_internal
