/*
 * Checks a parser that looks for the Xft.dpi number in X resource text, with a table that pairs
 * each input with its expected value.
 */
#include "platform/displayscale.h"

#include <gtest/gtest.h>

#include <optional>

namespace wlk::platform {
namespace {

TEST(DisplayScale, XftDpiIsReadFromTheXResources)
{
    // A longer key or a line behind an exclamation mark must not match, and zero counts as no
    // value.
    const struct {
        const char* resources;
        std::optional<double> dpi;
    } cases[] = {
        {"", std::nullopt},
        {"Xft.dpi:\t192\n", 192},
        {"Xcursor.size:\t24\nXft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 144},
        {"Xft.dpi:\t120", 120},
        {"Xft.dpi: 120\n", std::nullopt}, // the toolkit reads it after a tab only
        {"Xft.dpi:\t96.5\n", 96.5},
        {"Xft.dpix:\t192\n!Xft.dpi:\t192\n", std::nullopt},
        {"Xft.dpi:\t\n", std::nullopt},
        {"Xft.dpi:\t0\n", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(xftDpiIn(c.resources), c.dpi) << c.resources;
}

} // namespace
} // namespace wlk::platform
