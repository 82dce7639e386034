// vorn::testing::FakeZodivadadCamera: a Zodivadad camera on 127.0.0.1 (or another loopback address, ::1
// included) for tests and demos.
//
// It serves the camera's HTTP CGI scripts from its own code: reading the system information and the
// licence-plate settings ("var name='value';" replies) and writing the licence-plate settings. Every
// request is recorded; the camera can ask for Basic or Digest credentials and misbehave as real
// cameras do (an error page, an empty or cut body, silence, refused connections):
//
//     FakeZodivadadCamera camera;
//     camera.setLprSupport(true);
//     camera.requireAuth(FakeHttpServer::AuthScheme::digest, "admin", "secret");
//     description.url = camera.url();                          // "http://127.0.0.1:<port>/"
//     ...
//     EXPECT_EQ(camera.cgiRequests().back().query, "action=get.system.information");
//     camera.setCgiReply(FakeHttpServer::Reply::withStatus(500, "<html>...</html>", "text/html"));
//
// The members may be called from any thread; the replies are made on the HTTP server's thread.
// Destruction stops the server first: nothing of the camera runs after it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vorn/testing/fake_http_server.h>

namespace vorn::testing {

class FakeZodivadadCamera
{
public:
    using Settings = std::map<std::string, std::string>;

    static constexpr char kAdminCgiPath[] = "/cgi-bin/admin/admin.cgi";
    static constexpr char kOperatorCgiPath[] = "/cgi-bin/operator/operator.cgi";
    static constexpr char kLprSupportKey[] = "system_lpr_support";

    /** Starts serving at once on `host` (see FakeHttpServer); a camera without licence-plate support. */
    explicit FakeZodivadadCamera(std::string host = FakeHttpServer::kDefaultHost);
    ~FakeZodivadadCamera();

    FakeZodivadadCamera(const FakeZodivadadCamera&) = delete;
    FakeZodivadadCamera& operator=(const FakeZodivadadCamera&) = delete;

    /** "http://127.0.0.1:<port>/" ("[::1]" and the like in place of 127.0.0.1 on another host) */
    std::string url() const;
    /** The URL with the user information in it: "http://user:password@127.0.0.1:<port>/". */
    std::string urlWithCredentials(std::string_view user, std::string_view password) const;
    const std::string& host() const { return m_http.host(); }
    std::uint16_t httpPort() const { return m_http.port(); }

    /** What "get.system.information" answers. */
    void setSystemInformation(Settings settings);
    Settings systemInformation() const;
    /** Sets "system_lpr_support" to "1" or "0". */
    void setLprSupport(bool supported);

    /** What "get.lpr.settings" answers; "set.lpr.settings" writes into it. */
    void setLprSettings(Settings settings);
    Settings lprSettings() const;

    /** Answers every CGI request with this reply instead of the settings; none restores them. */
    void setCgiReply(std::optional<FakeHttpServer::Reply> reply);

    /** From now on every request needs these credentials. */
    void requireAuth(FakeHttpServer::AuthScheme scheme, std::string user, std::string password);

    /** New connections are refused from now on. */
    void refuseConnections();

    /** Every HTTP request so far, in arrival order (unauthenticated tries included). */
    std::vector<FakeHttpServer::RecordedRequest> cgiRequests() const;
    bool waitForCgiRequests(std::size_t count) const;

    /** The HTTP side itself, for scripting beyond the members above. */
    FakeHttpServer& http() { return m_http; }

    /** The reply body of a settings read, as the camera writes it. */
    static std::string settingsReply(const Settings& settings);

    /** The query items of a request, percent-decoded, in order. */
    static std::vector<std::pair<std::string, std::string>> queryItems(std::string_view query);

private:
    FakeHttpServer::Reply answerAdmin(const FakeHttpServer::RecordedRequest& request);
    FakeHttpServer::Reply answerOperator(const FakeHttpServer::RecordedRequest& request);

    mutable std::mutex m_settingsMutex; //< Guards the settings maps and m_cgiReply.
    Settings m_systemInformation;
    Settings m_lprSettings;
    std::optional<FakeHttpServer::Reply> m_cgiReply;

    // Last: destroyed first, so no handler runs while the members above go away.
    FakeHttpServer m_http;
};

} // namespace vorn::testing
