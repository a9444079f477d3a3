#pragma once

#include "version.h"

#include <filesystem>
#include <memory>
#include <string>

namespace wlk {

// The values fixed when a program is built (cmake/Deployment.cmake): service
// endpoints, trusted roots, and whether it is the packaged program.
struct Deployment {
    const char* WebBaseURL;
    const char* WwwBaseURL;
    const char* ContentBaseURL;
    const char* DownloadBaseURL;
    const char* StatusPageURL;
    const char* CaBundle;
    bool Packaged;
};

// Everything the launcher takes from its surroundings, computed once at
// start-up and read-only afterwards. Tests establish their own values
// (loopback endpoints, a temporary installation, a test CA) before they build
// any component.
struct Settings {
    std::string Version = kVersion;
    std::filesystem::path ResourcesBaseDir; // RESOURCES_BASE, empty when unset
    std::filesystem::path PatcherBaseDir; // PATCHER_BASE, made absolute at start-up
    std::filesystem::path UsernameStore; // absolute path of ".users" in PatcherBaseDir
    std::string UserAgent; // "Gantrix/<Version> (<platform>)"

    std::string WebBaseURL;
    std::string WwwBaseURL;
    std::string ContentBaseURL;
    std::string DownloadBaseURL;
    std::string StatusPageURL;
    std::string CaBundle; // PEM file of trusted roots for every HTTPS client
    bool Packaged = false; // resources and default installation beside the executable

    std::string LoginPostLocation = "/api/login?format=json";
    std::string DefaultAppcast; // DownloadBaseURL + "/launcher/windows/appcast.xml"

    // Settings as the program computes them from the environment and the
    // deployment values it was built with; the first form takes the values
    // this build's libraries were configured with.
    static Settings fromEnvironment();
    static Settings fromEnvironment(const Deployment& built);

    // Makes PatcherBaseDir absolute against the current directory and fills
    // the values derived from the others (UsernameStore, UserAgent,
    // DefaultAppcast) as start-up does.
    void deriveValues();
};

// Makes `s` the process's settings and sets up the texts that depend on them.
// Called once by start-up, or by a test before it builds components.
void establishSettings(Settings s);
const Settings& settings();

// "win64"/"win32" on Windows, otherwise the system's platform name; worked
// out anew at each call.
std::string getPlatform();

} // namespace wlk
