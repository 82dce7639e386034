/*
 * Serves the fake camera's three paths. The constructor routes each path to answer(). answer()
 * runs the path's request action, then takes a setReply() override if there is one, else the
 * path's own reply builder, and finally stamps the path's delay on the result. Setters write
 * shared state under m_mutex and the builders read it under the same mutex, so a test may change
 * the camera while the server thread is answering. Each step takes and releases the lock on its
 * own, and no request action runs while it is held.
 */
#include <fake_axis_camera/fake_axis_camera.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <utility>

namespace vorn::testing {

namespace {

constexpr std::string_view kGetEventInstancesAction =
    "action=\"http://www.axis.com/vapix/ws/event1/GetEventInstances\"";

// The value of one query item, as sent (the camera's CGI reads plain digits here).
std::optional<std::string> queryValue(const std::string& query, std::string_view key)
{
    // Walks the '&'-separated items; "<=" lets the last item and an empty query be looked at. For
    // "a=1&timestampFrom=17000" the first item "a=1" ends at 3, start becomes 4, and the second
    // item yields "17000". Since '=' must follow the key directly, "timestampFromX=5" does not
    // match. The value is returned undecoded.
    std::size_t start = 0;
    while (start <= query.size()) {
        // With no further '&', find gives npos and min clamps it to the end; start then passes
        // size() and the loop ends.
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string_view item = std::string_view(query).substr(start, end - start);
        if (item.starts_with(key) && item.size() > key.size() && item[key.size()] == '=')
            return std::string(item.substr(key.size() + 1));
        start = end + 1;
    }
    return std::nullopt;
}

// A SOAP 1.2 Sender fault with status 500; the reason is spliced in as it is, so callers pass
// fixed text.
FakeHttpServer::Reply soapFault(const std::string& reason)
{
    return FakeHttpServer::Reply::withStatus(
        500,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\">"
        "<SOAP-ENV:Body><SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value>"
        "</SOAP-ENV:Code><SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\">" +
            reason + "</SOAP-ENV:Text></SOAP-ENV:Reason></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>\n",
        "application/soap+xml; charset=utf-8");
}

} // namespace

FakeAxisCamera::FakeAxisCamera(std::string host)
    : m_http(FakeHttpServer::Transport::plain, std::move(host))
{
    // One route per path: the event service takes POST, the other two GET. The handler captures
    // `this` and its own std::string copy of the path.
    for (const char* path : {kImageSizePath, kEventServicePath, kPlateSearchPath}) {
        // Compared as a string_view, since comparing the two const char* would compare addresses.
        const std::string method = path == std::string_view(kEventServicePath) ? "POST" : "GET";
        m_http.route(
            method, path,
            FakeHttpServer::Handler([this, path = std::string(path)](const FakeHttpServer::RecordedRequest& request) {
                return answer(path, request);
            }));
    }
}

FakeAxisCamera::~FakeAxisCamera()
{
    // Stops the server before any member is destroyed, so no handler can reach a half-destroyed
    // camera.
    m_http.stop();
}

std::string FakeAxisCamera::url() const
{
    return m_http.url("/");
}

void FakeAxisCamera::setImageSize(int width, int height)
{
    const std::lock_guard lock(m_mutex);
    m_width = width;
    m_height = height;
}

void FakeAxisCamera::setImageSizeBody(std::optional<std::string> body)
{
    const std::lock_guard lock(m_mutex);
    m_imageSizeBody = std::move(body);
}

void FakeAxisCamera::setTopicSet(std::string topicSetXml)
{
    const std::lock_guard lock(m_mutex);
    m_topicSet = std::move(topicSetXml);
}

void FakeAxisCamera::setCatalogueBody(std::optional<std::string> body)
{
    const std::lock_guard lock(m_mutex);
    m_catalogueBody = std::move(body);
}

void FakeAxisCamera::addPlateRecord(PlateRecord record)
{
    const std::lock_guard lock(m_mutex);
    m_plateRecords.push_back(std::move(record));
}

void FakeAxisCamera::setReply(const std::string& path, std::optional<FakeHttpServer::Reply> reply)
{
    const std::lock_guard lock(m_mutex);
    // An empty optional drops the override, and the camera's own reply returns.
    if (reply)
        m_replies[path] = std::move(*reply);
    else
        m_replies.erase(path);
}

void FakeAxisCamera::setReplyDelay(const std::string& path, std::chrono::milliseconds delay)
{
    const std::lock_guard lock(m_mutex);
    // Zero and negative delays both remove the entry, so the reply goes out at once.
    if (delay > std::chrono::milliseconds::zero())
        m_replyDelays[path] = delay;
    else
        m_replyDelays.erase(path);
}

void FakeAxisCamera::setRequestAction(const std::string& path, std::function<void()> action)
{
    const std::lock_guard lock(m_mutex);
    // An empty function removes the action.
    if (action)
        m_requestActions[path] = std::move(action);
    else
        m_requestActions.erase(path);
}

void FakeAxisCamera::requireAuth(FakeHttpServer::AuthScheme scheme, std::string user, std::string password)
{
    m_http.requireAuth(scheme, std::move(user), std::move(password));
}

std::vector<FakeHttpServer::RecordedRequest> FakeAxisCamera::requests() const
{
    return m_http.requests();
}

std::vector<FakeHttpServer::RecordedRequest> FakeAxisCamera::requestsTo(std::string_view path) const
{
    std::vector<FakeHttpServer::RecordedRequest> result;
    // requests() returns a vector by value; the loop walks that temporary, so moving its elements
    // out takes nothing from the server's record.
    for (auto& request : m_http.requests()) {
        if (request.path == path)
            result.push_back(std::move(request));
    }
    return result;
}

std::string FakeAxisCamera::catalogueReply(const std::string& topicSetXml)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:wstop=\"http://docs.oasis-open.org/wsn/t-1\" "
           "xmlns:aev=\"http://www.axis.com/vapix/ws/event1\" "
           "xmlns:tns1=\"http://www.onvif.org/ver10/topics\" "
           "xmlns:tnsaxis=\"http://www.axis.com/2009/event/topics\">\n"
           "<SOAP-ENV:Body>\n"
           "<aev:GetEventInstancesResponse>\n"
           "<wstop:TopicSet>\n" +
           topicSetXml +
           "</wstop:TopicSet>\n"
           "</aev:GetEventInstancesResponse>\n"
           "</SOAP-ENV:Body>\n"
           "</SOAP-ENV:Envelope>\n";
}

std::string FakeAxisCamera::dataFilePath(const std::string& name)
{
    // The name is appended after a '/' without any check.
    return std::string(FAKE_AXIS_CAMERA_DATA_DIR) + "/" + name;
}

std::string FakeAxisCamera::readDataFile(const std::string& name)
{
    std::ifstream file(dataFilePath(name), std::ios::binary);
    // A file that cannot be opened yields an empty string, because the iterator is at its end at
    // once.
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

FakeHttpServer::Reply FakeAxisCamera::answer(const std::string& path, const FakeHttpServer::RecordedRequest& request)
{
    // Copied under the lock and run after it is released, so the action may call the camera's
    // setters or read its requests.
    std::function<void()> action;
    {
        const std::lock_guard lock(m_mutex);
        if (const auto it = m_requestActions.find(path); it != m_requestActions.end())
            action = it->second;
    }
    if (action)
        action(); // outside the lock: it may call the camera
    // The delay is applied after the reply is chosen, so it also covers setReply() overrides;
    // without a delay entry, the reply keeps whatever delay it already carries.
    FakeHttpServer::Reply reply = answerAtOnce(path, request);
    const std::lock_guard lock(m_mutex);
    if (const auto it = m_replyDelays.find(path); it != m_replyDelays.end())
        reply.delay = it->second;
    return reply;
}

FakeHttpServer::Reply FakeAxisCamera::answerAtOnce(const std::string& path,
                                                   const FakeHttpServer::RecordedRequest& request)
{
    {
        const std::lock_guard lock(m_mutex);
        // Returns a copy of the stored reply, so the same reply answers every request until it is
        // removed.
        if (const auto it = m_replies.find(path); it != m_replies.end())
            return it->second;
    }
    if (path == kImageSizePath)
        return answerImageSize();
    if (path == kEventServicePath)
        return answerEventService(request);
    // Only three paths are routed, so whatever is left is the plate search.
    return answerPlateSearch(request);
}

FakeHttpServer::Reply FakeAxisCamera::answerImageSize() const
{
    const std::lock_guard lock(m_mutex);
    if (m_imageSizeBody)
        return FakeHttpServer::Reply::ok(*m_imageSizeBody);
    // With the defaults the body is "image width = 1920\r\nimage height = 1080\r\n".
    return FakeHttpServer::Reply::ok("image width = " + std::to_string(m_width) +
                                     "\r\nimage height = " + std::to_string(m_height) + "\r\n");
}

FakeHttpServer::Reply FakeAxisCamera::answerEventService(const FakeHttpServer::RecordedRequest& request) const
{
    // The camera dispatches on the SOAP action and the body's operation; anything else is a fault.
    if (request.header("Content-Type").value_or("").find(kGetEventInstancesAction) == std::string::npos)
        return soapFault("Unknown SOAP action");
    // The body must contain this exact element text; a prefixed or spaced form gets the "Unknown
    // operation" fault.
    if (request.body.find("<GetEventInstances xmlns=\"http://www.axis.com/vapix/ws/event1\"/>") == std::string::npos)
        return soapFault("Unknown operation");
    const std::lock_guard lock(m_mutex);
    // A whole catalogue body set by setCatalogueBody() wins over the topic set.
    return FakeHttpServer::Reply::ok(m_catalogueBody ? *m_catalogueBody : catalogueReply(m_topicSet),
                                     "application/soap+xml; charset=utf-8");
}

FakeHttpServer::Reply FakeAxisCamera::answerPlateSearch(const FakeHttpServer::RecordedRequest& request) const
{
    const std::optional<std::string> from = queryValue(request.query, "timestampFrom");
    std::int64_t timestampFrom = 0;
    // An absent or empty value, or one not starting with digits (an optional '-' allowed), gets
    // 400. Trailing text is not checked, so "17000x" reads as 17000.
    if (!from || std::from_chars(from->data(), from->data() + from->size(), timestampFrom).ec != std::errc())
        return FakeHttpServer::Reply::withStatus(400, "<error>timestampFrom missing</error>\n", "text/xml");

    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<events>\n";
    const std::lock_guard lock(m_mutex);
    for (const PlateRecord& record : m_plateRecords) {
        // A record at the start time is listed: with records at 16000 and 17000 and
        // timestampFrom=17000, only the 17000 record appears. Records keep the order they were
        // added in.
        if (record.timestamp < timestampFrom)
            continue;
        // The image path is inserted without XML escaping.
        body += "  <event>\n    <CAR_ID>" + std::to_string(record.carId) + "</CAR_ID>\n    <TIMESTAMP>" +
                std::to_string(record.timestamp) + "</TIMESTAMP>\n    <LP_BMP>" + record.imagePath +
                "</LP_BMP>\n  </event>\n";
    }
    body += "</events>\n";
    return FakeHttpServer::Reply::ok(body, "text/xml");
}

} // namespace vorn::testing
