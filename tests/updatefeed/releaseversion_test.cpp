/*
 * Pins down how ReleaseVersion parses and orders release numbers. The ordering test goes through a
 * helper that reports text that does not parse, while the rejection test calls parse directly
 * because failure is the result it wants.
 */
#include "updatefeed/releaseversion.h"

#include <gtest/gtest.h>

namespace wlk::test {
namespace {

using updatefeed::ReleaseVersion;

ReleaseVersion version(const char* text)
{
    auto parsed = ReleaseVersion::parse(text);
    EXPECT_TRUE(parsed) << text;
    // EXPECT_TRUE does not stop the test, so version 0 stands in and the optional is not
    // dereferenced empty.
    return parsed.value_or(*ReleaseVersion::parse("0"));
}

// Number by number, never as text; a missing number is 0.
TEST(ReleaseVersionTest, ComparesNumberByNumber)
{
    struct Case {
        const char* lower;
        const char* higher;
    };
    for (auto [lower, higher] : {Case{"1.5.10", "1.5.11"}, Case{"1.5.11", "1.6"}, Case{"1.5.9", "1.5.10"},
             Case{"1.9", "1.10"}, Case{"1.6", "1.6.1"}, Case{"1", "2"}, Case{"0.99.99", "1"}}) {
        EXPECT_LT(version(lower), version(higher)) << lower << " < " << higher;
        // The mirrored comparison catches an ordering that holds in one direction only.
        EXPECT_GT(version(higher), version(lower)) << higher << " > " << lower;
    }
    EXPECT_EQ(version("1.6"), version("1.6.0"));
    EXPECT_EQ(version(" 1.5.10\n"), version("1.5.10"));
    EXPECT_EQ(version(" 1.5.10\n").text(), "1.5.10");
}

TEST(ReleaseVersionTest, OnlyDigitsAndSingleDotsAreAVersion)
{
    for (const char* text :
        {"", " ", "1.", ".1", "1..2", "1.5b", "v1.5", "-1", "+1", "1,5", "1.5 beta", "99999999999999999999999"})
        EXPECT_FALSE(ReleaseVersion::parse(text)) << '"' << text << '"';
}

} // namespace
} // namespace wlk::test
