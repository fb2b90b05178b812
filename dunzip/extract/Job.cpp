// SPDX-License-Identifier: MIT
#include "extract/Job.h"

#include <algorithm>

namespace dunzip_internal {

void Job::Record(std::uint64_t index, Status status, std::string text) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_.set || index < failure_.index) failure_ = {true, index, status, std::move(text)};
    }
    stop.store(true);
}

void Job::NoteDamaged(const PlannedMember& m, std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    damaged_.emplace_back(&m, std::move(text));
}

std::vector<std::pair<const PlannedMember*, std::string>> Job::TakeDamaged() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::sort(damaged_.begin(), damaged_.end(),
              [](const auto& a, const auto& b) { return a.first->index < b.first->index; });
    return damaged_;
}

bool Job::ClaimBeyondStated(std::uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bytes > plan.room - beyondStated_) return false;
    beyondStated_ += bytes;
    return true;
}

void Job::NoteResized(const PlannedMember& m, std::uint64_t real) {
    std::lock_guard<std::mutex> lock(mutex_);
    resized_.emplace_back(&m, real);
}

std::vector<std::pair<const PlannedMember*, std::uint64_t>> Job::TakeResized() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::sort(resized_.begin(), resized_.end(),
              [](const auto& a, const auto& b) { return a.first->index < b.first->index; });
    return resized_;
}

FirstFailure Job::TakeFailure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

void Job::Started() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++running_;
}

void Job::Finished() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --running_;
    }
    wake_.notify_all();
}

bool Job::WaitTick() {
    std::unique_lock<std::mutex> lock(mutex_);
    return wake_.wait_for(lock, kTick, [this] { return running_ == 0; });
}

void Damaged(const PlannedMember& m, const std::string& reason) {
    throw Failure(Status::damaged, Text("the member %s is damaged (%s)", Shown(m.stored).c_str(), reason.c_str()));
}

void WriteFailed(const PlannedMember& m, const char* what, const std::error_code& error) {
    throw Failure(IsOutOfSpace(error) ? Status::noSpace : Status::writeFailed,
                  Text("%s %s failed: %s", what, Shown(m.name).c_str(), error.message().c_str()));
}

void TooLong(const PlannedMember& m) {
    Damaged(m, Text("it holds more than its stated %llu bytes", static_cast<unsigned long long>(m.size)));
}

}  // namespace dunzip_internal
