/*
 * Checks FormatDumpFileName, which writes "<program> YYYYMMDD HHMMSS.dmp" for a CivilTime into a
 * caller's buffer of a given capacity and returns whether the whole name, with its NUL, fits. The
 * cases cover ordinary dates and the edges of a year, a five-digit year, an exact fit, one byte
 * short, one and zero bytes, and a null program name. The buffer is filled with 'x' first, so any
 * byte written past the capacity shows up.
 */
#include "dump_file_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace velanti::app::crash {
namespace {

// fits is the expected return value; expected is the buffer's contents afterwards, checked only
// when there is at least one byte of room.
struct NameCase {
    const char* program;
    CivilTime time;
    size_t capacity;
    bool fits;
    const char* expected;
};

class DumpFileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(DumpFileNameTest, FormatsOrRefuses) {
    const NameCase& c = GetParam();
    char out[96];
    // 'x' marks every byte the function has not touched; the loop below relies on it.
    std::memset(out, 'x', sizeof out);
    ASSERT_LE(c.capacity, sizeof out);
    EXPECT_EQ(FormatDumpFileName(c.program, c.time, out, c.capacity), c.fits);
    // With zero capacity not even a NUL may be written, so there is no string to compare; refused
    // cases with room expect an empty string, so a partial name is never left behind.
    if (c.capacity > 0) {
        EXPECT_STREQ(out, c.expected);
    }
    // Nothing is written past the capacity.
    for (size_t i = c.capacity; i < sizeof out; ++i)
        ASSERT_EQ(out[i], 'x') << i;
}

constexpr CivilTime kJune{2026, 6, 5, 15, 47, 23};
// The name has 31 characters, so this is 32; kJuneLength - 1 has room for every character but not
// the NUL, and must be refused.
constexpr size_t kJuneLength = sizeof "Velanti-P2P 20260605 154723.dmp"; // with its NUL

// Year 10000 gives the nine-digit date "100000102", so the year's width is a minimum and is never
// cut; a null program leaves the name starting with its space.
INSTANTIATE_TEST_SUITE_P(
    Cases, DumpFileNameTest,
    ::testing::Values(NameCase{"Velanti-P2P", kJune, 96, true, "Velanti-P2P 20260605 154723.dmp"},
                      NameCase{"Velanti-P2P", CivilTime{2027, 1, 1, 0, 0, 0}, 96, true,
                               "Velanti-P2P 20270101 000000.dmp"},
                      NameCase{"Velanti-P2P", CivilTime{2026, 12, 31, 23, 59, 59}, 96, true,
                               "Velanti-P2P 20261231 235959.dmp"},
                      NameCase{"Velanti-P2P", CivilTime{10000, 1, 2, 3, 4, 5}, 96, true,
                               "Velanti-P2P 100000102 030405.dmp"},
                      NameCase{"Velanti-P2P", kJune, kJuneLength, true,
                               "Velanti-P2P 20260605 154723.dmp"},
                      NameCase{"Velanti-P2P", kJune, kJuneLength - 1, false, ""},
                      NameCase{"Velanti-P2P", kJune, 1, false, ""},
                      NameCase{"Velanti-P2P", kJune, 0, false, ""},
                      NameCase{nullptr, kJune, 96, true, " 20260605 154723.dmp"}));

} // namespace
} // namespace velanti::app::crash
