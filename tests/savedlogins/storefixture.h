#pragma once

#include "fakecredentialstore.h"
#include "scratchdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace wlk::test {

// Runs a shell command with `input` on its standard input, or in a file named
// where the command says {}; gives its output.
std::string runTool(const std::string& command, const std::string& input);

// A fresh installation directory whose ".users" the store uses, and a store
// in its start-up state.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Installs an empty in-memory credential store; the store owns it.
    FakeCredentialStore& installFakeStore();
    // Starts without any credential store.
    void installNoStore();

    std::filesystem::path usersFile() const { return base / ".users"; }
    // Writes ".users" holding `json` as the launcher would pack it.
    void writeUsers(const std::string& json) const;
    // The JSON text inside ".users".
    std::string readUsers() const;
    std::string usersBytes() const;

    ScratchDir installation{"users"};
    std::filesystem::path base = installation.path();
};

} // namespace wlk::test
