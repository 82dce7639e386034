/*
 * Checks parseCameraSettingsReply, which turns a camera's reply text of "name=value" pieces into
 * CameraSettings. A table of replies pins how pieces are split, trimmed and stored. One test pins
 * that only the given view is read. Two more pin kMaxCameraSettingsEntries: a reply past it is
 * read up to it, the optional cut flag reports this, and a 16 MiB reply costs at most 1 MiB of
 * allocations.
 */
#include <string>

#include <gtest/gtest.h>

#include <vorn/vms_server_plugins/analytics/zodivadad/camera_settings_parser.h>

#include <vorn/testing/allocation_count.h>

namespace vorn::vms_server_plugins::analytics::zodivadad {
namespace {

// One table case. The name goes to SCOPED_TRACE so a failing row is named, body is the reply text,
// and expected is the whole parse result.
struct ReplyRow
{
    const char* name;
    std::string body;
    CameraSettings expected;
};

TEST(CameraSettingsParser, Table)
{
    // Pieces split at ';' and at their first '='. So "var a='x;y';var b='1';" gives "var a='x",
    // stored as a = x, and "y'", which has no '=' and is skipped. The HTML rows show that any
    // piece with an '=' becomes an entry, as "<meta charset" = "utf-8>". The zero-byte bodies pass
    // their lengths, 25 and 11, to std::string, because the const char* constructor would stop at
    // the first zero byte. In "var a\0='1';" the zero byte ends the piece before its '=', so
    // nothing is stored.
    const ReplyRow rows[] = {
        {"one entry", "var system_lpr_support='1';", {{"system_lpr_support", "1"}}},
        {"several entries with line breaks",
         "var system_model='IPCam 5000';\r\nvar system_lpr_support='0';\n",
         {{"system_model", "IPCam 5000"}, {"system_lpr_support", "0"}}},
        {"blanks inside the quotes and around the entry", "  var  a = ' x y '  ;", {{"a", "x y"}}},
        {"no trailing separator", "var a='1'", {{"a", "1"}}},
        {"letters var inside a name stay",
         "var system_variant='2';var varnish='3';",
         {{"system_variant", "2"}, {"varnish", "3"}}},
        {"keyword needs a blank after it", "variable='4';", {{"variable", "4"}}},
        {"name that is only the word var", "var='5';", {{"var", "5"}}},
        {"quotes inside a value stay", "var a='it's';", {{"a", "it's"}}},
        {"unquoted value", "var a=7;", {{"a", "7"}}},
        {"empty value", "var a='';", {{"a", ""}}},
        {"equals sign inside the value", "var a='x=y';", {{"a", "x=y"}}},
        {"later value wins", "var a='1';var a='2';", {{"a", "2"}}},
        {"empty name is stored", "='v';", {{"", "v"}}},
        {"value cut at a separator inside quotes", "var a='x;y';var b='1';", {{"a", "x"}, {"b", "1"}}},
        {"pieces without assignment skipped", "hello;;world;var a='1';", {{"a", "1"}}},
        {"empty body", "", {}},
        {"HTML error page", "<html><body><h1>500 Internal Server Error</h1></body></html>", {}},
        {"HTML with stray assignments",
         "<meta charset=utf-8>;<p style=x>",
         {{"<meta charset", "utf-8>"}, {"<p style", "x>"}}},
        {"UTF-8 value",
         "var name='Kamera \xC3\xBC"
         "ber';",
         {{"name", QString::fromUtf8("Kamera \xC3\xBC"
                                     "ber")}}},
        {"zero byte ends a piece", std::string("var a='1'\0junk;var b='2';", 25), {{"a", "1"}, {"b", "2"}}},
        {"zero byte before the assignment", std::string("var a\0='1';", 11), {}},
    };
    // EXPECT rather than ASSERT, so one failing row does not hide the others.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The whole map is compared, so an extra entry fails a row as surely as a missing one.
        EXPECT_EQ(parseCameraSettingsReply(row.body), row.expected);
    }
}

TEST(CameraSettingsParser, NeverReadsPastTheRange)
{
    // The range ends inside a larger buffer: the bytes after it must not show up in the result.
    const std::string buffer = "var a='1';var b='2'";
    // Sixteen bytes end just after "var b=", so b is stored with an empty value and the "'2'" past
    // the view must not appear.
    EXPECT_EQ(parseCameraSettingsReply(std::string_view(buffer).substr(0, 16)),
              (CameraSettings{{"a", "1"}, {"b", ""}}));
    // Nine bytes are "var a='1'" with no ';': the view's end closes the entry as a separator
    // would.
    EXPECT_EQ(parseCameraSettingsReply(std::string_view(buffer.data(), 9)), (CameraSettings{{"a", "1"}}));
}

// A reply of "k<n>=;" entries, each of a name of its own.
std::string entries(std::size_t count)
{
    // For count 3 the body is "k0=;k1=;k2=;": the names differ, so no entry overwrites another and
    // the size equals count.
    std::string body;
    for (std::size_t i = 0; i < count; ++i)
        body += "k" + std::to_string(i) + "=;";
    return body;
}

TEST(CameraSettingsParser, ReadsAtMostTheBoundOfEntries)
{
    const struct
    {
        const char* name;
        std::string body;
        std::size_t settings;
        bool cut;
    } rows[] = {
        {"entries at the bound", entries(kMaxCameraSettingsEntries), kMaxCameraSettingsEntries, false},
        {"one entry past it", entries(kMaxCameraSettingsEntries + 1), kMaxCameraSettingsEntries, true},
        {"pieces without an assignment do not count", entries(kMaxCameraSettingsEntries) + ";;junk;",
         kMaxCameraSettingsEntries, false},
        {"an entry that repeats a name counts", entries(kMaxCameraSettingsEntries) + "k0=x;", kMaxCameraSettingsEntries,
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The flag starts as the opposite of the expected value, so a parser that never writes it
        // fails the check below.
        bool cut = !row.cut;
        EXPECT_EQ(parseCameraSettingsReply(row.body, &cut).size(), row.settings);
        EXPECT_EQ(cut, row.cut);
    }
}

// The largest reply the HTTP client takes (16 MiB) of the shortest entries, each of a name of its own: 1.7
// million settings without the bound. The parser reads the first entries up to the bound, at a cost far below
// the reply's own size.
TEST(CameraSettingsParser, TheLargestReplyOfTinyEntriesCostsOnlyTheBound)
{
    const std::size_t maxReply = 16 * 1024 * 1024;
    std::string body;
    body.reserve(maxReply);
    // i % 10'000'000 keeps the number at most seven digits, so an entry is at most 10 bytes and
    // this condition keeps the body within 16 MiB. About 1.7 million entries fit, far below 10
    // million, so no name repeats.
    for (std::size_t i = 0; body.size() + 10 <= maxReply; ++i)
        body += "k" + std::to_string(i % 10'000'000) + "=;";

    // The meter starts after the body is built, so only the parse's own allocations are counted.
    vorn::testing::AllocationCount meter;
    bool cut = false;
    const CameraSettings settings = parseCameraSettingsReply(body, &cut);
    meter.stop();

    EXPECT_EQ(settings.size(), kMaxCameraSettingsEntries);
    EXPECT_TRUE(cut);
    // 1 MiB is a sixteenth of the body, so the parse can neither copy the reply nor store the
    // entries past the bound.
    EXPECT_LE(meter.handedOutBytes(), 1024 * 1024U);
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
}

} // namespace
} // namespace vorn::vms_server_plugins::analytics::zodivadad
