// SPDX-License-Identifier: MIT
#pragma once
// The failure kinds of the system. Every failure carries one message; callers that show it
// to a person pass it through ErrorBoxText.

#include <stdexcept>
#include <string>

namespace vok {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

// Input/output failures: a missing archive, an extraction that could not be completed.
class EInOutError : public Exception {
public:
    using Exception::Exception;
};

// Failures of the alias registry and the preferences table.
class EDBEngineError : public Exception {
public:
    using Exception::Exception;
};

// The message as an error box shows it: a full stop is added when the last character
// sorts after "." (a letter or a digit), so "Unable to create directory" reads as a sentence
// while "... UserData!" is left alone.
inline std::string ErrorBoxText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

}  // namespace vok
