// A full disk, made with a file size limit of the process.
#include "savedlogins/savedlogins.h"
#include "storefixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

namespace wlk::savedlogins {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

using StoreOnAFullDisk = test::StoreTest;

// Writes fail once a file would grow past `bytes`, as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

TEST_F(StoreOnAFullDisk, AFailedWriteLeavesThePreviousFileWholeAndNoTemporaryFile)
{
    installNoStore();
    save_login("alice", "a");
    const std::string before = usersBytes();
    {
        FileSizeLimit full(8);
        EXPECT_FALSE(save_login("a-rather-long-name-that-does-not-fit", "b"));
    }
    EXPECT_EQ(usersBytes(), before);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(base))
        left.push_back(entry.path().filename().string());
    EXPECT_THAT(left, ElementsAre(".users"));
}

} // namespace
} // namespace wlk::savedlogins
