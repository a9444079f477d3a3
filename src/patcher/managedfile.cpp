#include "patcher/managedfile.h"

#include "core/logging.h"
#include "patcher/bspatch.h"
#include "patcher/bunzip2stream.h"
#include "patcher/errors.h"
#include "patcher/patcher.h"
#include "patcher/sha1.h"
#include "patcher/urls.h"
#include "platform/httpclient.h"
#include "platform/links.h"
#include "platform/tempfiles.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <limits>

namespace fs = std::filesystem;

namespace wlk::patcher {
namespace {

// A Content-Length that is a whole number, else nothing.
std::optional<std::uint64_t> parseLength(const std::optional<std::string>& header)
{
    if (!header)
        return std::nullopt;
    std::string_view text = *header;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    if (text.empty() || text.size() > 19)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        value = value * 10 + std::uint64_t(c - '0');
    }
    return value;
}

std::string mirrorFailed(const std::string& mirror)
{
    return "Mirror " + mirror + " failed integrity checks, removing...";
}

// A patch that cannot give the file's new content: its digest or its
// result's is wrong, it does not fit the old content, or it is too large.
// The file is then downloaded fresh.
bool isUnusablePatch(const PatcherError& e)
{
    return dynamic_cast<const HashMismatchException*>(&e) || dynamic_cast<const PatchFormatError*>(&e)
        || dynamic_cast<const DownloadLimitError*>(&e);
}

// Stops a download before it fills the disk: the free space is looked at
// before the first byte and then after every few MiB written.
class DiskGuard {
public:
    DiskGuard(fs::path dir, std::uint64_t reserve)
        : dir_(std::move(dir))
        , reserve_(reserve)
    {
        check();
    }

    void wrote(std::size_t n)
    {
        unchecked_ += n;
        if (unchecked_ >= kCheckEvery)
            check();
    }

private:
    static constexpr std::uint64_t kCheckEvery = std::uint64_t(4) << 20;

    void check()
    {
        unchecked_ = 0;
        std::error_code ec;
        const auto space = fs::space(dir_, ec);
        if (!ec && space.available < reserve_ + kCheckEvery)
            throw DiskSpaceError(fmt::format("Stopped writing in {}: less than {} MiB of disk space would be left",
                platform::pathToUtf8(dir_), (reserve_ + kCheckEvery) >> 20));
    }

    fs::path dir_;
    std::uint64_t reserve_;
    std::uint64_t unchecked_ = 0;
};

} // namespace

ManagedFile::ManagedFile(Patcher& patcher, std::string name, std::optional<fs::path> installBase,
    std::optional<std::string> hash, Manifest compHash, std::optional<std::string> dl, std::optional<Manifest> patches)
    : patcher_(patcher)
    , name_(std::move(name))
    , log_(logging::get("ManagedFile." + name_))
{
    installBase_ = std::move(installBase);
    if (installBase_) {
        // The file is opened at exactly the levels checked here.
        const PlacedName placed = placeName(name_);
        if (!placed.refusal.empty())
            throw PatcherError("Refusing to manage " + printableName(name_) + ": " + placed.refusal);
        // The manifest's names are UTF-8 whatever the system's own encoding.
        loc_ = *installBase_;
        for (const auto& level : placed.levels)
            *loc_ /= platform::pathFromUtf8(level);
        // A link that may not be followed fails the update of this file.
        if (!platform::untrustedLink(*installBase_, *loc_))
            ensureDirectoriesExist();
    }
    hash_ = std::move(hash);
    compHash_ = std::move(compHash);
    dl_ = dl ? std::move(*dl) : name_;
    patches_ = std::move(patches);
    preloadHeaders();
}

void ManagedFile::ensureDirectoriesExist()
{
    const fs::path dir = loc_->parent_path();
    if (dir != *installBase_ && !fs::is_directory(dir))
        fs::create_directories(dir);
}

void ManagedFile::refuseUntrustedLinks() const
{
    if (const auto link = platform::untrustedLink(*installBase_, *loc_))
        throw PatcherError(
            fmt::format("Refusing to write {}: {} is a link owned by another user", locText(), link->string()));
}

void ManagedFile::preloadHeaders()
{
    log_->info("Requesting HEAD...");
    for (const auto& mirror : patcher_.mirrorSnapshot()) {
        const std::string url = resolveUrl(mirror, dl_);
        platform::HttpResponse response;
        try {
            response = patcher_.probeHead(url);
        } catch (const platform::TransportError&) {
            logging::exception(*log_, mirrorFailed(mirror));
            patcher_.removeMirror(mirror);
            continue;
        }
        const auto length = parseLength(response.header("Content-Length"));
        if (!length)
            throw PatcherError("No usable Content-Length in the answer for " + url);
        size_ = *length;
        return;
    }
    throw NoMirrorsException();
}

void ManagedFile::update(int retry)
{
    if (!loc_ || loc_->empty())
        throw PatcherError("Cannot update a ManagedFile that has no filesystem location");
    if (!hash_ || hash_->empty())
        throw PatcherError("Cannot update a ManagedFile that doesn't know its hash");
    downloaded_ = 0;

    std::exception_ptr netError;
    try {
        updateOnce();
        return;
    } catch (const platform::TransportError&) {
        netError = std::current_exception();
    } catch (const platform::TlsError&) {
        netError = std::current_exception();
    }
    if (retry > 0 && !patcher_.mirrorsEmpty()) {
        logging::exception(
            *log_, "HTTP/SSL error encountered, retrying " + std::to_string(retry) + " more time(s)", netError);
        update(retry - 1);
        return;
    }
    logging::exception(*log_, "HTTP/SSL error encountered, not retrying", netError);
    std::rethrow_exception(netError);
}

void ManagedFile::updateOnce()
{
    refuseUntrustedLinks();
    if (!fs::exists(*loc_)) {
        log_->info("{} did not exist, downloading fresh...", locText());
        obtainFresh();
        log_->info("Downloaded {} fresh.", locText());
        return;
    }
    if (*hash_ == currentHash()) {
        log_->info("File is up to date.");
        downloaded_ = size_;
        return;
    }
    const auto patch = getPatch();
    if (!patch) {
        log_->info("No patch found for {}! Downloading fresh...", locText());
        obtainFresh();
        log_->info("Downloaded {} fresh.", locText());
        return;
    }
    log_->info("Patch located! Patching...");
    try {
        doPatch(*patch);
    } catch (const PatcherError& e) {
        if (!isUnusablePatch(e))
            throw;
        if (*e.what())
            log_->warn("{}", e.what());
        log_->info("Patching failed! Downloading fresh...");
        obtainFresh();
        return;
    }
    log_->info("Patched file.");
    downloaded_ = size_;
}

void ManagedFile::dropMirror(const std::string& mirror)
{
    logging::exception(*log_, mirrorFailed(mirror));
    patcher_.removeMirror(mirror);
}

fs::path ManagedFile::tempDir() const
{
    const auto dir = patcher_.tempdir();
    return dir ? *dir : fs::temp_directory_path();
}

std::uint64_t ManagedFile::downloadLimit(std::uint64_t ceiling) const
{
    // A patch or a compressed file needs at most about the probed length; the
    // slack covers a file replaced on the mirror since the probe.
    const std::uint64_t slack = patcher_.options().downloadSlack;
    if (size_ > (std::numeric_limits<std::uint64_t>::max() - slack) / 2)
        return ceiling;
    return std::min(2 * size_ + slack, ceiling);
}

void ManagedFile::download(const std::string& url, const ContentSink& sink, std::uint64_t limit)
{
    const double start = patcher_.now();
    Bunzip2Stream bunzip;
    patcher_.client().getStreamed(url, [&](std::string_view chunk, std::uint64_t received) {
        downloaded_ = received;
        if (received > limit)
            throw DownloadLimitError(fmt::format(
                "Stopped the download of {}: it ran past {} bytes (the file's download was announced as {})", url,
                limit, size_));
        bunzip.feed(chunk, sink);
        const double elapsed = patcher_.now() - start;
        patcher_.reportSpeed(name_, elapsed > 0 ? double(received) / elapsed : 0.0);
    });
    patcher_.removeSpeed(name_);
    bunzip.finish();
}

void ManagedFile::obtainFresh()
{
    for (const auto& mirror : patcher_.mirrorSnapshot()) {
        try {
            obtainFreshFrom(mirror);
            currentHash_ = *hash_; // a rerun must see the content now installed
            return;
        } catch (const platform::TransportError&) {
            dropMirror(mirror);
        } catch (const std::exception& e) {
            logging::exception(*log_, e.what());
            throw;
        }
    }
    throw NoMirrorsException();
}

void ManagedFile::obtainFreshFrom(const std::string& mirror)
{
    const std::string url = resolveUrl(mirror, dl_);
    installVerified([&](const ContentSink& sink) {
        download(url, sink, downloadLimit(std::numeric_limits<std::uint64_t>::max()));
    });
}

void ManagedFile::doPatch(const Manifest& patch)
{
    if (!patch.is_object() || !patch.contains("filename") || !patch.contains("patchHash")
        || !patch.contains("compPatchHash"))
        throw PatcherError("Patch descriptor is not fully qualified; it has missing parameters");
    const std::string filename = patch.at("filename").get<std::string>();
    const std::string patchHash = patch.at("patchHash").get<std::string>();

    // The patch is the one thing held in memory: bounded as received and as decompressed.
    const std::uint64_t limit = downloadLimit(patcher_.options().patchCeiling);
    std::optional<std::string> patchData;
    std::string patchDigest;
    for (const auto& mirror : patcher_.mirrorSnapshot()) {
        const std::string url = resolveUrl(mirror, filename);
        std::string buffer;
        Sha1 sha;
        try {
            download(
                url,
                [&](std::string_view data) {
                    if (data.size() > limit - buffer.size())
                        throw DownloadLimitError(
                            fmt::format("Stopped the patch {}: it decompresses to more than {} bytes", url, limit));
                    sha.update(data);
                    buffer.append(data);
                },
                limit);
        } catch (const platform::TransportError&) {
            dropMirror(mirror);
            continue;
        }
        patchDigest = sha.hexdigest();
        patchData = std::move(buffer);
        break;
    }
    if (!patchData)
        throw NoMirrorsException();

    if (patchDigest != patchHash) {
        log_->warn("Patch hash mismatch, expected {}, got {}", patchHash, patchDigest);
        throw HashMismatchException();
    }
    applyPatch(*patchData);
    currentHash_ = *hash_; // a rerun must not apply the patch a second time
}

void ManagedFile::applyPatch(const std::string& patch)
{
    installVerified([&](const ContentSink& sink) {
        // Closed before the commit: Windows cannot replace a file held open.
        const auto old = platform::InstalledFile::open(*loc_, tempDir());
        bspatch(
            patch, old.size(), [&](std::uint64_t offset, char* out, std::size_t n) { old.readAt(offset, out, n); },
            sink);
    });
}

void ManagedFile::installVerified(const std::function<void(const ContentSink&)>& produce)
{
    const fs::path dir = tempDir();
    // Until commit the new content is only a temporary file, removed on any failure.
    platform::TempFile temp = platform::TempFile::create(dir, "wlk-");
    DiskGuard disk(dir, patcher_.options().diskReserve);
    Sha1 sha;
    produce([&](std::string_view data) {
        disk.wrote(data.size());
        sha.update(data);
        temp.write(data);
    });
    const std::string digest = sha.hexdigest();
    if (digest != *hash_) {
        log_->warn("Hash mismatch, expected {}, got {}", *hash_, digest);
        throw HashMismatchException();
    }
    refuseUntrustedLinks(); // again: a link may have been made meanwhile
    temp.commit(*loc_, dir);
}

std::string ManagedFile::currentHash(bool force)
{
    if (!loc_)
        throw PatcherError("Cannot read contents of a ManagedFile that has no filesystem location");
    if (!currentHash_ || force)
        currentHash_ = sha1File(*loc_);
    return *currentHash_;
}

std::optional<Manifest> ManagedFile::getPatch()
{
    if (!patches_ || patches_->is_null())
        return std::nullopt;
    if (!patches_->is_object())
        throw PatcherError("The patches of " + name_ + " are not a JSON object");
    const auto it = patches_->find(currentHash());
    if (it == patches_->end())
        return std::nullopt;
    return *it;
}

} // namespace wlk::patcher
