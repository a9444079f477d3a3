#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <string>

// Log records look like
//   2024-03-05T14:07:09+0100,7 root INFO Starting v1.5.10
// with the level names INFO, WARNING, ERROR and CRITICAL. Every logger writes
// through one shared sink, so records from any thread land as whole lines.
namespace wlk::logging {

// The logger of that name ("root", "WLKLauncher", "Patcher",
// "ManagedFile.<path>"), created on first use. Threshold INFO.
std::shared_ptr<spdlog::logger> get(const std::string& name);

// Sends every record from now on to this sink as well, in the record format.
void addSink(std::shared_ptr<spdlog::sinks::sink> sink);
void removeSink(const std::shared_ptr<spdlog::sinks::sink>& sink);

// Opens `path` for appending and makes it the destination of all records.
// Throws spdlog::spdlog_ex when the file cannot be opened.
void openLogFile(const std::filesystem::path& path);

// Pushes every record written so far to its destination.
void flush();

// Writes `message` at ERROR, followed on the next lines by the details of the
// failure (its type and text).
void exception(spdlog::logger& log, const std::string& message, std::exception_ptr error = std::current_exception());

// The name of the crash report written beside the run's log file.
inline constexpr const char* kCrashFileName = "crash.txt";

// A crash: writes `message` and the failure's details as exception() does,
// and the same record to crash.txt in the log file's folder (the first crash
// of a run replaces the file of an earlier run, later ones are appended).
// Without a log file, the record goes only where the others go.
void crash(spdlog::logger& log, const std::string& message, std::exception_ptr error = std::current_exception());

// Type and text of a failure, as written after a failure record.
std::string describe(std::exception_ptr error);

} // namespace wlk::logging
