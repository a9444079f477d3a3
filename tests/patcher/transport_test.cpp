// The patcher's downloads go over whatever transport it is given: here one
// that reads mirrors from folders, under names that no resolver knows, while
// the mirror list and the manifest still come over HTTPS.
#include "patcherfixture.h"

#include "patcher/transport.h"

#include <fmt/format.h>

#include <map>
#include <mutex>

using namespace wlk;
using namespace wlk::test;
namespace fs = std::filesystem;

namespace {

// Serves the files of folders as mirrors would, each folder under a mirror
// URL: HEAD with the length, GET in pieces, "Range: bytes=N-" with 206. The
// first GET of `breakFile` breaks off after `breakAt` bytes, as a dropped
// connection does.
class FolderTransport : public patcher::Transport {
public:
    std::map<std::string, fs::path> folders; // by mirror URL
    std::string breakFile;
    std::uint64_t breakAt = 0;

    platform::HttpResponse head(const std::string& url) override
    {
        note("HEAD " + url);
        return answer(200, fileOf(url).size(), 0);
    }

    platform::HttpResponse getStreamed(const std::string& url, const platform::ChunkHandler& onChunk,
        const platform::HttpHeaders& headers, const platform::ResponseStartHandler& onStart) override
    {
        std::uint64_t from = 0;
        for (const auto& [name, value] : headers)
            if (name == "Range")
                from = std::stoull(value.substr(6)); // "bytes=N-"
        note(fmt::format("GET {} from {}", url, from));
        const std::string body = fileOf(url);
        platform::HttpResponse response = answer(from > 0 ? 206 : 200, body.size(), from);
        if (onStart)
            onStart(response);
        const bool breaks = url.size() >= breakFile.size() && url.ends_with(breakFile) && takeBreak();
        std::uint64_t received = 0;
        for (std::uint64_t at = from; at < body.size(); at += 1000) {
            const std::string_view piece = std::string_view(body).substr(at, 1000);
            if (breaks && at + piece.size() > breakAt)
                throw platform::TransportError("Connection reset by the folder");
            received += piece.size();
            onChunk(piece, received);
        }
        return response;
    }

    std::vector<std::string> requests()
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    std::string fileOf(const std::string& url) const
    {
        for (const auto& [mirror, folder] : folders)
            if (url.rfind(mirror, 0) == 0 && fs::exists(folder / url.substr(mirror.size())))
                return readFile(folder / url.substr(mirror.size()));
        throw platform::TransportError("Nothing at " + url);
    }
    static platform::HttpResponse answer(long status, std::uint64_t size, std::uint64_t from)
    {
        platform::HttpResponse r;
        r.status = status;
        r.headers = {{"Content-Length", std::to_string(size - from)}, {"ETag", "\"same\""}};
        if (status == 206)
            r.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", from, size - 1, size));
        return r;
    }
    void note(std::string request)
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
    }
    bool takeBreak()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(broken_, true) == false;
    }

    std::mutex mutex_;
    std::vector<std::string> requests_;
    bool broken_ = false;
};

} // namespace

// A fresh download that breaks off on the first folder goes on from where it
// stopped on the second, and a patch comes from a folder too: the same log
// lines as over HTTPS, and every download request went to the transport.
TEST_F(PatcherFixture, DownloadsAndPatchesGoOverTheTransportTheyAreGiven)
{
    const fs::path a = at("mirror-a");
    const fs::path b = at("mirror-b");
    const std::string fresh = randomBytes(7, 50000), older = randomContent(8, 30000);
    std::string newer = older;
    newer.replace(200, 10, "patched!!!");
    const std::string patch = makePatch(older, newer);
    for (const auto& folder : {a, b}) {
        writeFile(folder / "fresh.bin.bz2", bzip(fresh));
        writeFile(folder / "old.bin.bz2", bzip(newer));
        writeFile(folder / "patches/old.bin.bz2", bzip(patch));
    }
    writeFile(at("old.bin"), older);
    entry("fresh.bin", patcher::Sha1::of(fresh));
    entry("old.bin", patcher::Sha1::of(newer))["patches"][patcher::Sha1::of(older)]
        = {{"filename", "patches/old.bin.bz2"}, {"patchHash", patcher::Sha1::of(patch)}, {"compPatchHash", "x"}};
    const std::string mirrorA = "http://mirror-a.invalid/", mirrorB = "http://mirror-b.invalid/";
    setMirrors({mirrorA, mirrorB});
    auto transport = std::make_shared<FolderTransport>();
    transport->folders = {{mirrorA, a}, {mirrorB, b}};
    transport->breakFile = "fresh.bin.bz2";
    transport->breakAt = 20000;
    server.serve("/content/patchmanifest.txt", 200, manifest.dump(), {}, "text/plain");
    auto o = options();
    o.transport = transport;
    o.probesInFlight = 1; // the requests in the order the files make them

    patcher::Patcher patcher(queue, patcher::endpointsOf(settings()), o);
    patcher.run(1);
    patcher.release();

    EXPECT_EQ(readFile(at("fresh.bin")), fresh);
    EXPECT_EQ(readFile(at("old.bin")), newer);
    EXPECT_EQ(logs.count("ManagedFile.fresh.bin ERROR Mirror " + mirrorA + " failed integrity checks, removing..."), 1);
    EXPECT_EQ(logs.count("ManagedFile.old.bin INFO Patched file."), 1);
    EXPECT_EQ(logs.count("Patcher INFO Patching concluded."), 1);
    EXPECT_EQ(transport->requests(),
        (std::vector<std::string>{"HEAD " + mirrorA + "fresh.bin.bz2", "HEAD " + mirrorA + "old.bin.bz2",
            "GET " + mirrorA + "fresh.bin.bz2 from 0", "GET " + mirrorB + "fresh.bin.bz2 from 20000",
            "GET " + mirrorB + "patches/old.bin.bz2 from 0"}));
    // The bytes of the download that broke off are counted once, not again from where it went on.
    const auto messages = drain();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().integer(0), 100);
}
