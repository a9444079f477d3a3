#include "patcher/managedfile.h"

#include "core/logging.h"
#include "patcher/bspatch.h"
#include "patcher/bunzip2stream.h"
#include "patcher/errors.h"
#include "patcher/patcher.h"
#include "patcher/sha1.h"
#include "patcher/urls.h"
#include "platform/httpclient.h"
#include "platform/tempfiles.h"

#include <cctype>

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

} // namespace

ManagedFile::ManagedFile(Patcher& patcher, std::string name, std::optional<std::string> installBase,
    std::optional<std::string> hash, Manifest compHash, std::optional<std::string> dl, std::optional<Manifest> patches)
    : patcher_(patcher)
    , name_(std::move(name))
    , log_(logging::get("ManagedFile." + name_))
{
    installBase_ = std::move(installBase);
    if (installBase_) {
        if (!staysInsideInstallation(name_))
            throw PatcherError("Refusing to manage " + name_ + ": its path leaves the installation directory");
        loc_ = fs::path(*installBase_) / name_;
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
    fs::path dir(*installBase_);
    std::size_t start = 0;
    for (std::size_t slash = name_.find('/'); slash != std::string::npos; slash = name_.find('/', start)) {
        dir /= name_.substr(start, slash - start);
        start = slash + 1;
        if (!fs::is_directory(dir))
            fs::create_directories(dir);
    }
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
    } catch (const HashMismatchException&) {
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

void ManagedFile::download(const std::string& url, const std::function<void(std::string_view)>& sink)
{
    const double start = patcher_.now();
    Bunzip2Stream bunzip;
    patcher_.client().getStreamed(url, [&](std::string_view chunk, std::uint64_t received) {
        downloaded_ = received;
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
    platform::TempFile temp = platform::TempFile::create(patcher_.tempdir(), "wlk-");
    try {
        Sha1 sha;
        download(url, [&](std::string_view data) {
            sha.update(data);
            temp.write(data);
        });
        temp.close();
        const std::string digest = sha.hexdigest();
        if (digest != *hash_) {
            log_->warn("Hash mismatch, expected {}, got {}", *hash_, digest);
            throw HashMismatchException();
        }
        platform::adoptFileMode(temp.path(), *loc_);
        platform::removeOrMoveAside(*loc_, patcher_.tempdir());
        platform::moveFile(temp.path(), *loc_);
    } catch (...) {
        // A failed download leaves nothing behind.
        try {
            temp.close();
        } catch (...) {
        }
        std::error_code ignored;
        fs::remove(temp.path(), ignored);
        throw;
    }
}

void ManagedFile::doPatch(const Manifest& patch)
{
    if (!patch.is_object() || !patch.contains("filename") || !patch.contains("patchHash")
        || !patch.contains("compPatchHash"))
        throw PatcherError("Patch descriptor is not fully qualified; it has missing parameters");
    const std::string filename = patch.at("filename").get<std::string>();
    const std::string patchHash = patch.at("patchHash").get<std::string>();

    std::optional<std::string> patchData;
    std::string patchDigest;
    for (const auto& mirror : patcher_.mirrorSnapshot()) {
        std::string buffer;
        Sha1 sha;
        try {
            download(resolveUrl(mirror, filename), [&](std::string_view data) {
                sha.update(data);
                buffer.append(data);
            });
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
    std::string result;
    {
        const std::string old = platform::readForRewrite(*loc_, patcher_.tempdir());
        result = bspatch(old, *patchData);
        patchData.reset();
    }
    const std::string digest = Sha1::of(result);
    if (digest != *hash_) {
        log_->warn("Hash mismatch, expected {}, got {}", *hash_, digest);
        throw HashMismatchException();
    }
    platform::writeWholeFile(*loc_, result);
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
