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

#include "fakegame_facts.h"

namespace fs = std::filesystem;

namespace {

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
    r["fds"] = fakegame::openDescriptors();
    for (const std::string& entry : fakegame::environment()) {
        r["envNames"].push_back(entry.substr(0, entry.find('=')));
        if (entry.rfind("WLK_", 0) == 0 && entry.find('=') != std::string::npos)
            r["env"][entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
    }
    r["stdin"] = std::string(std::istreambuf_iterator<char>(std::cin), {});
    for (int fd : {0, 1, 2}) {
        const char* stream[] = {"stdin", "stdout", "stderr"};
        r[std::string(stream[fd]) + "IsNull"] = fakegame::isNullDevice(fd);
        if (fd > 0)
            r[std::string(stream[fd]) + "IsTerminal"] = fakegame::isTerminal(fd);
    }
    r["ownSession"] = fakegame::ownSession();
    r["pid"] = fakegame::processId();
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
