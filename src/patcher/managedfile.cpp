#include "patcher/managedfile.h"

#include "core/logging.h"
#include "patcher/bspatch.h"
#include "patcher/contentfile.h"
#include "patcher/errors.h"
#include "patcher/installationrecords.h"
#include "patcher/knownfolders.h"
#include "patcher/mirrorset.h"
#include "patcher/patcheroptions.h"
#include "patcher/progress.h"
#include "patcher/resumerecord.h"
#include "patcher/sha1.h"
#include "patcher/streamdownload.h"
#include "patcher/transport.h"
#include "patcher/urls.h"
#include "platform/httpclient.h"
#include "platform/links.h"
#include "platform/openedfolder.h"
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

// The most bytes of a spare file a resumed download holds in memory to
// decode first; past that it asks the mirror for them again.
constexpr std::uint64_t kMostTakenUp = std::uint64_t(32) << 20;

} // namespace

struct ManagedFile::FreshDownload {
    explicit FreshDownload(std::unique_ptr<ContentFile> c)
        : content(std::move(c))
    {
    }
    std::unique_ptr<ContentFile> content;
    std::unique_ptr<StreamDownload> stream;
    std::unique_ptr<ContentFile> spare; // the compressed body as it came (parallel decoding only)
    std::uint64_t spareFrom = 0; // the body's byte the spare file begins at
    std::string url; // of the request in course
    std::optional<ResumeRecord> record; // as last written: it names the data file
    // Decoded bytes when the record was last written.
    std::uint64_t recordedAt() const { return record ? record->boundary.decoded : 0; }
};

ManagedFile::~ManagedFile()
{
    if (fresh_ && fresh_->record) {
        fresh_->content->keep(); // for the next run to go on from
        if (fresh_->spare)
            fresh_->spare->keep();
    }
}

ManagedFile::ManagedFile(const FileParts& parts, std::string name, std::optional<fs::path> installBase,
    std::optional<std::string> hash, Manifest compHash, std::optional<std::string> dl, std::optional<Manifest> patches)
    : parts_(parts)
    , policy_(parts.options.retry)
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
        const fs::path folder = loc_->parent_path();
        const bool known = parts_.folders && parts_.folders->contains(folder);
        if (!known && !platform::untrustedLink(*installBase_, *loc_) && ensureDirectoriesExist() && parts_.folders)
            parts_.folders->add(*installBase_, folder);
    }
    parts_.folders = nullptr; // lives only while the files are built
    hash_ = std::move(hash);
    compHash_ = std::move(compHash);
    dl_ = dl ? std::move(*dl) : name_;
    patches_ = std::move(patches);
}

void ManagedFile::setDownloaded(std::uint64_t bytes)
{
    const std::uint64_t before = downloaded_.exchange(bytes, std::memory_order_relaxed);
    parts_.progress.addReceived(static_cast<std::int64_t>(bytes - before));
}

bool ManagedFile::ensureDirectoriesExist()
{
    try {
        platform::OpenedFolder::open(*installBase_, loc_->parent_path(), true);
        return true;
    } catch (const platform::UntrustedLinkError&) {
        // Made just now: the update of this file fails, naming it.
        return false;
    }
}

void ManagedFile::refuseUntrustedLinks() const
{
    if (const auto link = platform::untrustedLink(*installBase_, *loc_))
        throw PatcherError(
            fmt::format("Refusing to write {}: {} is a link owned by another user", locText(), link->string()));
}

void ManagedFile::probe(const Head& head)
{
    log_->info("Requesting HEAD...");
    for (const auto& mirror : parts_.mirrors.snapshot()) {
        const std::string url = resolveUrl(mirror, dl_);
        platform::HttpResponse response;
        try {
            response = head(url);
        } catch (const std::exception& e) {
            if (policy_.onRequestFailure(e) != RetryPolicy::Step::NextMirror)
                throw;
            dropMirror(mirror);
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

void ManagedFile::update()
{
    if (!loc_ || loc_->empty())
        throw PatcherError("Cannot update a ManagedFile that has no filesystem location");
    if (!hash_ || hash_->empty())
        throw PatcherError("Cannot update a ManagedFile that doesn't know its hash");
    for (unsigned left = policy_.fileRetries;; --left) {
        setDownloaded(0);
        try {
            updateOnce();
            upToDate_ = true;
            return;
        } catch (const std::exception& e) {
            if (!policy_.retriesFile(e))
                throw;
            if (left == 0 || parts_.mirrors.empty()) {
                logging::exception(*log_, "HTTP/SSL error encountered, not retrying");
                throw;
            }
            logging::exception(*log_, "HTTP/SSL error encountered, retrying " + std::to_string(left) + " more time(s)");
        }
    }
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
        setDownloaded(size_);
        dropKeptDownload();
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
        if (!policy_.patchGivesWay(e))
            throw;
        if (*e.what())
            log_->warn("{}", e.what());
        log_->info("Patching failed! Downloading fresh...");
        obtainFresh();
        return;
    }
    log_->info("Patched file.");
    setDownloaded(size_);
    dropKeptDownload();
}

void ManagedFile::dropMirror(const std::string& mirror)
{
    logging::exception(*log_, mirrorFailed(mirror));
    parts_.mirrors.remove(mirror);
}

fs::path ManagedFile::tempDir() const
{
    const auto dir = parts_.records.tempdir();
    return dir ? *dir : fs::temp_directory_path();
}

std::uint64_t ManagedFile::downloadLimit(std::uint64_t ceiling) const
{
    // A patch or a compressed file needs at most about the probed length; the
    // slack covers a file replaced on the mirror since the probe.
    const std::uint64_t slack = parts_.options.downloadSlack;
    if (size_ > (std::numeric_limits<std::uint64_t>::max() - slack) / 2)
        return ceiling;
    return std::min(2 * size_ + slack, ceiling);
}

void ManagedFile::obtainFresh()
{
    for (const auto& mirror : parts_.mirrors.snapshot()) {
        try {
            obtainFreshFrom(mirror);
            currentHash_ = *hash_; // a rerun must see the content now installed
            return;
        } catch (const std::exception& e) {
            const auto step = policy_.onRequestFailure(e);
            if (step == RetryPolicy::Step::NextMirror) {
                recordProgress(true);
                dropMirror(mirror); // what came so far stays, for the next request to go on from
                continue;
            }
            // A retry of the file goes on from what came so far; a failure keeps nothing.
            if (step == RetryPolicy::Step::RetryFile)
                recordProgress(true);
            else
                forgetProgress();
            logging::exception(*log_, e.what());
            throw;
        }
    }
    throw NoMirrorsException();
}

void ManagedFile::obtainFreshFrom(const std::string& mirror)
{
    if (!fresh_)
        fresh_ = resumeFresh();
    if (!fresh_)
        fresh_ = startFresh();
    bool resumed = false;
    try {
        fresh_->url = resolveUrl(mirror, dl_);
        try {
            fresh_->stream->fetch(fresh_->url);
        } catch (const PatcherError&) {
            resumed = fresh_->stream->resumed();
            throw;
        }
        resumed = fresh_->stream->resumed();
        install();
    } catch (const PatcherError& e) {
        // The rest of a body from another request, or from a record, may
        // still not fit what came before: the decode or the digest then
        // fails, and the file is downloaded whole once more.
        if (!resumed || !policy_.resumedStartsOver(e))
            throw;
        log_->info("The download of {} that went on from where it had stopped failed ({}): downloading it from byte 0",
            locText(), *e.what() ? e.what() : "wrong digest");
        forgetProgress();
        fresh_ = startFresh();
        fresh_->url = resolveUrl(mirror, dl_);
        fresh_->stream->fetch(fresh_->url);
        install();
    }
}

void ManagedFile::install()
{
    forgetRecord(); // the body is whole: nothing to go on from any more
    const auto done = std::move(fresh_); // whatever follows, this download is over
    install(*done->content);
}

void ManagedFile::attachStream(
    FreshDownload& fresh, bool parallel, std::optional<Bzip2Boundary> from, BodyValidators validators)
{
    ContentFile& content = *fresh.content;
    fresh.stream = std::make_unique<StreamDownload>(
        parts_, name_, downloadLimit(std::numeric_limits<std::uint64_t>::max()), size_, parallel,
        [&content](std::string_view data) { content.write(data); },
        [this, &content] {
            forgetRecord();
            content.restart();
        },
        from, std::move(validators));
    fresh.stream->onProgress = [this](std::uint64_t received) { setDownloaded(received); };
    fresh.stream->afterChunk = [this] { recordProgress(false); };
    if (parallel)
        fresh.stream->onReceived
            = [this, &fresh](std::string_view piece, std::uint64_t at) { keepBody(fresh, piece, at); };
}

void ManagedFile::keepBody(FreshDownload& fresh, std::string_view piece, std::uint64_t at)
{
    if (!fresh.spare) {
        fresh.spare = std::make_unique<ContentFile>(tempDir(), parts_.options.diskReserve);
        fresh.spareFrom = at;
    } else if (fresh.spareFrom + fresh.spare->size() != at) {
        fresh.spare->restart(); // the body goes on elsewhere: the spare file holds one run of it
        fresh.spareFrom = at;
    }
    fresh.spare->write(piece);
}

bool ManagedFile::takeUpKeptBody(FreshDownload& fresh, const ResumeRecord& record)
{
    if (!record.body)
        return false; // recorded by an older run: the mirror gives all past the boundary
    const KeptBody& kept = *record.body;
    const std::uint64_t skip = record.boundary.bit / 8 - kept.from;
    const fs::path dir = tempDir();
    std::string past;
    std::unique_ptr<ContentFile> spare;
    if (kept.bytes - skip <= kMostTakenUp) {
        try {
            std::uint64_t seen = 0;
            spare = std::make_unique<ContentFile>(
                dir, parts_.options.diskReserve, kept.file, kept.bytes, [&](std::string_view data) {
                    if (seen + data.size() > skip)
                        past.append(data.substr(seen < skip ? skip - seen : 0));
                    seen += data.size();
                });
        } catch (const fs::filesystem_error&) {
            // Missing, short or not the patcher's own file.
        }
    }
    if (!spare || spare->digestSoFar() != kept.sha1) {
        log_->debug("The spare file {} does not hold what was recorded: the mirror gives all past byte {}", kept.file,
            record.boundary.bit / 8);
        spare.reset();
        std::error_code ec;
        fs::remove(dir / kept.file, ec);
        return false;
    }
    fresh.spare = std::move(spare);
    fresh.spareFrom = kept.from;
    fresh.stream->takeUp(std::move(past));
    return true;
}

std::unique_ptr<ManagedFile::FreshDownload> ManagedFile::startFresh()
{
    auto fresh = std::make_unique<FreshDownload>(std::make_unique<ContentFile>(tempDir(), parts_.options.diskReserve));
    attachStream(*fresh, size_ >= parts_.options.parallelFrom);
    return fresh;
}

std::unique_ptr<ManagedFile::FreshDownload> ManagedFile::resumeFresh()
{
    const fs::path dir = tempDir();
    const auto record = parts_.records.takeResumeRecord(name_);
    if (!record)
        return nullptr;
    std::unique_ptr<ContentFile> content;
    std::string why;
    if (record->hash != *hash_) {
        why = "the manifest wants other content now";
    } else if (size_ < parts_.options.parallelFrom) {
        why = "the download is a small one now";
    } else {
        try {
            content = std::make_unique<ContentFile>(
                dir, parts_.options.diskReserve, record->dataFile, record->boundary.decoded);
            if (content->digestSoFar() != record->prefixSha1)
                why = "the data kept is not what was recorded";
        } catch (const fs::filesystem_error& e) {
            why = e.what();
        }
    }
    if (!why.empty()) {
        log_->info("Not going on with the interrupted download of {} ({}): downloading it from byte 0", locText(), why);
        content.reset();
        record->removeAll(dir);
        return nullptr;
    }
    log_->info("Going on with the interrupted download of {} from byte {} of {}", locText(), record->boundary.bit / 8,
        record->validators.length);
    auto fresh = std::make_unique<FreshDownload>(std::move(content));
    attachStream(*fresh, true, record->boundary, record->validators);
    fresh->record = *record;
    if (!takeUpKeptBody(*fresh, *record))
        fresh->record->body.reset(); // a new spare file begins at the boundary
    setDownloaded(fresh->stream->offset());
    return fresh;
}

void ManagedFile::recordProgress(bool now)
{
    if (!fresh_ || !fresh_->stream)
        return;
    try {
        if (!now && !recordDue())
            return;
        if (!recordBoundary())
            recordSpare();
    } catch (const std::exception& e) {
        log_->warn("Cannot note where the download of {} could go on from: {}", locText(), e.what());
    }
}

std::uint64_t ManagedFile::recordEveryOnTheWire() const
{
    return size_ / std::max(1u, parts_.options.resumeRecordsPerDownload);
}

// Every so many bytes decoded, or received past what the last record names.
bool ManagedFile::recordDue() const
{
    const auto boundary = fresh_->stream->boundary();
    if (boundary && boundary->decoded >= fresh_->recordedAt() + parts_.options.resumeRecordEvery)
        return true;
    return fresh_->stream->offset() >= namedOnTheWire() + recordEveryOnTheWire();
}

std::uint64_t ManagedFile::namedOnTheWire() const
{
    const auto& last = fresh_->record;
    if (!last)
        return 0;
    return last->body ? last->body->from + last->body->bytes : last->boundary.bit / 8;
}

bool ManagedFile::recordBoundary()
{
    const auto boundary = fresh_->stream->boundary();
    ContentFile& content = *fresh_->content;
    if (!boundary || boundary->decoded != content.size() || boundary->decoded == fresh_->recordedAt())
        return false;
    content.flush(); // the bytes first: a record never names bytes not on disk
    ResumeRecord record{name_, *hash_, fresh_->url, fresh_->stream->validators(), *boundary, content.digestSoFar(),
        content.name(), keptBody(*boundary)};
    record.save(tempDir());
    fresh_->record = std::move(record);
    return true;
}

void ManagedFile::recordSpare()
{
    // The decoder lags the line: the record keeps its boundary and names the
    // spare bytes that came since.
    const auto& last = fresh_->record;
    if (!last || !fresh_->spare || fresh_->spareFrom + fresh_->spare->size() <= namedOnTheWire())
        return;
    ResumeRecord record = *last;
    record.body = keptBody(record.boundary);
    if (!record.body)
        return;
    record.save(tempDir());
    fresh_->record = std::move(record);
}

std::optional<KeptBody> ManagedFile::keptBody(const Bzip2Boundary& boundary)
{
    ContentFile* spare = fresh_->spare.get();
    const std::uint64_t at = boundary.bit / 8;
    if (!spare || fresh_->spareFrom > at || at > fresh_->spareFrom + spare->size())
        return std::nullopt;
    spare->flush(); // before the record that names its bytes
    return KeptBody{spare->name(), fresh_->spareFrom, spare->size(), spare->digestSoFar()};
}

void ManagedFile::forgetRecord() noexcept
{
    if (!fresh_)
        return;
    fresh_->spare.reset(); // removed with the record: it serves only one
    if (!fresh_->record)
        return;
    std::error_code ec;
    fs::remove(tempDir() / ResumeRecord::fileName(name_), ec);
    fresh_->record.reset();
}

void ManagedFile::forgetProgress() noexcept
{
    forgetRecord();
    fresh_.reset();
}

void ManagedFile::dropKeptDownload() noexcept
{
    forgetProgress();
    if (const auto record = parts_.records.takeResumeRecord(name_))
        record->removeAll(tempDir());
}

void ManagedFile::doPatch(const Manifest& patch)
{
    if (!patch.is_object() || !patch.contains("filename") || !patch.contains("patchHash")
        || !patch.contains("compPatchHash"))
        throw PatcherError("Patch descriptor is not fully qualified; it has missing parameters");
    const std::string filename = patch.at("filename").get<std::string>();
    const std::string patchHash = patch.at("patchHash").get<std::string>();

    // The patch is the one thing held in memory: bounded as received and as decompressed.
    const std::uint64_t limit = downloadLimit(parts_.options.patchCeiling);
    std::optional<std::string> patchData;
    std::string patchDigest;
    for (const auto& mirror : parts_.mirrors.snapshot()) {
        const std::string url = resolveUrl(mirror, filename);
        std::string buffer;
        auto sha = std::make_unique<Sha1>();
        StreamDownload stream(
            parts_, name_, limit, size_, false,
            [&](std::string_view data) {
                if (data.size() > limit - buffer.size())
                    throw DownloadLimitError(
                        fmt::format("Stopped the patch {}: it decompresses to more than {} bytes", url, limit));
                sha->update(data);
                buffer.append(data);
            },
            [&] {
                buffer.clear();
                sha = std::make_unique<Sha1>();
            });
        stream.onProgress = [this](std::uint64_t received) { setDownloaded(received); };
        try {
            stream.fetch(url);
        } catch (const std::exception& e) {
            if (policy_.onRequestFailure(e) != RetryPolicy::Step::NextMirror)
                throw;
            dropMirror(mirror);
            continue;
        }
        patchDigest = sha->hexdigest();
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
    ContentFile content(tempDir(), parts_.options.diskReserve);
    {
        // Closed before the commit: Windows cannot replace a file held open.
        const auto old = platform::InstalledFile::open(*loc_, tempDir());
        bspatch(
            patch, old.size(), [&](std::uint64_t offset, char* out, std::size_t n) { old.readAt(offset, out, n); },
            [&](std::string_view data) { content.write(data); });
    }
    install(content);
}

void ManagedFile::install(ContentFile& content)
{
    const std::string digest = content.digest();
    if (digest != *hash_) {
        log_->warn("Hash mismatch, expected {}, got {}", *hash_, digest);
        throw HashMismatchException();
    }
    // The folder is walked to once more, level by level: a link swapped in
    // since the check above is met on the way, and the rename goes into the
    // very folder walked to.
    try {
        const auto folder = platform::OpenedFolder::open(*installBase_, loc_->parent_path(), true);
        content.commitInto(folder, loc_->filename(), tempDir());
    } catch (const platform::UntrustedLinkError& e) {
        throw PatcherError(fmt::format(
            "Refusing to write {}: {} is a link owned by another user", locText(), platform::pathToUtf8(e.link())));
    }
    parts_.records.installed(name_, *loc_, digest);
}

std::string ManagedFile::currentHash(bool force)
{
    if (!loc_)
        throw PatcherError("Cannot read contents of a ManagedFile that has no filesystem location");
    if (!currentHash_ || force)
        currentHash_ = parts_.records.digestOf(name_, *loc_, force);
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
