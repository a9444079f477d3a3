#pragma once

// Downloads that a run leaves half done in the temporary folder, for tests
// of how the next run takes them up.

#include "patcherfixture.h"

#include "patcher/errors.h"
#include "patcher/resumerecord.h"

namespace wlk::test {

// Text and noise in several 100 kB blocks: about 240 kB compressed.
inline std::string bigContent(unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < 700'000)
        s += rng() % 3 ? "wendlewick quest level " + std::to_string(rng() % 1000) : std::string(1, char(rng()));
    return s;
}

// bzip2 with 100 kB blocks, so that a body has several block boundaries.
inline std::string bzip1(const std::string& data)
{
    std::string out(data.size() + data.size() / 100 + 600, '\0');
    unsigned len = static_cast<unsigned>(out.size());
    BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(data.data()), unsigned(data.size()), 1, 0, 0);
    out.resize(len);
    return out;
}

// The byte a request for the rest of a body started from; -1 without a Range header.
inline long long rangeStart(const RecordedRequest& r)
{
    const std::string range = r.header("Range");
    if (range.empty())
        return -1;
    EXPECT_EQ(range.rfind("bytes=", 0), 0u) << range;
    EXPECT_EQ(range.back(), '-') << range;
    return std::stoll(range.substr(6));
}

inline std::vector<RecordedRequest> gets(const HttpsServer& server, const std::string& path)
{
    std::vector<RecordedRequest> found;
    for (const auto& r : server.requests())
        if (r.method == "GET" && r.path == path)
            found.push_back(r);
    return found;
}

class ResumeFixture : public PatcherFixture {
protected:
    const HttpsServer::Headers v1 = {{"ETag", "\"v1\""}};

    void SetUp() override
    {
        PatcherFixture::SetUp();
        parallelFrom = 1;
        resumeRecordEvery = 1;
    }

    std::filesystem::path temp() const { return base / ".temp"; }

    // A run whose only mirror breaks off two thirds into `body`, the
    // download of `name`, the only entry of the manifest: it leaves a record
    // and its data, which are given.
    patcher::ResumeRecord interrupt(const std::string& name, const std::string& content, const std::string& body)
    {
        manifest = nlohmann::ordered_json::object();
        entry(name, patcher::Sha1::of(content));
        server.dropOnceAfter("/m0/" + name + ".bz2", body, body.size() * 2 / 3, v1);
        setMirrors({mirror("/m0/")});
        {
            auto first = makePatcher();
            EXPECT_THROW(first->run(), patcher::NoMirrorsException);
            first->release();
        }
        const auto record = patcher::ResumeRecord::load(temp(), name);
        EXPECT_TRUE(record);
        if (!record)
            return {};
        EXPECT_EQ(std::filesystem::file_size(temp() / record->dataFile), record->boundary.decoded);
        return *record;
    }
};

} // namespace wlk::test
