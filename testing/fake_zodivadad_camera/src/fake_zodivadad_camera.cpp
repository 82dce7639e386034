/*
 * Runs a fake camera's CGI interface on a FakeHttpServer with two GET routes, admin and operator,
 * that share one set of state. Each handler splits the query into percent-decoded pairs, takes the
 * first "action" value, and answers with a settings map written as lines of the form var
 * name='value';. The system information map, the LPR settings map and an optional reply that
 * overrides every CGI answer are all guarded by m_settingsMutex. That mutex is shared by the route
 * handlers and the test-facing setters and getters. The server records the requests, and tests
 * read them back through cgiRequests and waitForCgiRequests.
 */
#include <fake_zodivadad_camera/fake_zodivadad_camera.h>

namespace vorn::testing {

namespace {

constexpr std::string_view kActionKey = "action";

// Returns the digit's value, or -1 for any non-hex character, which percentDecoded treats as not
// an escape.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "%XX" escapes only; a "+" is a plus sign, as the camera's CGI library reads it.
std::string percentDecoded(std::string_view text)
{
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two hex digits after the '%', so index i + 2 must exist. A stray '%', a
        // trailing "%4" or "%zz" is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            // Example: "%2F" gives 2 * 16 + 15 = 47, the '/' character.
            result.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            // Skips the two digits; the loop's ++i then moves past the escape.
            i += 2;
            continue;
        }
        result.push_back(text[i]);
    }
    return result;
}

// Only the first "action" item counts, and later duplicates are ignored. With none, the nullopt
// compares unequal to every action name, so the request falls through to unknownAction.
std::optional<std::string> actionOf(const std::vector<std::pair<std::string, std::string>>& items)
{
    for (const auto& [key, value] : items) {
        if (key == kActionKey)
            return value;
    }
    return std::nullopt;
}

FakeHttpServer::Reply unknownAction()
{
    return FakeHttpServer::Reply::withStatus(400, "var error='unknown action';\n");
}

} // namespace

// LPR support starts as "0". Tests flip it with setLprSupport, and it is then reported by
// get.system.information.
FakeZodivadadCamera::FakeZodivadadCamera(std::string host)
    : m_systemInformation{
          {"system_firmware", "2.4.1"},
          {"system_model", "ZV-IPC5000"},
          {kLprSupportKey, "0"},
      }
    , m_http(FakeHttpServer::Transport::plain, std::move(host))
{
    // The route lambdas capture this, which is why the destructor stops the server before the
    // members they read are destroyed.
    m_http.route("GET", kAdminCgiPath, FakeHttpServer::Handler([this](const FakeHttpServer::RecordedRequest& request) {
                     return answerAdmin(request);
                 }));
    m_http.route("GET", kOperatorCgiPath,
                 FakeHttpServer::Handler(
                     [this](const FakeHttpServer::RecordedRequest& request) { return answerOperator(request); }));
}

FakeZodivadadCamera::~FakeZodivadadCamera()
{
    m_http.stop();
}

std::string FakeZodivadadCamera::url() const
{
    return m_http.url("/");
}

// The user and password are pasted in as given. The host comes from the HTTP server and the port
// from httpPort().
std::string FakeZodivadadCamera::urlWithCredentials(std::string_view user, std::string_view password) const
{
    return "http://" + std::string(user) + ":" + std::string(password) + "@" + m_http.urlHost() + ":" +
           std::to_string(httpPort()) + "/";
}

void FakeZodivadadCamera::setSystemInformation(Settings settings)
{
    const std::lock_guard lock(m_settingsMutex);
    m_systemInformation = std::move(settings);
}

FakeZodivadadCamera::Settings FakeZodivadadCamera::systemInformation() const
{
    const std::lock_guard lock(m_settingsMutex);
    return m_systemInformation;
}

void FakeZodivadadCamera::setLprSupport(bool supported)
{
    const std::lock_guard lock(m_settingsMutex);
    // Stored as "1" or "0" in the system information map, so the change shows up in the next
    // get.system.information reply.
    m_systemInformation[kLprSupportKey] = std::string(supported ? "1" : "0");
}

void FakeZodivadadCamera::setLprSettings(Settings settings)
{
    const std::lock_guard lock(m_settingsMutex);
    m_lprSettings = std::move(settings);
}

FakeZodivadadCamera::Settings FakeZodivadadCamera::lprSettings() const
{
    const std::lock_guard lock(m_settingsMutex);
    return m_lprSettings;
}

// While a reply is set, both routes return it for every request. Passing nullopt restores the
// normal answers.
void FakeZodivadadCamera::setCgiReply(std::optional<FakeHttpServer::Reply> reply)
{
    const std::lock_guard lock(m_settingsMutex);
    m_cgiReply = std::move(reply);
}

void FakeZodivadadCamera::requireAuth(FakeHttpServer::AuthScheme scheme, std::string user, std::string password)
{
    m_http.requireAuth(scheme, std::move(user), std::move(password));
}

void FakeZodivadadCamera::refuseConnections()
{
    m_http.stopListening();
}

std::vector<FakeHttpServer::RecordedRequest> FakeZodivadadCamera::cgiRequests() const
{
    return m_http.requests();
}

bool FakeZodivadadCamera::waitForCgiRequests(std::size_t count) const
{
    return m_http.waitForRequests(count);
}

// Example: {system_model: ZV-IPC5000} gives "var system_model='ZV-IPC5000';\n". Values are not
// escaped, and an empty map gives an empty body.
std::string FakeZodivadadCamera::settingsReply(const Settings& settings)
{
    std::string body;
    for (const auto& [name, value] : settings)
        body += "var " + name + "='" + value + "';\n";
    return body;
}

// Example: "action=set.lpr.settings&x=%41&flag" gives (action, set.lpr.settings), (x, A), (flag,
// ""). Only the first '=' splits a pair, "&&" yields an empty pair, and a trailing '&' adds
// nothing.
std::vector<std::pair<std::string, std::string>> FakeZodivadadCamera::queryItems(std::string_view query)
{
    std::vector<std::pair<std::string, std::string>> items;
    std::size_t start = 0;
    while (start < query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos)
            end = query.size();
        const std::string_view item = query.substr(start, end - start);
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos)
            items.emplace_back(percentDecoded(item), std::string());
        else
            items.emplace_back(percentDecoded(item.substr(0, equals)), percentDecoded(item.substr(equals + 1)));
        start = end + 1;
    }
    return items;
}

FakeHttpServer::Reply FakeZodivadadCamera::answerAdmin(const FakeHttpServer::RecordedRequest& request)
{
    const std::lock_guard lock(m_settingsMutex);
    // The override answers even unknown actions, so tests can force errors on any call.
    if (m_cgiReply)
        return *m_cgiReply;
    if (actionOf(queryItems(request.query)) == "get.system.information")
        return FakeHttpServer::Reply::ok(settingsReply(m_systemInformation));
    return unknownAction();
}

FakeHttpServer::Reply FakeZodivadadCamera::answerOperator(const FakeHttpServer::RecordedRequest& request)
{
    const std::lock_guard lock(m_settingsMutex);
    if (m_cgiReply)
        return *m_cgiReply;
    const auto items = queryItems(request.query);
    const std::optional<std::string> action = actionOf(items);
    if (action == "get.lpr.settings")
        return FakeHttpServer::Reply::ok(settingsReply(m_lprSettings));
    // Merges every non-action item into the stored LPR settings. A repeated key ends with its last
    // value, and keys that are not sent keep their old values.
    if (action == "set.lpr.settings") {
        for (const auto& [key, value] : items) {
            if (key != kActionKey)
                m_lprSettings[key] = value;
        }
        return FakeHttpServer::Reply::ok("OK\n");
    }
    return unknownAction();
}

} // namespace vorn::testing
