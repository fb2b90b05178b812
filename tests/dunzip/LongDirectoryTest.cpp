// SPDX-License-Identifier: MIT
// A central directory longer than the reader's buffer: the records that straddle a refill keep
// what they said, so every member of a valid archive is read as the archive states it.

#include "dunzip/Perform.h"
#include "fixtures/TempDir.h"
#include "fixtures/ZipBuilder.h"

#include <gtest/gtest.h>

#include <string>

using namespace vok::test;
using dunzip_internal::Action;
using dunzip_internal::NativeSystem;
using dunzip_internal::Outcome;
using dunzip_internal::Perform;
using dunzip_internal::Request;
using dunzip_internal::Status;

namespace {

TEST(LongDirectory, IsReadWholeAcrossTheReadersRefills) {
    TempDir tmp;
    // About 1.2 MB of records of 300 bytes, mostly name: several refills land inside a name.
    ZipBuilder zip;
    constexpr int kMembers = 4000;
    for (int i = 0; i < kMembers; ++i) {
        const std::string number = std::to_string(100000 + i);
        zip.Add(std::string(240, 'n') + number + ".txt", number, i % 2 == 0);
    }
    zip.Write(tmp / "long.zip");
    Request r;
    r.action = Action::test;
    r.archive = (tmp / "long.zip").string();
    r.fileSpec = "*.*";

    const Outcome outcome = Perform(r, NativeSystem());

    ASSERT_EQ(outcome.status, Status::ok) << outcome.error;
    EXPECT_EQ(outcome.files, static_cast<unsigned>(kMembers));
    EXPECT_EQ(outcome.bytes, 6u * kMembers);
}

}  // namespace
