#pragma once

#include "core/messagetypes.h"
#include "core/settings.h"
#include "httpsserver.h"
#include "logcapture.h"
#include "scratchdir.h"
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
    ScratchDir installation{"patcher"};
    std::filesystem::path base = installation.path();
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
    std::uint64_t parallelFrom = patcher::PatcherOptions{}.parallelFrom;
    std::uint64_t resumeRecordEvery = patcher::PatcherOptions{}.resumeRecordEvery;
    // A silent server is given up on within a moment; a test that needs a request to stay
    // in flight until the patcher stops it raises this.
    std::chrono::milliseconds readTimeout{500};

    void SetUp() override
    {
        establish(server.url(), server.url(), server.url());
        setMirrors({mirror()});
    }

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
        o.readTimeout = readTimeout;
        o.writeTimeout = std::chrono::milliseconds(500);
        o.platform = "linux";
        o.downloadSlack = downloadSlack;
        o.patchCeiling = patchCeiling;
        o.diskReserve = diskReserve;
        o.stallBytesPerSecond = stallBytesPerSecond;
        o.stallTime = stallTime;
        o.parallelFrom = parallelFrom;
        o.resumeRecordEvery = resumeRecordEvery;
        return o;
    }

    std::unique_ptr<patcher::Patcher> makePatcher()
    {
        server.serve("/content/patchmanifest.txt", 200, manifest.dump(), {}, "text/plain");
        auto patcher = std::make_unique<patcher::Patcher>(queue, patcher::endpointsOf(settings()), options());
        patcher->prepare();
        return patcher;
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

// An installed "a.bin" with a patch from its content to the published one.
// Each test spoils the patch; the file must then come by a fresh download.
class BrokenPatchFixture : public PatcherFixture {
protected:
    const std::string older = randomContent(30, 40000);
    std::string newer;

    void SetUp() override
    {
        PatcherFixture::SetUp();
        newer = older;
        newer.replace(100, 50, "changed");
        writeFile(at("a.bin"), older);
        entry("a.bin", publish("a.bin", newer));
    }

    // Names "p.bz2" with the digest `patchHash` as the patch for the installed content.
    void describePatch(const std::string& patchHash)
    {
        manifest["a.bin"]["patches"][patcher::Sha1::of(older)]
            = {{"filename", "p.bz2"}, {"patchHash", patchHash}, {"compPatchHash", nullptr}};
    }
    // Serves `patch` as "p.bz2" and names it with its own digest.
    void servePatch(const std::string& patch)
    {
        server.serve("/m1/p.bz2", 200, bzip(patch));
        describePatch(patcher::Sha1::of(patch));
    }

    // The run brings the new content by a fresh download after the patch
    // failed, with `warning` logged once when one is named, and leaves no
    // temporary file.
    void expectFreshFallback(const std::string& warning = {})
    {
        auto patcher = makePatcher();
        patcher->run();
        EXPECT_EQ(readFile(at("a.bin")), newer);
        EXPECT_EQ(logs.count("ManagedFile.a.bin INFO Patching failed! Downloading fresh..."), 1);
        EXPECT_EQ(logs.count("INFO Patched file."), 0);
        EXPECT_EQ(server.requestCount("/m1/a.bin.bz2"), 2u); // HEAD and the fresh GET
        EXPECT_EQ(tempFiles(), std::vector<std::string>{});
        if (!warning.empty()) {
            EXPECT_EQ(logs.count("ManagedFile.a.bin WARNING " + warning), 1);
        }
    }
};

} // namespace wlk::test
