// The file's container and JSON text, checked against the xz tool.
#include "savedlogins/lzmacodec.h"
#include "savedlogins/savedloginsdecoder.h"
#include "savedlogins/savedloginsencoder.h"
#include "storefixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace wlk::savedlogins {
namespace {

using test::runTool;

// Leaves version at the value SavedLogins gives it, so expected records never state it; the
// decoder test checks that field by itself.
SavedLogins record(int selected, std::vector<std::pair<std::string, std::optional<std::string>>> pairs)
{
    SavedLogins r;
    r.selected = selected;
    r.pairs = std::move(pairs);
    return r;
}

// The encoder writes null for a name even when the record holds its cookie: alice carries "c1"
// here and still comes out as null. Names keep the order of the pairs, because selected is an
// index into that order.
TEST(SavedLoginsEncoder, WritesAsciiJsonWithNullValuesInStoreOrder)
{
    struct Case {
        const char* name;
        SavedLogins logins;
        std::string json;
    };
    const Case cases[] = {
        {"empty", record(-1, {}), "[3, -1, {}]"},
        {"two names, cookies never written", record(0, {{"alice", "c1"}, {"bob", std::nullopt}}),
            R"([3, 0, {"alice": null, "bob": null}])"},
        {"store order, not sorted", record(1, {{"zed", {}}, {"amy", {}}}), R"([3, 1, {"zed": null, "amy": null}])"},
        {"outside ASCII as lower-case escapes", record(-1, {{"J\xC3\xBCrgen\xE2\x82\xAC", {}}}),
            R"([3, -1, {"J\u00fcrgen\u20ac": null}])"},
        {"beyond the BMP as a surrogate pair", record(-1, {{"x\xF0\x9F\x98\x80", {}}}),
            R"([3, -1, {"x\ud83d\ude00": null}])"},
        {"quotes, backslash, controls; DEL and slash as they are", record(-1, {{"a\"b\\c\nd\te\x01\x7f/", {}}}),
            R"([3, -1, {"a\"b\\c\nd\te\u0001)"
            "\x7f"
            R"(/": null}])"},
        {"a byte that is no UTF-8 becomes U+FFFD", record(-1, {{"a\xFFz", {}}}), R"([3, -1, {"a\ufffdz": null}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SavedLoginsEncoder().encode(c.logins), c.json);
    }
}

// An empty expected means that decode must refuse the text. The whole standard output is compared
// with printed, so its empty default also checks that a case without an upgrade stays silent.
struct DecodeCase {
    const char* name;
    std::string json;
    std::optional<SavedLogins> expected;
    std::string printed = "";
};

TEST(SavedLoginsDecoder, ReadsEveryFormAndRejectsOtherShapes)
{
    // ROT13 turns "nop-NOP-123" into "abc-ABC-123": letters move, digits and hyphens stay. Version
    // 2 values are dropped while those of versions 3 and 4 are kept. A bare list of names has no
    // selection, so it gets -1, and prints no upgrade line. Integers are judged by form and range:
    // 3.0 is refused although it equals 3, and 4294967296 is 2^32, too large for a 32-bit int.
    const DecodeCase cases[] = {
        {"current form", R"([3, 1, {"alice": null, "bob": null}])", record(1, {{"alice", {}}, {"bob", {}}})},
        {"white space around", " \n[3,0,{\"a\":null}]\t", record(0, {{"a", {}}})},
        {"string values are turned back by ROT13", R"([3, -1, {"alice": "nop-NOP-123", "bob": null}])",
            record(-1, {{"alice", "abc-ABC-123"}, {"bob", {}}})},
        {"selection not checked against the names", R"([3, 7, {"a": null}])", record(7, {{"a", {}}})},
        {"a later version reads like the current one", R"([4, 0, {"a": "o"}])", record(0, {{"a", "b"}})},
        {"escaped non-ASCII names", R"([3, 0, {"J\u00fcrgen\ud83d\ude00": null}])",
            record(0, {{"J\xC3\xBCrgen\xF0\x9F\x98\x80", {}}})},
        {"raw UTF-8 names", "[3, 0, {\"J\xC3\xBCrgen\": null}]", record(0, {{"J\xC3\xBCrgen", {}}})},
        {"a repeated member keeps its first place and last value", R"([3, 0, {"a": null, "b": null, "a": "o"}])",
            record(0, {{"a", "b"}, {"b", {}}})},
        {"names only, before version 3", R"(["alice", "bob", "alice"])", record(-1, {{"alice", {}}, {"bob", {}}})},
        {"empty list of names", "[]", record(-1, {})},
        {"version 2 with values", R"([2, 1, {"alice": "x", "bob": "y"}])", record(1, {{"alice", {}}, {"bob", {}}}),
            "Upgrading credentials store from 2 to 3\n"},
        {"version 1 with a list", R"([1, 0, ["alice", "bob"]])", record(0, {{"alice", {}}, {"bob", {}}}),
            "Upgrading credentials store from 1 to 3\n"},
        {"not JSON", "[3, 0, {", std::nullopt},
        {"trailing text", "[3, 0, {}] x", std::nullopt},
        {"bare object", R"({"a": null})", std::nullopt},
        {"number", "3", std::nullopt},
        {"string", R"("alice")", std::nullopt},
        {"null", "null", std::nullopt},
        {"true", "true", std::nullopt},
        {"array of two", R"([3, 0])", std::nullopt},
        {"array of four", R"([3, 0, {}, 1])", std::nullopt},
        {"version not an integer", R"([3.0, 0, {}])", std::nullopt},
        {"version a string", R"(["3", 0, {}])", std::nullopt},
        {"selection a boolean", R"([3, true, {}])", std::nullopt},
        {"selection beyond int", R"([3, 4294967296, {}])", std::nullopt},
        {"a number as value", R"([3, 0, {"a": 1}])", std::nullopt},
        {"an object as value", R"([3, 0, {"a": {}}])", std::nullopt},
        {"version 3 with a list", R"([3, 0, ["a"]])", std::nullopt},
        {"old list holding a number", R"([2, 0, ["a", 1]])", std::nullopt},
        {"text that is not UTF-8", "[3, 0, {\"a\xFF\": null}]", std::nullopt},
        {"a lone surrogate", R"([3, 0, {"\ud800": null}])", std::nullopt},
        {"byte-order mark", "\xEF\xBB\xBF[3, 0, {}]", std::nullopt},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStdout();
        const std::optional<SavedLogins> got = SavedLoginsDecoder().decode(c.json);
        // The capture ends before the ASSERT below, which can leave the function; otherwise
        // standard output would stay redirected for the tests that follow.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
        // This has to stop the test on a mismatch, since the lines below read the fields of
        // expected as soon as got has a value.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            // The record carries the current version whatever the text said: 1, 2, 4 or none at
            // all.
            EXPECT_EQ(got->version, 3);
            EXPECT_EQ(got->selected, c.expected->selected);
            EXPECT_EQ(got->pairs, c.expected->pairs);
        }
    }
}

// Thirteen is half of the alphabet, so a second turn completes the circle: X, at place 23, goes to
// 36, which wraps to 10, K, and K comes back to X. The two UTF-8 bytes of a non-ASCII letter must
// pass unchanged, or the name would no longer be valid text.
TEST(Rot13, RotatesLatinLettersOnlyAndIsItsOwnInverse)
{
    EXPECT_EQ(rot13("abc XYZ 09-\xC3\xBC"), "nop KLM 09-\xC3\xBC");
    EXPECT_EQ(rot13(rot13("Hello, World")), "Hello, World");
}

// Equality is byte for byte, not only after unpacking. The tool is held to one thread because its
// multi-threaded mode also writes sizes into the block headers, which would give different bytes
// for the same text.
TEST(CompressXz, MatchesTheXzToolAtPreset0eWithCrc64)
{
    const std::string json = R"([3, 0, {"alice": null, "bob": null}])";
    const std::string ours = compress_xz(json);
    EXPECT_EQ(ours, runTool("xz --format=xz --threads=1 -0e --check=crc64 -c", json));
    EXPECT_EQ(runTool("xz -d -c", ours), json);
    // The listing names the integrity check inside the stream, which unpacking alone would not
    // reveal. xz lists files and not standard input, hence the {} in this command.
    EXPECT_THAT(runTool("xz --robot -lvv {}", ours), ::testing::HasSubstr("CRC64"));
}

// The format is recognised anew at the start of each stream. With the legacy stream in the middle,
// the decoder must find its exact end before the last xz stream can begin. The SHA-256 check shows
// that reading is not tied to the CRC64 that compress_xz writes.
TEST(DecompressLzma, ReadsXzAndLegacyStreamsOneAfterAnother)
{
    const std::string xz1 = compress_xz("first ");
    const std::string lzma = runTool("xz --format=lzma -c", "legacy ");
    const std::string xz2 = runTool("xz --format=xz --check=sha256 -c", "last");
    EXPECT_EQ(decompress_lzma(xz1), "first ");
    EXPECT_EQ(decompress_lzma(lzma), "legacy ");
    EXPECT_EQ(decompress_lzma(xz1 + lzma + xz2), "first legacy last");
    // Empty text still packs into a real stream with header and footer, so it reads back as "".
    // Input of no bytes at all is an error instead, as the last test shows.
    EXPECT_EQ(decompress_lzma(compress_xz("")), "");
}

// Once one stream is complete, bytes that do not begin another are dropped without an error. A
// second stream that begins properly and is then cut is treated differently: it fails the whole
// input.
TEST(DecompressLzma, IgnoresTrailingBytesThatAreNoStream)
{
    const std::string xz = compress_xz("names");
    EXPECT_EQ(decompress_lzma(xz + "\xFF not a stream"), "names");
    // These bytes come close to the xz magic but have a space where its sixth byte, a zero,
    // belongs. The literal is split after \xFD because the 7 would otherwise be read as a further
    // hex digit of the escape.
    EXPECT_EQ(decompress_lzma(xz
                  + "\xFD"
                    "7zXZ garbage"),
        "names");
}

// In a legacy header the four bytes after the first hold the dictionary size, here all 0xff, one
// byte short of 4 GiB. The input must fail on the decoder's memory limit, and the exact message
// tells that apart from a failure on damaged data.
TEST(DecompressLzma, RefusesAHeaderThatAsksForAHugeDictionary)
{
    // Found by fuzzing: 64 bytes read as a legacy stream whose header asks
    // for a 4 GiB dictionary.
    const std::string header = "\x0b" + std::string(58, '\xff') + std::string("\0\0\0Z\0\0\0\xff\0\x12\0X\0\x12Z", 15);
    try {
        decompress_lzma(header + "\xff\xd9\x41\xd9\x41\xfd");
        // ADD_FAILURE records the failure without throwing, so the handler below is not entered
        // and the test goes on to the 64 MiB check.
        ADD_FAILURE() << "no error";
    } catch (const LzmaError& e) {
        EXPECT_STREQ(e.what(), "Memory usage limit exceeded");
    }
    // A dictionary of 64 MiB, as xz -9 uses, still reads.
    EXPECT_EQ(decompress_lzma(runTool("xz --format=lzma -9 -c", "names")), "names");
}

TEST(DecompressLzma, FailsOnACutStreamOrOnInputThatIsNoStream)
{
    const std::string cut = "Compressed data ended before the end-of-stream marker was reached";
    const std::string xz = compress_xz(R"([3, 0, {"alice": null}])");
    struct Case {
        const char* name;
        std::string input;
        // Without a message only the exception type is checked.
        std::optional<std::string> message;
    };
    // Ten bytes off the end reach into the twelve-byte footer: the text is all there, yet the
    // stream counts as unfinished. A cut second stream also withholds the text of the whole first
    // one. The last input gives its length as 20 because it holds a zero byte, at which a plain C
    // string would end.
    const Case cases[] = {
        {"empty", "", cut},
        {"cut inside the only stream", xz.substr(0, xz.size() - 10), cut},
        {"cut inside a second stream", xz + xz.substr(0, xz.size() / 2), cut},
        {"not a stream", "[3, 0, {}]", std::nullopt},
        {"xz magic, then garbage",
            std::string("\xFD"
                        "7zXZ\0garbage-garbage",
                20),
            std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            decompress_lzma(c.input);
            ADD_FAILURE() << "no error";
        } catch (const LzmaError& e) {
            if (c.message) {
                EXPECT_EQ(e.what(), *c.message);
            }
        }
    }
}

} // namespace
} // namespace wlk::savedlogins
