#pragma once

#include "core/messagetypes.h"
#include "core/settings.h"
#include "httpsserver.h"
#include "logcapture.h"
#include "patcher/manifest.h"
#include "patcher/patcher.h"
#include "patcher/sha1.h"
#include "testca.h"
#include "testfiles.h"

#include <bzlib.h>
#include <algorithm>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace wlk::test {

// An installation directory, one HTTPS server for every endpoint and the
// window's queue. The mirror list names "<server>/m1/" unless a test says otherwise.
class PatcherFixture : public ::testing::Test {
protected:
    std::filesystem::path base;
    HttpsServer server;
    LauncherToGuiQueue queue;
    LogCapture logs;
    nlohmann::ordered_json manifest = nlohmann::ordered_json::object();
    // Limits that tests lower so that a hostile body is met within a moment.
    std::uint64_t downloadSlack = patcher::PatcherOptions{}.downloadSlack;
    std::uint64_t patchCeiling = patcher::PatcherOptions{}.patchCeiling;
    std::uint64_t diskReserve = patcher::PatcherOptions{}.diskReserve;
    long stallBytesPerSecond = patcher::PatcherOptions{}.stallBytesPerSecond;
    std::chrono::seconds stallTime = patcher::PatcherOptions{}.stallTime;

    void SetUp() override
    {
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(test.begin(), test.end(), '/', '_');
        base = std::filesystem::temp_directory_path() / ("wlk-patcher-" + std::to_string(::getpid()) + "-" + test);
        std::filesystem::remove_all(base);
        std::filesystem::create_directories(base);
        establish(server.url(), server.url(), server.url());
        setMirrors({mirror()});
    }
    void TearDown() override { std::filesystem::remove_all(base); }

    std::string mirror(const std::string& prefix = "/m1/") const { return server.url() + prefix; }

    void establish(const std::string& www, const std::string& content, const std::string& download)
    {
        Settings s;
        s.PatcherBaseDir = base.string();
        s.WwwBaseURL = www;
        s.ContentBaseURL = content;
        s.DownloadBaseURL = download;
        s.WebBaseURL = www;
        s.CaBundle = testCA().caFile;
        s.deriveValues();
        establishSettings(s);
    }

    void setMirrors(const std::vector<std::string>& mirrors)
    {
        server.serve("/api/mirrors", 200, nlohmann::json(mirrors).dump(), {}, "application/json");
    }

    // Publishes `content` as "<prefix><name>.bz2" and gives its SHA-1.
    std::string publish(const std::string& name, const std::string& content, const std::string& prefix = "/m1/")
    {
        server.serve(prefix + name + ".bz2", 200, bzip(content));
        return patcher::Sha1::of(content);
    }

    // A manifest entry for this platform that downloads "<name>.bz2".
    nlohmann::ordered_json& entry(const std::string& name, const std::string& hash)
    {
        manifest[name] = {{"only", {"linux", "win64"}}, {"hash", hash}, {"dl", name + ".bz2"}, {"compHash", "unused"},
            {"patches", nlohmann::ordered_json::object()}};
        return manifest[name];
    }

    // Publishes a patch from `older` to `newer` under the entry of `name`.
    void addPatch(
        const std::string& name, const std::string& older, const std::string& newer, const std::string& prefix = "/m1/")
    {
        const std::string patch = makePatch(older, newer);
        const std::string file = "patches/" + name + ".patch.bz2";
        server.serve(prefix + file, 200, bzip(patch));
        manifest[name]["patches"][patcher::Sha1::of(older)]
            = {{"filename", file}, {"patchHash", patcher::Sha1::of(patch)}, {"compPatchHash", "unused"}};
    }

    patcher::PatcherOptions options() const
    {
        patcher::PatcherOptions o;
        o.connectTimeout = std::chrono::milliseconds(2000);
        o.readTimeout = std::chrono::milliseconds(500);
        o.writeTimeout = std::chrono::milliseconds(500);
        o.platform = "linux";
        o.downloadSlack = downloadSlack;
        o.patchCeiling = patchCeiling;
        o.diskReserve = diskReserve;
        o.stallBytesPerSecond = stallBytesPerSecond;
        o.stallTime = stallTime;
        return o;
    }

    std::unique_ptr<patcher::Patcher> makePatcher()
    {
        server.serve("/content/patchmanifest.txt", 200, manifest.dump(), {}, "text/plain");
        return std::make_unique<patcher::Patcher>(queue, patcher::endpointsOf(settings()), options());
    }

    std::vector<Message> drain()
    {
        std::vector<Message> all;
        while (auto m = queue.get_nowait())
            all.push_back(*m);
        return all;
    }

    std::filesystem::path at(const std::string& name) const { return base / name; }

    // What the installation's temporary folder holds.
    std::vector<std::string> tempFiles() const
    {
        std::vector<std::string> names;
        if (std::filesystem::exists(base / ".temp"))
            for (const auto& e : std::filesystem::directory_iterator(base / ".temp"))
                names.push_back(e.path().filename().string());
        return names;
    }
};

} // namespace wlk::test
