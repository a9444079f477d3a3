// wlk-patch: brings a game installation up to date without the window, for
// operators, scripted installs and benchmarks. Prints the status and progress
// lines as they come; exits 0 on success, 1 with the failure on standard error.

#include "core/logging.h"
#include "core/messagetypes.h"
#include "core/settings.h"
#include "patcher/patcher.h"

#include <spdlog/sinks/stdout_sinks.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

namespace {

// Printed on standard output for --help and on standard error after a usage error. The defaults
// quoted here are only text: an option that is not given leaves the initial value in Settings or
// PatcherOptions, so a change there has to be repeated here.
constexpr const char* kUsage = R"(Usage: wlk-patch [options]

Brings the installation directory to the digests of the patch manifest.

  --base DIR          installation directory (default: PATCHER_BASE, else ./)
  --site URL          one base URL for the www, content and download endpoints
  --www URL           base URL of the mirror-list API (/api/mirrors)
  --content URL       base URL of /mirrors.txt and /content/patchmanifest.txt
  --download URL      base URL of /patches/
  --ca-bundle FILE    PEM file of trusted roots
  --threads N         number of worker threads (default: one per logical processor)
  --probes N          HEAD probes sent at once while the files are checked
                      (default 16; 1 sends them one after the other)
  --platform TAG      manifest platform tag (default: this system's)
  --timeout SECONDS   read time-out (default 60)
  --record-every N    decoded bytes of a large download between two notes of
                      where a later run could go on from, at most (default
                      16 MiB; a note is also made each 1/64 of its length
                      received)
  --records N         notes per download by its length received (default 64)
  --verify            read every installed file again, whatever the digests
                      kept from earlier runs say
  --no-wait           fail at once when another run is updating the
                      installation (by default, wait for it to end)
  --verbose           write the log records to standard error
  --help              show this text
)";

// What the command line amounts to. The settings start from the environment and parse() writes
// over them, so an option wins over its environment variable. `threads` stays empty unless
// --threads is given, and is passed to the patcher's run() like that.
struct Options {
    wlk::Settings settings = wlk::Settings::fromEnvironment();
    std::optional<unsigned> threads;
    wlk::patcher::PatcherOptions patcher;
    bool verbose = false;
};

// Ends the process with status 2, which keeps a wrong command line apart from a failed update (1).
// Since it never returns, callers such as positive() need no value to return after it.
[[noreturn]] void usageError(const std::string& message)
{
    std::cerr << "wlk-patch: " << message << "\n\n" << kUsage;
    std::exit(2);
}

// Zero, negative numbers, text that is no number and values beyond int all end in the same usage
// error: stoi throws for the last two, the check below for the others. The result is therefore
// between 1 and INT_MAX, and the conversion to unsigned loses nothing.
unsigned positive(const std::string& option, const std::string& text)
{
    try {
        const int n = std::stoi(text);
        if (n < 1)
            throw std::out_of_range(text);
        return unsigned(n);
    } catch (const std::exception&) {
        usageError(option + " needs a positive number, not " + text);
    }
}

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the argument after the option and moves `i`, captured by reference, onto it, so
        // that the loop's own ++i then goes to the next option. Call it once per option: a second
        // call would take a further argument.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usageError(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else if (arg == "--base") {
            o.settings.PatcherBaseDir = value();
        } else if (arg == "--site") {
            const std::string site = value();
            // Options apply from left to right: "--site A --www B" leaves B for www and A for the
            // other two, while "--www B --site A" gives A for all three.
            o.settings.WwwBaseURL = o.settings.ContentBaseURL = o.settings.DownloadBaseURL = site;
        } else if (arg == "--www") {
            o.settings.WwwBaseURL = value();
        } else if (arg == "--content") {
            o.settings.ContentBaseURL = value();
        } else if (arg == "--download") {
            o.settings.DownloadBaseURL = value();
        } else if (arg == "--ca-bundle") {
            o.settings.CaBundle = value();
        } else if (arg == "--threads") {
            o.threads = positive(arg, value());
        } else if (arg == "--probes") {
            o.patcher.probesInFlight = positive(arg, value());
        } else if (arg == "--record-every") {
            o.patcher.resumeRecordEvery = positive(arg, value());
        } else if (arg == "--records") {
            o.patcher.resumeRecordsPerDownload = positive(arg, value());
        } else if (arg == "--platform") {
            o.patcher.platform = value();
        } else if (arg == "--timeout") {
            const std::string s = value();
            try {
                const double seconds = std::stod(s);
                // Also keeps NaN and huge values away from the integer conversion.
                if (!(seconds >= 0 && seconds <= 86400))
                    throw std::out_of_range(s);
                // Fractions count down to the millisecond: "1.5" becomes 1500 ms. The upper limit
                // of 86400 gives 86400000, which fits even a 32-bit long.
                o.patcher.readTimeout = std::chrono::milliseconds(long(seconds * 1000));
            } catch (const std::exception&) {
                usageError("--timeout needs a number of seconds, not " + s);
            }
        } else if (arg == "--verify") {
            o.patcher.verify = true;
        } else if (arg == "--no-wait") {
            o.patcher.waitForLock = false;
        } else if (arg == "--verbose") {
            o.verbose = true;
        } else {
            usageError("unknown option " + arg);
        }
    }
    return o;
}

// Prints the messages the window would show: status lines and progress.
void printMessages(wlk::LauncherToGuiQueue& queue)
{
    for (;;) {
        const wlk::Message m = queue.get();
        // The only way out of the loop, so main() has to send this message before it joins the
        // thread. Codes not tested for here are dropped without output.
        if (m.code() == wlk::messagetypes::LAUNCHER_EXIT)
            return;
        if (m.code() == wlk::messagetypes::LAUNCHER_STATUS)
            std::printf("STATUS %s\n", m.text(0).value_or("").c_str());
        else if (m.code() == wlk::messagetypes::LAUNCHER_PROGRESS)
            std::printf("PROGRESS %lld%% %s\n", static_cast<long long>(m.integer(0).value_or(0)),
                m.text(1).value_or("").c_str());
        // Output to a pipe or file is normally held back in a buffer; flushing after each message
        // lets a reading script follow the progress.
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv)
{
    Options options = parse(argc, argv);
    // Has to come after parse(), so that the derived values rest on the command line's settings
    // and not just the environment's.
    options.settings.deriveValues();
    if (options.verbose)
        wlk::logging::addSink(std::make_shared<spdlog::sinks::stderr_sink_mt>());

    wlk::LauncherToGuiQueue queue;
    // The thread works on main's own queue, hence std::ref; the queue outlives it because of the
    // join below.
    std::thread printer(printMessages, std::ref(queue));
    int status = 0;
    // Everything that may throw while the printer runs stays inside this block: an exception
    // leaving main() with the thread unjoined would end the program through std::terminate.
    try {
        wlk::establishSettings(options.settings);
        wlk::patcher::Patcher patcher(queue, wlk::patcher::endpointsOf(options.settings), options.patcher);
        patcher.run(options.threads);
        patcher.release();
    } catch (...) {
        std::fflush(stdout);
        std::cerr << "wlk-patch: update failed: " << wlk::logging::describe(std::current_exception()) << "\n";
        status = 1;
    }
    // Reached after success and failure alike; without it the printer would not end and join()
    // would wait forever.
    queue.put(wlk::Message::bare(wlk::messagetypes::LAUNCHER_EXIT));
    printer.join();
    // Printed after the join, so no status or progress line can follow it.
    if (status == 0)
        std::printf("DONE\n");
    return status;
}
