#pragma once

#include "core/messagetypes.h"
#include "core/settings.h"
#include "httpsserver.h"
#include "logcapture.h"
#include "patcher/manifest.h"
#include "patcher/patcher.h"
#include "patcher/sha1.h"
#include "testca.h"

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

inline std::string bzip(const std::string& data)
{
    std::string out(data.size() + data.size() / 100 + 600, '\0');
    unsigned len = static_cast<unsigned>(out.size());
    BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(data.data()), data.size(), 9, 0, 0);
    out.resize(len);
    return out;
}

inline std::string readFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::filesystem::path& p, const std::string& data)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

inline std::string randomContent(unsigned seed, std::size_t n)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = char(rng() % 16 == 0 ? rng() : 'a' + rng() % 4);
    return s;
}

// A BSDIFF40 patch from `older` to `newer`, made by the bsdiff program.
inline std::string makePatch(const std::string& older, const std::string& newer)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("wlk-mkpatch-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    writeFile(dir / "old", older);
    writeFile(dir / "new", newer);
    const std::string cmd
        = "/usr/bin/bsdiff " + (dir / "old").string() + " " + (dir / "new").string() + " " + (dir / "patch").string();
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::string patch = readFile(dir / "patch");
    fs::remove_all(dir);
    return patch;
}

// An installation directory, one HTTPS server for every endpoint and the
// window's queue. The mirror list names "<server>/m1/" unless a test says otherwise.
class PatcherFixture : public ::testing::Test {
protected:
    std::filesystem::path base;
    HttpsServer server;
    LauncherToGuiQueue queue;
    LogCapture logs;
    nlohmann::ordered_json manifest = nlohmann::ordered_json::object();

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
        return o;
    }

    std::unique_ptr<patcher::Patcher> makePatcher()
    {
        server.serve("/content/patchmanifest.txt", 200, manifest.dump(), {}, "text/plain");
        return std::make_unique<patcher::Patcher>(queue, options());
    }

    std::vector<Message> drain()
    {
        std::vector<Message> all;
        while (auto m = queue.get_nowait())
            all.push_back(*m);
        return all;
    }

    std::filesystem::path at(const std::string& name) const { return base / name; }
};

} // namespace wlk::test
