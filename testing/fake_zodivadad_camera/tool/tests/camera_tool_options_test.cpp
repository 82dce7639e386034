/*
 * Table-driven test of CameraToolOptions::parse: each row gives the arguments, the exact error
 * text expected back, and a check that runs on the parsed options only when the row expects
 * acceptance. The rows cover the defaults, both "--flag value" and "--flag=value" spellings, the
 * inclusive ends of each numeric range, the loopback-only address rule, and refusals for missing
 * values, switches given values, a password without a login and unknown flags.
 */
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera_tool_options.h"

namespace vorn::testing::zodivadad {
namespace {

struct Row
{
    const char* name;
    std::vector<std::string> args;
    std::string error; //< Empty: accepted.
    // A check that does nothing by default, so rows that only test acceptance or refusal can leave
    // it out.
    std::function<void(const CameraToolOptions&)> check = [](const CameraToolOptions&) {};
};

TEST(CameraToolOptions, ParsesFlagsAndRefusesWhatIsWrong)
{
    const Row rows[] = {
        {"defaults",
         {},
         "",
         [](const CameraToolOptions& o) {
             EXPECT_FALSE(o.lpr);
             EXPECT_EQ(o.alarms, 5);
             EXPECT_EQ(o.plates, 3);
             EXPECT_EQ(o.intervalMs, 300);
             // Stays unset when --run-for is not given, rather than taking a default number of
             // seconds.
             EXPECT_EQ(o.runForSeconds, std::nullopt);
             EXPECT_TRUE(o.portsFile.empty());
             EXPECT_EQ(o.address, "127.0.0.1");
         }},
        {"every flag, both spellings",
         {"--lpr", "--login", "admin", "--password=s3cret", "--alarms=2", "--plates", "4", "--interval-ms", "0",
          "--wait-for-client", "2.5", "--run-for=6", "--ports-file", "/tmp/p", "--address", "::1"},
         "",
         [](const CameraToolOptions& o) {
             EXPECT_TRUE(o.lpr);
             EXPECT_EQ(o.login, "admin");
             EXPECT_EQ(o.password, "s3cret");
             EXPECT_EQ(o.alarms, 2);
             EXPECT_EQ(o.plates, 4);
             EXPECT_EQ(o.intervalMs, 0);
             // 2.5 is exact in binary floating point, so EXPECT_EQ can compare it directly.
             EXPECT_EQ(o.waitForClientSeconds, 2.5);
             EXPECT_EQ(o.runForSeconds, 6.0);
             EXPECT_EQ(o.portsFile, "/tmp/p");
             EXPECT_EQ(o.address, "::1");
         }},
        {"another loopback address",
         {"--address=127.0.0.9"},
         "",
         [](const CameraToolOptions& o) { EXPECT_EQ(o.address, "127.0.0.9"); }},
        {"an address off this machine",
         {"--address", "192.168.1.10"},
         "--address needs a loopback address (127.0.0.1, another of 127.0.0.0/8, or ::1), not \"192.168.1.10\""},
        {"help", {"--help"}, "", [](const CameraToolOptions& o) { EXPECT_TRUE(o.help); }},
        {"count at the limit", {"--alarms", "10000"}, ""},
        {"count past the limit", {"--alarms", "10001"}, "--alarms needs a count from 0 to 10000"},
        {"negative count", {"--plates=-1"}, "--plates needs a count from 0 to 10000"},
        {"count with trailing text", {"--plates", "3x"}, "--plates needs a count from 0 to 10000"},
        {"interval past the limit", {"--interval-ms", "60001"}, "--interval-ms needs milliseconds from 0 to 60000"},
        {"seconds not a number", {"--run-for", "soon"}, "--run-for needs seconds from 0 to 86400"},
        {"seconds not finite", {"--run-for", "inf"}, "--run-for needs seconds from 0 to 86400"},
        {"negative seconds", {"--wait-for-client", "-1"}, "--wait-for-client needs seconds from 0 to 86400"},
        {"value missing at the end", {"--login"}, "--login needs a value"},
        {"empty ports file", {"--ports-file="}, "--ports-file needs a file name"},
        {"switch with a value", {"--lpr=1"}, "--lpr takes no value"},
        {"password without login", {"--password", "x"}, "--password needs --login"},
        {"unknown flag", {"--vca-port", "8214"}, "unknown argument --vca-port"},
    };
    for (const Row& row : rows) {
        // Adds the row's name to any failure reported in this iteration, since every row shares
        // one test.
        SCOPED_TRACE(row.name);
        CameraToolOptions options;
        // The whole message is compared, so any change to the wording of an error must be matched
        // here.
        EXPECT_EQ(CameraToolOptions::parse(row.args, &options), row.error);
        // The options from a refused parse are never checked.
        if (row.error.empty())
            row.check(options);
    }
}

} // namespace
} // namespace vorn::testing::zodivadad
