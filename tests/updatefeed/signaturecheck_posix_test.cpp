// Signatures as the operator makes them with the openssl command line, and
// keys the check refuses.
#include "updatefeed/signaturecheck.h"

#include "signingkey.h"
#include "support/scratchdir.h"
#include "support/shellcommand.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace wlk::test {
namespace {

namespace fs = std::filesystem;
using updatefeed::KeyError;
using updatefeed::SignatureCheck;

void writeFile(const fs::path& file, const std::string& content)
{
    // The temporary stream is flushed and closed at the end of this statement, so the next command
    // or check reads the complete file. An existing file is overwritten.
    std::ofstream(file, std::ios::binary) << content;
}

TEST(SignatureCheckTest, AcceptsWhatTheOpensslCommandSigns)
{
    ScratchDir scratch("signature");
    const fs::path key = scratch / "dsa_priv.pem";
    const fs::path installer = scratch / "installer.exe";
    writeFile(key, releaseKey().privatePem());
    writeFile(installer, "MZ" + std::string(100000, '\x90'));
    // -w0 keeps the base64 on a single line without a final newline, the form SigningKey::sign
    // also returns.
    const CommandOutcome signed_
        = runCommand("openssl dgst -sha256 -sign " + shellPath(key) + " " + shellPath(installer) + " | base64 -w0");
    ASSERT_EQ(signed_.status, 0) << signed_.output;

    const SignatureCheck check(releaseKey().publicPem());
    EXPECT_TRUE(check.verifies(installer, signed_.output));
    EXPECT_FALSE(SignatureCheck(otherKey().publicPem()).verifies(installer, signed_.output));
    // Same length as before with other filler bytes, so only the content can make the old
    // signature fail.
    writeFile(installer, "MZ" + std::string(100000, '\x91'));
    EXPECT_FALSE(check.verifies(installer, signed_.output));
    // A file that cannot be read counts as not verified; no exception is expected.
    EXPECT_FALSE(check.verifies(scratch / "missing.exe", signed_.output));
}

TEST(SignatureCheckTest, RefusesKeysThatAreNoDsaPublicKey)
{
    ScratchDir scratch("signature");
    const fs::path rsa = scratch / "rsa.pem";
    // A well-formed PEM public key whose only flaw is its algorithm.
    const CommandOutcome made = runCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 2>/dev/null"
                                           " | openssl pkey -pubout");
    ASSERT_EQ(made.status, 0) << made.output;
    EXPECT_THROW(SignatureCheck{made.output}, KeyError);
    EXPECT_THROW(SignatureCheck{""}, KeyError);
    // Cut after 200 characters, the PEM text has lost its END line.
    EXPECT_THROW(SignatureCheck{releaseKey().privatePem().substr(0, 200)}, KeyError);
}

} // namespace
} // namespace wlk::test
