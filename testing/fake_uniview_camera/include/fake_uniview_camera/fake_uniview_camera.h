// vorn::testing::FakeUniviewCamera: a Uniview camera's LAPI on 127.0.0.1 (or another loopback address) for
// tests and demos.
//
// It answers "/LAPI/V1.0/<path>" requests in the camera's JSON reply envelope
//
//     {"Response": {"ResponseURL": "/LAPI/V1.0/System/Time", "CreatedID": -1, "ResponseCode": 0,
//                   "SubResponseCode": 0, "ResponseString": "Succeed", "StatusCode": 0,
//                   "StatusString": "Succeed", "Data": {...}}}
//
// from its own code. "System/Time" answers the camera clock out of the box; any other method and path gets
// a canned reply: a payload, a device error code, or a raw HTTP reply for the misbehaviour of real cameras
// (text, silence, a cut body). Every request is recorded; the camera can ask for Basic or Digest
// credentials:
//
//     FakeUniviewCamera camera;
//     camera.setLapiData("GET", "Channels/0/Alarm/Capabilities", R"({"MotionDetection": 1})");
//     camera.setLapiReply("GET", "System/Time", FakeHttpServer::Reply::ok("not json"));
//     description.url = camera.url();                       // "http://127.0.0.1:<port>/"
//     ...
//     EXPECT_EQ(camera.requests().back().path, "/LAPI/V1.0/System/Time");
//
// The members may be called from any thread; replies are made on the HTTP server's thread. Destruction
// stops the server first: nothing of the camera runs after it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vorn/testing/fake_http_server.h>

namespace vorn::testing {

class FakeUniviewCamera
{
public:
    static constexpr char kLapiPrefix[] = "/LAPI/V1.0/";
    static constexpr char kSystemTimePath[] = "System/Time";

    /**
     * `host` is the loopback address the camera is at (see FakeHttpServer): its URL's host, and the address
     * its pushes come from (FakeEventService).
     */
    explicit FakeUniviewCamera(FakeHttpServer::Transport transport = FakeHttpServer::Transport::plain,
                               std::string host = FakeHttpServer::kDefaultHost);
    ~FakeUniviewCamera();

    FakeUniviewCamera(const FakeUniviewCamera&) = delete;
    FakeUniviewCamera& operator=(const FakeUniviewCamera&) = delete;

    /** "http://127.0.0.1:<port>/" ("https" with TLS; the camera's host in place of 127.0.0.1). */
    std::string url() const;
    /** The URL with user information: "http://user:password@127.0.0.1:<port>/". */
    std::string urlWithCredentials(std::string_view user, std::string_view password) const;
    std::uint16_t httpPort() const { return m_http.port(); }
    const std::string& host() const { return m_http.host(); }

    /** The camera's answer to method on "/LAPI/V1.0/<path>": the envelope with code 0 and this payload. */
    void setLapiData(const std::string& method, const std::string& path, std::string dataJson);
    /** The envelope with a device error code and text, and no payload. */
    void setLapiError(const std::string& method, const std::string& path, int code, std::string text);
    /** Any HTTP reply at all, for replies that are no envelope. */
    void setLapiReply(const std::string& method, const std::string& path, FakeHttpServer::Reply reply);
    /** Back to the camera's own answer (the clock for "System/Time", 404 for anything else). */
    void clearLapiReply(const std::string& method, const std::string& path);

    /**
     * From now on every request needs these credentials. One without them gets 401 with the challenge, its
     * body the envelope with code 401: the compatibility probe, which sends none, still finds the LAPI.
     */
    void requireAuth(FakeHttpServer::AuthScheme scheme, std::string user, std::string password);

    /** New connections are refused from now on. */
    void refuseConnections();

    /** Every request so far, in arrival order (unauthenticated tries included). */
    std::vector<FakeHttpServer::RecordedRequest> requests() const;
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = vorn::testing::kWaitDeadline) const;

    /** The HTTP side itself, for scripting beyond the members above. */
    FakeHttpServer& http() { return m_http; }

    /**
     * The envelope as the camera writes it, for the LAPI path (relative, as above); dataJson is the JSON text
     * of "Data", left out when empty.
     */
    static std::string envelope(std::string_view path, int code, std::string_view text, std::string_view dataJson);

private:
    FakeHttpServer::Reply answer(const FakeHttpServer::RecordedRequest& request);

    mutable std::mutex m_repliesMutex;                                              //< Guards m_replies.
    std::map<std::pair<std::string, std::string>, FakeHttpServer::Reply> m_replies; //< (method, LAPI path)

    // Last: destroyed first, so no handler runs while the members above go away.
    FakeHttpServer m_http;
};

} // namespace vorn::testing
