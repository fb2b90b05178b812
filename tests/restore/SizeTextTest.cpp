// SPDX-License-Identifier: MIT
// Sizes for people: where each unit begins and how its tenth is rounded.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "restore/SizeText.h"

namespace vok {
namespace {

struct SizeRow {
    std::uint64_t bytes;
    const char* text;
};

const SizeRow kRows[] = {
    {0, "0 bytes"},
    {1, "1 byte"},
    {31, "31 bytes"},
    {999, "999 bytes"},
    {1000, "1.0 kB"},
    {1049, "1.0 kB"},
    {1050, "1.1 kB"},  // half a tenth rounds up
    {1500, "1.5 kB"},
    {999'949, "999.9 kB"},
    {999'950, "1.0 MB"},  // rounds into the next unit, never "1000.0 kB"
    {1'000'000, "1.0 MB"},
    {52'300'000, "52.3 MB"},
    {999'949'999, "999.9 MB"},
    {999'950'000, "1.0 GB"},
    {1'600'000'000, "1.6 GB"},
    {999'949'999'999, "999.9 GB"},
    {999'950'000'000, "1.0 TB"},
    {std::numeric_limits<std::uint64_t>::max(), "18.4 EB"},
};

TEST(SizeTextTest, EachUnitBeginsAtAThousandOfTheOneBelow) {
    for (const SizeRow& row : kRows) EXPECT_EQ(SizeText(row.bytes), row.text) << row.bytes;
}

}  // namespace
}  // namespace vok
