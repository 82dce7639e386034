/*
 * Runs getSystemInformation, getLprSettings and setCameraSettings against a FakeZodivadadCamera,
 * an HTTP server that records each CGI request and can require credentials, refuse connections,
 * stay silent or send a chosen reply. Reads are checked for the script path and action they send,
 * for each auth scheme, and for giving empty settings on every failure. Writes are checked for
 * their query encoding and their boolean result. A LogCapture collects the log lines, which must
 * name the failure, report the bound of entries once, and never contain the password, even when
 * the URL carries it too.
 */
#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include <fake_zodivadad_camera/fake_zodivadad_camera.h>
#include <vorn/utils/log/log_capture.h>
#include <vorn/vms_server_plugins/analytics/zodivadad/camera_settings.h>

#include "larkspur_test_support.h"

namespace vorn::vms_server_plugins::analytics::zodivadad {
namespace {

using larkspur_test::logged;
using vorn::network::http::PasswordCredentials;
using vorn::network::http::Timeouts;
using vorn::testing::FakeHttpServer;
using vorn::testing::FakeZodivadadCamera;
using vorn::utils::log::Level;
using vorn::utils::log::LogCapture;

// These calls serve no call of the server: their client's time-outs alone bound them.
const CameraCallDeadline kNoDeadline = std::nullopt;

// Short enough that the silent-camera rows end quickly, long enough for a loaded machine to answer.
Timeouts shortTimeouts()
{
    Timeouts timeouts;
    timeouts.sendTimeout = std::chrono::milliseconds(2000);
    timeouts.responseReadTimeout = std::chrono::milliseconds(300);
    timeouts.messageBodyReadTimeout = std::chrono::milliseconds(300);
    return timeouts;
}

TEST(CameraSettings, ReadsSystemInformationWithTheCameraCredentials)
{
    // With none the camera answers anyone; the other two schemes are required through requireAuth,
    // with the same user and password that the call passes.
    const FakeHttpServer::AuthScheme schemes[] = {FakeHttpServer::AuthScheme::none, FakeHttpServer::AuthScheme::basic,
                                                  FakeHttpServer::AuthScheme::digest};
    for (const auto scheme : schemes) {
        // The scheme's number names the iteration in a failure message.
        SCOPED_TRACE(static_cast<int>(scheme));
        FakeZodivadadCamera camera;
        camera.setSystemInformation({{"system_lpr_support", "1"}, {"system_model", "ZV 5000"}});
        if (scheme != FakeHttpServer::AuthScheme::none)
            camera.requireAuth(scheme, "admin", "s3cret");

        const CameraSettings settings =
            getSystemInformation(vorn::utils::Url(camera.url()), PasswordCredentials("admin", "s3cret"), kNoDeadline);

        EXPECT_EQ(settings, (CameraSettings{{"system_lpr_support", "1"}, {"system_model", "ZV 5000"}}));
        // The last recorded request is checked, since with a scheme required the camera may record
        // an unanswered attempt before it.
        const auto requests = camera.cgiRequests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().method, "GET");
        EXPECT_EQ(requests.back().path, "/cgi-bin/admin/admin.cgi");
        EXPECT_EQ(requests.back().query, "action=get.system.information");
        // The header is expected exactly when the camera requires credentials, so with none the
        // call sends no Authorization header.
        EXPECT_EQ(requests.back().header("Authorization").has_value(), scheme != FakeHttpServer::AuthScheme::none);
    }
}

TEST(CameraSettings, ReadsLicencePlateSettingsFromTheOperatorScript)
{
    FakeZodivadadCamera camera;
    camera.setLprSettings({{"lpr_enable", "1"}});
    EXPECT_EQ(getLprSettings(vorn::utils::Url(camera.url()), PasswordCredentials("a", "b"), kNoDeadline),
              (CameraSettings{{"lpr_enable", "1"}}));
    // Licence plate settings come from the operator script, while system information comes from
    // the admin one.
    EXPECT_EQ(camera.cgiRequests().back().path, "/cgi-bin/operator/operator.cgi");
    EXPECT_EQ(camera.cgiRequests().back().query, "action=get.lpr.settings");
}

TEST(CameraSettings, AReplyPastTheBoundOfEntriesIsReadUpToItWithOneLogLine)
{
    FakeZodivadadCamera camera;
    std::string body;
    // i runs up to the bound inclusive, so the body holds kMaxCameraSettingsEntries + 1 entries,
    // one past the bound.
    for (std::size_t i = 0; i <= kMaxCameraSettingsEntries; ++i)
        body += "var k" + std::to_string(i) + "='1';";
    camera.setCgiReply(FakeHttpServer::Reply::withStatus(200, body, "text/plain"));
    LogCapture capture(Level::debug);

    // The device URL is outside text: its fragment of 2 KiB is quoted, as in every other line of it.
    const std::string fragment(2048, 'f');
    const CameraSettings settings = getSystemInformation(vorn::utils::Url(camera.url() + "#" + fragment),
                                                         PasswordCredentials("admin", "s3cret"), kNoDeadline);

    EXPECT_EQ(settings.size(), kMaxCameraSettingsEntries);
    // One line per reply, not one per dropped entry; the text also fixes the bound at 4096.
    EXPECT_EQ(larkspur_test::loggedCount(capture, "more than 4096 entries; the rest is not read"), 1);
    EXPECT_TRUE(logged(capture, "get.system.information settings from http://127.0.0.1:"));
    for (const QString& line : capture.logger().texts().filter("more than 4096 entries")) {
        EXPECT_FALSE(line.contains(QString::fromStdString(fragment))) << "the URL is written raw";
        // The line gives the reply's size in bytes just before the message.
        EXPECT_TRUE(line.contains(" bytes in all): more than 4096 entries")) << line.toStdString();
    }
}

// One failure case: misbehave sets up the fault on a fresh camera before the call, and expectedLog
// is text that some log line must contain.
struct FailureRow
{
    const char* name;
    std::function<void(FakeZodivadadCamera&)> misbehave;
    QString expectedLog; //< Empty: nothing but the reply dump is logged.
};

TEST(CameraSettings, ReadFailuresGiveNoSettingsAndNeverLogThePassword)
{
    // The error page holds pieces that the parser alone would turn into entries, so its empty
    // result shows that a 500 status keeps the body from being parsed. The empty-body row is a 200
    // reply: its empty settings come from the empty text, and nothing may be logged as failed.
    const FailureRow rows[] = {
        {"error page with assignments in it",
         [](FakeZodivadadCamera& c) {
             c.setCgiReply(
                 FakeHttpServer::Reply::withStatus(500, "<html><meta charset=utf-8>;<p a=b>;</html>", "text/html"));
         },
         "HTTP code HTTP/1.1 500 Internal Server Error"},
        {"credentials refused for ever",
         [](FakeZodivadadCamera& c) { c.requireAuth(FakeHttpServer::AuthScheme::digest, "admin", "other"); },
         "HTTP code HTTP/1.1 401"},
        {"connection refused", [](FakeZodivadadCamera& c) { c.refuseConnections(); }, "HTTP code N/A sys code"},
        {"silent camera", [](FakeZodivadadCamera& c) { c.setCgiReply(FakeHttpServer::Reply::silent()); },
         "HTTP code N/A sys code"},
        {"cut body", [](FakeZodivadadCamera& c) { c.setCgiReply(FakeHttpServer::Reply::cutBody("var a='1';", 400)); },
         "Failed to fetch settings from"},
        {"empty body", [](FakeZodivadadCamera& c) { c.setCgiReply(FakeHttpServer::Reply::ok("")); }, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeZodivadadCamera camera;
        row.misbehave(camera);
        // The capture starts after the fault is set up, so only the read's own lines are checked.
        LogCapture capture(Level::verbose);

        const CameraSettings settings =
            getSystemInformation(vorn::utils::Url(camera.urlWithCredentials("admin", "secret")),
                                 PasswordCredentials("admin", "secret"), kNoDeadline, shortTimeouts());

        EXPECT_TRUE(settings.empty());
        if (!row.expectedLog.isEmpty()) {
            // On a miss, the whole captured log goes into the message to show what was logged
            // instead.
            EXPECT_TRUE(logged(capture, row.expectedLog)) << capture.logger().texts().join("\n").toStdString();
            // Every failure line must also name the script and the action of the request.
            EXPECT_TRUE(logged(capture, "/cgi-bin/admin/admin.cgi?action=get.system.information"));
        } else {
            EXPECT_FALSE(logged(capture, "Failed"));
        }
        // Checked on every row, whichever way the read failed.
        EXPECT_FALSE(logged(capture, "secret"));
    }
}

TEST(CameraSettings, WriteSendsTheActionFirstThenTheSettingsInKeyOrder)
{
    FakeZodivadadCamera camera;
    camera.requireAuth(FakeHttpServer::AuthScheme::basic, "admin", "secret");
    LogCapture capture(Level::verbose);

    // The keys are given out of order, and the values hold a blank, '&', '=', '%' and '+', each of
    // which has a meaning in a query.
    const CameraSettings settings{{"z_last", "2"}, {"m_plus", "+02:00 a+b"}, {"a_first", "x y&z=1%"}};
    EXPECT_TRUE(setCameraSettings(vorn::utils::Url(camera.url()), PasswordCredentials("admin", "secret"),
                                  kOperatorCgiPath, kSetLprSettingsAction, settings, kNoDeadline));

    const std::string query = camera.cgiRequests().back().query;
    const auto items = FakeZodivadadCamera::queryItems(query);
    // The action comes first, then the keys in ascending order, not in the order they were given.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"action", "set.lpr.settings"}, {"a_first", "x y&z=1%"}, {"m_plus", "+02:00 a+b"}, {"z_last", "2"}};
    // The pairs are compared after decoding, so equal values show that each one survived the
    // encoding.
    EXPECT_EQ(items, expected);
    // CGI scripts read a bare "+" as a blank.
    EXPECT_EQ(query.find('+'), std::string::npos) << query;
    // The camera stores the decoded values, so a value mangled on the way would show here too.
    EXPECT_EQ(camera.lprSettings(),
              (FakeZodivadadCamera::Settings{{"a_first", "x y&z=1%"}, {"m_plus", "+02:00 a+b"}, {"z_last", "2"}}));
    EXPECT_TRUE(logged(capture, "HTTP code HTTP/1.1 200 OK sys code 0 (success)"));
}

TEST(CameraSettings, WriteFailuresReportFalse)
{
    // Each row must make the write return false: a 500 reply, credentials that never match, and no
    // connection at all.
    const FailureRow rows[] = {
        {"camera refuses the write",
         [](FakeZodivadadCamera& c) { c.setCgiReply(FakeHttpServer::Reply::withStatus(500, "<html/>", "text/html")); },
         "HTTP code HTTP/1.1 500 Internal Server Error sys code 0 (failed)"},
        {"credentials refused for ever",
         [](FakeZodivadadCamera& c) { c.requireAuth(FakeHttpServer::AuthScheme::basic, "admin", "other"); },
         "(failed)"},
        {"connection refused", [](FakeZodivadadCamera& c) { c.refuseConnections(); }, "HTTP code N/A sys code"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeZodivadadCamera camera;
        row.misbehave(camera);
        LogCapture capture(Level::verbose);

        EXPECT_FALSE(setCameraSettings(vorn::utils::Url(camera.urlWithCredentials("admin", "secret")),
                                       PasswordCredentials("admin", "secret"), kOperatorCgiPath, kSetLprSettingsAction,
                                       {{"a", "1"}}, kNoDeadline, shortTimeouts()));
        EXPECT_TRUE(logged(capture, row.expectedLog)) << capture.logger().texts().join("\n").toStdString();
        // Every failure line carries "(failed)", whatever the cause.
        EXPECT_TRUE(logged(capture, "(failed)"));
        EXPECT_FALSE(logged(capture, "secret"));
    }
}

} // namespace
} // namespace vorn::vms_server_plugins::analytics::zodivadad
