#include "core/result.hpp"

#include <gtest/gtest.h>

#include <string>

namespace bv {
namespace {

using text = result<std::string>;

error failed(const char* message) { return make_error(errc::truncated, 7, message); }

// The value and the error live apart (the error behind a pointer), so every way of copying,
// moving and assigning between the two states must carry the right one across, and nothing
// may be left behind or freed twice (the sanitizer build checks the latter).
TEST(Result, CopiesMovesAndAssignsBetweenValueAndError) {
    const text value{std::string(40, 'v')}; // longer than the in-place string buffer
    const text fault{failed("short read")};

    text copied_value = value, copied_fault = fault;
    ASSERT_TRUE(copied_value);
    EXPECT_EQ(*copied_value, std::string(40, 'v'));
    ASSERT_FALSE(copied_fault);
    EXPECT_EQ(copied_fault.error().message, "short read");
    EXPECT_EQ(copied_fault.error().offset, 7u);
    EXPECT_EQ(fault.error().message, "short read") << "a copy must not take the original's error";

    text moved = std::move(copied_value);
    EXPECT_EQ(*moved, std::string(40, 'v'));

    const struct {
        const char* name;
        text to;
        text from;
    } cases[] = {
        {"value over value", text{std::string("a")}, value},
        {"error over value", text{std::string("a")}, fault},
        {"value over error", text{failed("old")}, value},
        {"error over error", text{failed("old")}, fault},
    };
    for (const auto& c : cases) {
        text to = c.to;
        to = c.from;
        ASSERT_EQ(bool(to), bool(c.from)) << c.name;
        if (to)
            EXPECT_EQ(*to, *c.from) << c.name;
        else
            EXPECT_EQ(to.error().message, c.from.error().message) << c.name;
        text moved_to = c.to;
        moved_to = text(c.from);
        EXPECT_EQ(bool(moved_to), bool(c.from)) << c.name;
    }

    text self = fault;
    self = self;
    EXPECT_EQ(self.error().message, "short read");
    text assigned{std::string("x")};
    assigned = failed("later");
    EXPECT_EQ(assigned.error().message, "later");
}

TEST(Result, VoidResultHoldsItsErrorOnlyOnFailure) {
    const result<void> ok;
    EXPECT_TRUE(ok);
    result<void> bad = failed("no room");
    const result<void> copy = bad;
    EXPECT_FALSE(copy);
    EXPECT_EQ(copy.error().message, "no room");
    bad = ok;
    EXPECT_TRUE(bad);
    EXPECT_FALSE(copy) << "a copy keeps its own error";
}

} // namespace
} // namespace bv
