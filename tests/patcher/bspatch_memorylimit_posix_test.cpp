#include "patcher/bspatch.h"
#include "patcher/errors.h"
#include "testfiles.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>

using wlk::patcher::bspatch;
using wlk::patcher::PatchFormatError;
using wlk::test::craft;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Exits 0 when applying `patch` under a 1 GiB address-space limit fails as a
// malformed patch, 1 when it fails otherwise (an allocation), 2 when it works.
[[noreturn]] void applyUnderMemoryLimit(const std::string& patch)
{
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = rlim_t(1) << 30;
    ::setrlimit(RLIMIT_AS, &limit);
    try {
        bspatch("old", patch);
    } catch (const PatchFormatError&) {
        std::_Exit(0);
    } catch (...) {
        std::_Exit(1);
    }
    std::_Exit(2);
}
} // namespace

// A patch of a few hundred bytes may announce gigabytes: nothing of that size
// is allocated up front, so under a 1 GiB address-space limit it fails only
// as the malformed patch it is.
TEST(BspatchHostile, AnnouncedNewSizeIsNotAllocatedUpFront)
{
    if (kAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer's shadow memory alone is larger than the address-space limit";
    const std::string patch = craft(std::int64_t(wlk::patcher::kDefaultMaxPatchedSize), {{0, 4, 0}}, "", "abcd");
    EXPECT_EXIT(applyUnderMemoryLimit(patch), ::testing::ExitedWithCode(0), "");
}
