// Stands in for the game client. It records how it was started (arguments,
// working directory, the WLK_ variables, standard streams, session) as
// run-<n>.json in $WLK_FAKEGAME_DIR and then ends as line <n> of the file
// "control" there says (the last line serves later runs):
//   exit 19            exits with status 19
//   signal 9           ends by signal 9
//   sleep 300 exit 0   runs 300 ms first
// The record also lists the descriptors the game inherited and the names of
// every variable of its environment.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

bool isNullDevice(int fd)
{
    struct stat device { };
    struct stat null { };
    return fstat(fd, &device) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(device.st_mode)
        && device.st_rdev == null.st_rdev;
}

// The open descriptors, without the one that reads the list.
std::vector<int> openDescriptors()
{
    std::vector<int> fds;
    DIR* list = opendir("/proc/self/fd");
    if (!list)
        return fds;
    while (const dirent* entry = readdir(list)) {
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != dirfd(list))
            fds.push_back(std::atoi(entry->d_name));
    }
    closedir(list);
    std::sort(fds.begin(), fds.end());
    return fds;
}

int runNumber(const fs::path& dir)
{
    int n = 1;
    while (fs::exists(dir / ("run-" + std::to_string(n) + ".json")))
        ++n;
    return n;
}

std::string controlLine(const fs::path& dir, int run)
{
    std::ifstream in(dir / "control");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    if (lines.empty())
        return "exit 0";
    return lines[std::min<std::size_t>(static_cast<std::size_t>(run), lines.size()) - 1];
}

nlohmann::json record(int argc, char** argv)
{
    nlohmann::json r;
    r["argv0"] = argv[0];
    r["args"] = std::vector<std::string>(argv + 1, argv + argc);
    r["cwd"] = fs::current_path().string();
    r["env"] = nlohmann::json::object();
    r["envNames"] = nlohmann::json::array();
    r["fds"] = openDescriptors();
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        r["envNames"].push_back(entry.substr(0, entry.find('=')));
        if (entry.rfind("WLK_", 0) == 0 && entry.find('=') != std::string::npos)
            r["env"][entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
    }
    r["stdin"] = std::string(std::istreambuf_iterator<char>(std::cin), {});
    r["stdinIsNull"] = isNullDevice(STDIN_FILENO);
    r["stdoutIsNull"] = isNullDevice(STDOUT_FILENO);
    r["stderrIsNull"] = isNullDevice(STDERR_FILENO);
    r["stdoutIsTerminal"] = isatty(STDOUT_FILENO) == 1;
    r["stderrIsTerminal"] = isatty(STDERR_FILENO) == 1;
    r["ownSession"] = getsid(0) == getpid();
    r["pid"] = getpid();
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    const char* dirValue = std::getenv("WLK_FAKEGAME_DIR");
    if (!dirValue)
        return 0;
    const fs::path dir = dirValue;
    const int run = runNumber(dir);
    std::istringstream control(controlLine(dir, run));
    std::string word;
    int value = 0;
    int exitStatus = 0;
    int signalNumber = 0;
    while (control >> word >> value) {
        if (word == "sleep")
            std::this_thread::sleep_for(std::chrono::milliseconds(value));
        else if (word == "exit")
            exitStatus = value;
        else if (word == "signal")
            signalNumber = value;
    }

    const std::string name = "run-" + std::to_string(run) + ".json";
    const std::string made = record(argc, argv).dump(); // before the file adds a descriptor
    std::ofstream(dir / (name + ".part")) << made;
    fs::rename(dir / (name + ".part"), dir / name); // whole records only
    std::cout << "fake game output" << std::endl;
    std::cerr << "fake game errors" << std::endl;

    if (signalNumber != 0) {
        std::signal(signalNumber, SIG_DFL);
        std::raise(signalNumber);
    }
    return exitStatus;
}
