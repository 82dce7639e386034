#include <vorn/testing/camera_program.h>

#include <gtest/gtest.h>

namespace vorn::testing {
namespace {

TEST(CameraProgram, OnlyLoopbackAddressesAreTaken)
{
    struct Row
    {
        const char* address;
        bool taken;
    };
    const Row rows[] = {
        {"127.0.0.1", true}, {"127.255.0.7", true}, {"::1", true},        {"0.0.0.0", false},
        {"::", false},       {"10.0.0.1", false},   {"fe80::1", false},   {"localhost", false},
        {"", false},         {"[::1]", false},      {"128.0.0.1", false}, {"::ffff:8.8.8.8", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        const std::string error = loopbackAddressError(row.address);
        if (row.taken)
            EXPECT_EQ(error, "");
        else
            EXPECT_EQ(error, "--address needs a loopback address (127.0.0.1, another of 127.0.0.0/8, or ::1), not \"" +
                                 std::string(row.address) + "\"");
    }
}

// The printed command runs as it reads when pasted: every word the shell would split, glob or expand is quoted.
TEST(CameraProgram, ThePluginHostCommandPastesAsItReads)
{
    struct Row
    {
        const char* text;
        const char* word;
    };
    const Row rows[] = {
        {"VCA.Port=8214", "VCA.Port=8214"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
        {"http://[::1]:8080/", "'http://[::1]:8080/'"},
        {"two words", "'two words'"},
        {"it's", "'it'\\''s'"},
        {"$HOME", "'$HOME'"},
        {"a*", "'a*'"},
        {"", "''"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(shellWord(row.text), row.word);
    }
    EXPECT_EQ(pluginHostCommand("lib/libx.so", {"--url", "http://[::1]:80/", "--password", "pa ss"}),
              "build/release/platform/vms_server/vms_plugin_host build/release/lib/libx.so --url 'http://[::1]:80/' "
              "--password 'pa ss'");
}

} // namespace
} // namespace vorn::testing
