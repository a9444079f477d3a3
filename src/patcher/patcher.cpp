#include "patcher/patcher.h"

#include "core/httpoptions.h"
#include "core/localizer.h"
#include "core/logging.h"
#include "core/settings.h"
#include "patcher/decodebudget.h"
#include "patcher/documentshape.h"
#include "patcher/errors.h"
#include "patcher/headprober.h"
#include "patcher/installationrecords.h"
#include "patcher/knownfolders.h"
#include "patcher/managedfile.h"
#include "patcher/mirrorlist.h"
#include "patcher/parallelbunzip2.h"
#include "patcher/resumerecord.h"
#include "patcher/threadpool.h"
#include "patcher/transport.h"
#include "platform/filelock.h"
#include "platform/httpclient.h"
#include "platform/system.h"
#include "platform/tempfiles.h"

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <thread>

namespace wlk::patcher {
namespace {

constexpr unsigned kThreadsWhenUnknown = 5;

// The mirror list and the manifest nest three or four levels deep. Each
// level costs far more memory than its one byte of text, so a deeper
// document is refused before it is built, before it fills the memory.
constexpr int kMaxDocumentDepth = 32;

nlohmann::json parseMirrorList(const std::string& body)
{
    if (readShape(body, kMaxDocumentDepth, false).tooDeep)
        throw PatcherError(fmt::format("The mirror list nests deeper than {} levels", kMaxDocumentDepth));
    return nlohmann::json::parse(body);
}

// Every file in the temporary folder that the records keep.
std::set<std::string> filesOf(const std::map<std::string, ResumeRecord>& records)
{
    std::set<std::string> files;
    for (const auto& [member, record] : records)
        for (auto& file : record.files())
            files.insert(std::move(file));
    return files;
}

} // namespace

PatcherEndpoints endpointsOf(const Settings& settings)
{
    return {settings.PatcherBaseDir, settings.WwwBaseURL, settings.ContentBaseURL, settings.DownloadBaseURL};
}

Patcher::Patcher(LauncherToGuiQueue& output, PatcherEndpoints endpoints, PatcherOptions options)
    : endpoints_(std::move(endpoints))
    , options_(std::move(options))
    , maxThreads_(options_.processorCount ? options_.processorCount() : platform::logicalProcessorCount())
    , platform_(options_.platform.value_or(getPlatform()))
    , output_(output)
    , log_(logging::get("Patcher"))
    , clock_(options_.clock)
    , decodeBudget_(std::make_unique<DecodeBudget>(options_.decodeBudget))
    , decodePool_(*decodeBudget_)
    , progress_(output, clock_)
{
    platform::returnLargeBlocksWhenFreed(); // the decoders' buffers, once freed, leave the process
    log_->info("Patcher base configured to {}", platform::pathToUtf8(endpoints_.installation));
    lockInstallation();
    records_ = std::make_unique<InstallationRecords>(endpoints_.installation, options_.verify);

    platform::HttpOptions http = httpOptions();
    http.connectTimeout = options_.connectTimeout;
    http.readTimeout = options_.readTimeout;
    http.writeTimeout = options_.writeTimeout;
    http.maxBodyBytes = options_.documentCeiling;
    http.lowSpeedBytes = options_.stallBytesPerSecond;
    http.lowSpeedTime = options_.stallTime;
    http.abortWhen = mirrorSources_.stopRequested(); // only as the patcher goes
    client_ = std::make_shared<platform::HttpClient>(std::move(http));
    transport_ = options_.transport ? options_.transport : std::make_shared<HttpTransport>(client_);
}

Patcher::~Patcher() = default; // records_ goes first, dropping digests nobody waits for

void Patcher::prepare()
{
    if (!prepared_) {
        prepared_ = true;
        try {
            prepareOnce();
        } catch (...) {
            prepareFailure_ = std::current_exception();
            prober_.reset(); // no probe outlives the step it served
        }
    }
    if (prepareFailure_)
        std::rethrow_exception(prepareFailure_);
}

void Patcher::prepareOnce()
{
    mirrors_.set(mirrorListOf(fetchMirrors()));
    manifest_ = fetchManifest();
    sendOutput(Message::of(messagetypes::LAUNCHER_STATUS, localizer::GUI_CheckingForUpdates));
    buildFiles();

    for (const auto& file : files_)
        totalSize_ += file->size();
    progress_.setFiles(totalSize_, files_.size());
    prepareTempDir();
}

void Patcher::lockInstallation()
{
    const auto file = endpoints_.installation / kLockFileName;
    // The lock object is made once and reused, as run() may call this again after an earlier run
    // has unlocked it.
    if (!installationLock_)
        installationLock_ = std::make_unique<platform::FileLock>(file);
    if (installationLock_->tryLock())
        return;
    if (!options_.waitForLock)
        throw InstallationBusyError("Another run is updating " + platform::pathToUtf8(endpoints_.installation)
            + " (it holds " + platform::pathToUtf8(file) + ")");
    log_->info("Another run holds {}; waiting for it to end", platform::pathToUtf8(file));
    sendOutput(Message::of(messagetypes::LAUNCHER_STATUS, localizer::GUI_WaitingForInstallation));
    // Polled rather than blocked on, so that a process ending meanwhile is never held up here.
    while (!installationLock_->tryLock())
        std::this_thread::sleep_for(options_.lockRetry);
    log_->info("The other run has ended");
}

std::map<std::string, ResumeRecord> Patcher::readResumeRecords(
    const std::function<void(const ManagedFile&, const std::string& holder)>& refused) const
{
    std::map<std::string, ResumeRecord> records;
    const auto dir = tempdir();
    std::error_code missing;
    // Without the folder no record is looked for, file by file.
    if (!dir || std::filesystem::symlink_status(*dir, missing).type() == std::filesystem::file_type::not_found)
        return records;
    std::map<std::string, std::string> holders; // data file -> member
    for (const auto& file : files_) {
        if (file->upToDate())
            continue;
        auto record = ResumeRecord::load(*dir, file->name());
        if (!record || !file->hash() || record->hash != *file->hash())
            continue;
        const auto [held, fresh] = holders.emplace(record->dataFile, file->name());
        if (!fresh) {
            // Two downloads writing one file would install what neither hashed.
            if (refused)
                refused(*file, held->second);
            continue;
        }
        records.emplace(file->name(), std::move(*record));
    }
    // A spare file named twice, or also as data, is trusted for no body.
    std::map<std::string, unsigned> named;
    for (const auto& [member, record] : records) {
        ++named[record.dataFile];
        if (record.body)
            ++named[record.body->file];
    }
    for (auto& [member, record] : records)
        if (record.body && named[record.body->file] > 1)
            record.body.reset();
    return records;
}

std::set<std::string> Patcher::resumableNames() const
{
    return filesOf(readResumeRecords());
}

void Patcher::prepareTempDir()
{
    const auto dir = tempdir();
    auto records = readResumeRecords([this](const ManagedFile& file, const std::string& holder) {
        log_->info("Not going on with the interrupted download of {} (its record names the data file of {}'s): "
                   "downloading it from byte 0",
            file.locText(), printableName(holder));
    });
    const std::set<std::string> keep = filesOf(records);
    if (dir && platform::createTempDir(*dir, [&keep](const std::string& name) { return keep.count(name) > 0; }))
        log_->warn("Removed {}, which was not a directory (a link is removed itself, never followed), and made the "
                   "temporary folder anew",
            platform::pathToUtf8(*dir));
    records_->setResumeRecords(std::move(records));
}

void Patcher::buildFiles()
{
    // One walk of the manifest, acted on afterwards in its order: the
    // entries it hands on and the ones it refuses, then what stopped it.
    struct Step {
        std::optional<ManifestEntry> entry; // nothing when refused
        std::string refusedName, reason;
    };
    std::vector<Step> steps;
    std::exception_ptr stopped;
    try {
        forEachApplyingEntry(
            manifest_, platform_,
            [&](ManifestEntry e) {
                steps.push_back({std::move(e), {}, {}});
            },
            [&](const std::string& name, const std::string& reason) {
                steps.push_back({std::nullopt, name, reason});
            });
    } catch (...) {
        stopped = std::current_exception(); // once the files before it are built
    }
    std::vector<HeadProber::Planned> plan;
    std::vector<std::string> members;
    for (const auto& step : steps)
        if (step.entry) {
            plan.push_back({step.entry->name, step.entry->dl.value_or(step.entry->name)});
            members.push_back(step.entry->name);
        }
    // The probes first: they wait on the network, the digests on the disk.
    if (options_.probesInFlight > 1 && !plan.empty())
        prober_ = std::make_unique<HeadProber>(*transport_, mirrors_, std::move(plan), options_.probesInFlight);
    records_->startDigests(members, maxThreads_.value_or(kThreadsWhenUnknown));

    const std::filesystem::path& base = endpoints_.installation;
    KnownFolders folders;
    FileParts parts{*transport_, mirrors_, progress_, clock_, decodePool_, *records_, options_, &folders};
    const ManagedFile::Head head
        = [this](const std::string& url) { return prober_ ? prober_->head(url) : transport_->head(url); };
    for (auto& step : steps) {
        if (!step.entry) {
            log_->warn("Ignoring manifest entry {}: {}", printableName(step.refusedName), step.reason);
            leftOut_.emplace_back(std::move(step.refusedName), std::move(step.reason));
            continue;
        }
        ManifestEntry& e = *step.entry;
        if (prober_)
            prober_->begin(e.name);
        files_.push_back(std::make_unique<ManagedFile>(
            parts, e.name, base, std::move(e.hash), std::move(e.compHash), std::move(e.dl), std::move(e.patches)));
        files_.back()->probe(head);
    }
    prober_.reset();
    if (stopped)
        std::rethrow_exception(stopped);
}

void Patcher::saveDigests() noexcept
{
    try {
        std::vector<std::string> members;
        for (const auto& file : files_)
            members.push_back(file->name());
        records_->save(members);
    } catch (const std::exception& e) {
        log_->warn("Cannot keep the digests of the installed files for the next run: {}", e.what());
    }
}

void Patcher::run(std::optional<unsigned> workers, bool retry)
{
    // Held since construction; taken again when this patcher runs a second time.
    if (!installationLock_->held())
        lockInstallation();
    struct Unlock {
        platform::FileLock& lock;
        ~Unlock() { lock.unlock(); }
    } unlock{*installationLock_};
    prepare();
    log_->info("Running patcher.");
    progress_.restart();
    if (mirrors_.empty())
        mirrors_.set(mirrorListOf(fetchMirrors()));
    const unsigned threads = std::max(1u, workers.value_or(maxThreads_.value_or(kThreadsWhenUnknown)));
    const std::exception_ptr failure = updateFiles(threads);
    saveDigests();
    if (!failure) {
        nameLeftOut();
        log_->info("Patching concluded.");
        return;
    }
    if (!retry || !options_.retry.rerunsRun(failure)) {
        nameLeftOut();
        std::rethrow_exception(failure);
    }
    log_->warn("Failed to patch, retrying with a single worker");
    run(1, false);
}

std::exception_ptr Patcher::updateFiles(unsigned threads)
{
    // Each thread may run a download, which may always hold one block.
    decodeBudget_->reserveFloors(threads * ParallelBunzip2::kFloor);
    ThreadPool pool(threads, "Patcher-");
    decodePool_.lend(&pool);
    struct Unlend {
        DecodePool& decode;
        ~Unlend() { decode.lend(nullptr); }
    } unlend{decodePool_};
    std::vector<std::function<void()>> tasks;
    tasks.reserve(files_.size());
    for (const auto& file : files_)
        tasks.push_back([this, f = file.get()] {
            f->update();
            progress_.fileDone();
        });
    std::vector<std::future<void>> results = pool.submitAll(std::move(tasks));
    std::exception_ptr failure;
    for (auto& result : results) {
        try {
            result.get();
        } catch (...) {
            failure = std::current_exception();
            pool.cancelPending();
            break;
        }
    }
    pool.join();
    return failure;
}

// Once per run, as it ends: whoever reads the log learns why these files are missing.
void Patcher::nameLeftOut() const
{
    for (const auto& [name, reason] : leftOut_)
        log_->error("{} was not installed: {}", printableName(name), reason);
}

void Patcher::release()
{
    client_->close();
    // A patcher that never got as far as its files leaves the folder as it found it.
    if (!prepared_ || prepareFailure_)
        return;
    // Once the run has ended another run may have begun, whose temporary
    // files are then left alone: it removes them itself when it ends.
    if (!installationLock_->tryLock())
        return;
    if (const auto dir = tempdir()) {
        // Interrupted downloads stay for the next run to go on from.
        const auto keep = resumableNames();
        if (keep.empty())
            platform::removeTreeQuietly(*dir);
        else
            platform::createTempDir(*dir, [&keep](const std::string& name) { return keep.count(name) > 0; });
    }
    installationLock_->unlock();
}

void Patcher::sendOutput(Message data)
{
    output_.put(std::move(data));
}

std::optional<std::filesystem::path> Patcher::tempdir() const
{
    return records_->tempdir();
}

nlohmann::json Patcher::fetchMirrors()
{
    log_->info("Obtaining available mirrors...");
    sendOutput(Message::of(messagetypes::LAUNCHER_STATUS, localizer::GUI_FetchingMirrors));
    const std::vector<std::string> sources = {endpoints_.wwwBaseURL + "/api/mirrors",
        endpoints_.contentBaseURL + "/mirrors.txt", endpoints_.downloadBaseURL + "/patches/"};
    // All three are asked at once, and their answers taken in their order:
    // the list is the one asking them one after another would give, but a
    // source that stalls costs its time-out once, not once per source.
    auto answers = mirrorSources_.get(client_, sources);
    std::exception_ptr last;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        std::string body;
        try {
            body = documentBody(answers[i].get(), sources[i], "mirror list");
        } catch (const platform::TransportError&) {
            logging::exception(*log_, "Error fetching from " + sources[i]);
            last = std::current_exception();
            continue;
        }
        return parseMirrorList(body);
    }
    log_->warn("Unable to successfully fetch mirrors from any source");
    std::rethrow_exception(last);
}

Manifest Patcher::fetchManifest()
{
    log_->info("Fetching patch manifest...");
    sendOutput(Message::of(messagetypes::LAUNCHER_STATUS, localizer::GUI_FetchingManifest));
    std::string body;
    try {
        body = fetchDocument(endpoints_.contentBaseURL + "/content/patchmanifest.txt", "patch manifest");
    } catch (const platform::TransportError&) {
        logging::exception(*log_, "Error loading patch manifest");
        throw;
    }
    return parseManifest(body, kMaxDocumentDepth);
}

std::string Patcher::fetchDocument(const std::string& url, const char* what)
{
    return documentBody(client_->get(url), url, what);
}

std::string Patcher::documentBody(platform::HttpResponse response, const std::string& url, const char* what)
{
    if (response.bodyCut) {
        const std::string why
            = fmt::format("The {} at {} is longer than {} bytes; not read", what, url, options_.documentCeiling);
        log_->error("{}", why);
        throw PatcherError(why);
    }
    return std::move(response.body);
}

} // namespace wlk::patcher
