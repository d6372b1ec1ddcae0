#include "core/byte_reader.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace bv {
namespace {

const std::vector<std::uint8_t> k_bytes = {0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xAA, 0xBB};

TEST(ByteReader, ReadsLittleEndianValuesInOrder) {
    byte_reader in(k_bytes);
    EXPECT_EQ(*in.read_u8(), 0x01);
    EXPECT_EQ(*in.read_u16(), 0x1234);
    EXPECT_EQ(*in.read_u32(), 0x12345678u);
    const auto pair = in.bytes<2>();
    ASSERT_TRUE(pair);
    EXPECT_EQ((*pair)[0], 0xAA);
    EXPECT_EQ((*pair)[1], 0xBB);
    EXPECT_EQ(in.offset(), k_bytes.size());
    // Nothing is left, and nothing is still readable.
    EXPECT_TRUE(in.bytes(0));
    EXPECT_TRUE(in.skip(0));
    EXPECT_FALSE(in.read_u8());
}

// A read that finds too few bytes fails where it stands: it says what it read, where, how many
// bytes it needed and how many were left, and leaves the position where it was.
TEST(ByteReader, FailureCarriesOffsetWantedAndLeft) {
    struct message_case {
        std::size_t start;
        std::function<error(byte_reader&)> fail;
        std::string message;
    };
    const message_case cases[] = {
        {8, [](byte_reader& in) { return in.read_u16("run header").error(); },
         "run header at offset 8 needs 2 bytes, but the entry ends at 9 (1 left)"},
        {9, [](byte_reader& in) { return in.read_u8("run count").error(); },
         "run count at offset 9 needs 1 byte, but the entry ends at 9"},
        {6, [](byte_reader& in) { return in.read_u32("slot").error(); },
         "slot at offset 6 needs 4 bytes, but the entry ends at 9 (3 left)"},
        // A position set past the end reads as nothing left.
        {70000, [](byte_reader& in) { return in.read_u8("run count").error(); },
         "run count at offset 70000 needs 1 byte, but the entry ends at 9"},
        {0, [](byte_reader& in) { return in.bytes(10, "column table").error(); },
         "column table at offset 0 needs 10 bytes, but the entry ends at 9 (9 left)"},
        {7, [](byte_reader& in) { return in.bytes<3>("size").error(); },
         "size at offset 7 needs 3 bytes, but the entry ends at 9 (2 left)"},
        {5, [](byte_reader& in) { return in.skip(5, "padding").error(); },
         "padding at offset 5 needs 5 bytes, but the entry ends at 9 (4 left)"},
        // Without a name the read still says what it wanted.
        {8, [](byte_reader& in) { return in.read_u32().error(); },
         "32-bit value at offset 8 needs 4 bytes, but the entry ends at 9 (1 left)"},
    };
    for (const auto& c : cases) {
        byte_reader in(k_bytes, c.start, "entry");
        const error e = c.fail(in);
        EXPECT_EQ(e.message, c.message);
        EXPECT_EQ(e.code, errc::truncated) << c.message;
        EXPECT_EQ(e.offset, c.start) << c.message;
        EXPECT_EQ(in.offset(), c.start) << "a failed read moved: " << c.message;
    }
}

TEST(ByteReader, AfterAFailedReadAShorterOneStillSucceeds) {
    byte_reader in(k_bytes, 7);
    EXPECT_FALSE(in.read_u32());
    EXPECT_EQ(*in.read_u16(), 0xBBAA);
    EXPECT_FALSE(in.peek<1>());
}

TEST(ReadFailure, SaysHowManyAreLeftOnlyWhenSomeAre) {
    EXPECT_EQ(read_failure("flag byte", 18, 1, 18, "archive").message,
              "flag byte at offset 18 needs 1 byte, but the archive ends at 18");
    EXPECT_EQ(read_failure("back-reference", 20, 2, 21, "archive").message,
              "back-reference at offset 20 needs 2 bytes, but the archive ends at 21 (1 left)");
}

} // namespace
} // namespace bv
