/*
 * Finds which event and object type ids a camera channel supports. The constructor sends the alarm
 * and smart capability GETs, and each completion checks the LAPI reply and adds the type ids of
 * every supported capability to one set. supportedEventTypes() then waits under the mutex for both
 * requests and returns that set. Each request keeps its client and a promise in a shared context,
 * and its completion holds only a weak reference to it. Each completion fulfils its promise on
 * every way out, so the wait ends once both replies are handled, whatever they said.
 */
#include "device_capabilities_provider.h"

#include <vorn/log_support/assert.h>
#include <vorn/log_support/log.h>
#include <vorn/log_support/peer_text.h>
#include <vorn/utils/scaled_clock.h>
#include <vorn/utils/scope_guard.h>
#include <vorn/vms_server_plugins/utils/status_line_text.h>

#include "device_agent.h"
#include "lapi.h"

namespace vorn::vms_server_plugins::analytics::uniview {

using vorn::log_support::PeerText;
using vorn::vms_server_plugins::utils::statusLineText;

using Json = vorn::kit::detail::json11::Json;

namespace {

// Member names under which a capability object can mark itself supported. isSupported() tries them
// in this order and accepts the first that holds a non-zero number; only then does it try
// "Support" followed by the capability name.
constexpr const char* kSupportKeys[] = {"IsSupportCfg", "SupportCfg", "IsSupport", "IsSupported", "Support"};

} // namespace

const std::map<std::string, std::set<QString>, std::less<>>& DeviceCapabilitiesProvider::capabilityEventTypes()
{
    // Maps each capability name to the type ids it enables. Several capabilities share the Person,
    // Vehicle and Bike ids; the set union in onCapabilities() keeps each id once. A capability
    // with no row here is ignored even when the camera supports it.
    static const std::map<std::string, std::set<QString>, std::less<>> kCapabilityEventTypes = {
        {"AudioDetection", {"vorn.uniview.Audio"}},
        {"MotionDetection", {"vorn.uniview.Motion"}},
        {"TamperDetection", {"vorn.uniview.Tamper"}},
        {"CrossLineDetection",
         {"vorn.uniview.Person", "vorn.uniview.Vehicle", "vorn.uniview.Bike", "vorn.uniview.LineCrossed"}},
        {"CrowdDensity",
         {"vorn.uniview.CrowdDensityMinor", "vorn.uniview.CrowdDensityMajor", "vorn.uniview.CrowdDensityCritical"}},
        {"IntrusionDetection",
         {"vorn.uniview.Person", "vorn.uniview.Vehicle", "vorn.uniview.Bike", "vorn.uniview.FieldObjectsInside"}},
        {"ObjTrack", {"vorn.uniview.ObjTracking"}},
        {"AccessZone", {"vorn.uniview.Person", "vorn.uniview.Vehicle", "vorn.uniview.Bike", "vorn.uniview.AreaEnter"}},
        {"LeaveZone", {"vorn.uniview.Person", "vorn.uniview.Vehicle", "vorn.uniview.Bike", "vorn.uniview.AreaLeave"}},
        {"RemoveArticle", {"vorn.uniview.ObjectRemoved"}},
        {"RemainArticle", {"vorn.uniview.ObjectLeftBehind"}},
        {"FaceDetection", {"vorn.uniview.Face"}},
        {"HumanShapeDetection", {"vorn.uniview.Person"}},
    };
    return kCapabilityEventTypes;
}

DeviceCapabilitiesProvider::DeviceCapabilitiesProvider(DeviceAgent* deviceAgent)
    : m_deviceAgent(deviceAgent)
{
    // Both requests start while the agent is being set up, so discovery overlaps the rest of its
    // start-up; their result is read only by supportedEventTypes().
    const QString channel = QString::number(m_deviceAgent->channel());
    startRequest(QStringLiteral("Channels/%1/Alarm/Capabilities").arg(channel),
                 &DeviceCapabilitiesProvider::onCapabilities);
    startRequest(QStringLiteral("Channels/%1/Smart/Capabilities").arg(channel),
                 &DeviceCapabilitiesProvider::onCapabilities);
}

DeviceCapabilitiesProvider::~DeviceCapabilitiesProvider()
{
    // The lock keeps the destructor from stopping clients while supportedEventTypes() is still
    // waiting on them; after that wait the list is empty and nothing is left to stop.
    const vorn::MutexLocker lock(&m_mutex);
    for (const auto& context : m_contexts)
        context->client->pleaseStopSync();
}

QString DeviceCapabilitiesProvider::logTagSuffix() const
{
    return m_deviceAgent->deviceUrlText();
}

void DeviceCapabilitiesProvider::startRequest(const QString& path, ReplyHandler handler)
{
    auto context = std::make_shared<ClientContext>();
    context->client = m_deviceAgent->makeHttpClient();
    // Every client after the first is bound to the first one's I/O thread, so both completions run
    // on one thread and can insert into m_supportedTypes without a lock.
    if (!m_contexts.empty())
        context->client->bindToAioThread(m_contexts.front()->client->getAioThread());
    m_contexts.push_back(context);
    const std::weak_ptr<ClientContext> weak = context;
    // The completion holds only a weak pointer: once the context is cleared, the lock fails and
    // the reply is dropped.
    context->client->doGet(m_deviceAgent->lapiUrl(path), [this, handler, weak] {
        if (const std::shared_ptr<ClientContext> context = weak.lock())
            onRequestDone(context.get(), handler);
    });
}

void DeviceCapabilitiesProvider::onRequestDone(ClientContext* context, ReplyHandler handler)
{
    // The guard fulfils the promise on every return below, failed or not, so a rejected reply
    // never makes waitForRequests() sit out kMaxWait.
    const vorn::utils::ScopeGuard fulfil([context] { context->promise.set_value(); });
    const vorn::network::http::AsyncClient& client = *context->client;
    const QString url = urlLogText(client.url());
    // A failed request adds nothing: the capabilities it asked about count as unsupported.
    if (!client.hasRequestSucceeded()) {
        VN_LOG(5, this, "Request %1 failed with HTTP code [%2] sys error code [%3]", url,
               statusLineText(client.response()), client.lastSysErrorCode());
        return;
    }
    const std::string& body = client.fetchMessageBodyBuffer();
    const LapiReply reply = readLapiReply(body);
    if (reply.status == LapiReply::Status::unreadable) {
        VN_LOG(5, this, kLapiJsonParsingFailedFormat, reply.parseError, PeerText(body));
        return;
    }
    VN_LOG(6, this, "Received response for %1: %2", url, PeerText(body));
    // A readable reply whose ResponseCode is not 0; the device's own code and text go to the log.
    if (reply.status == LapiReply::Status::deviceError) {
        VN_LOG(5, this, "Request %1 failed with device code %2 (%3)", url, reply.code, PeerText(reply.text));
        return;
    }
    // onCapabilities() iterates the data's members as capability names, so only an object is
    // handed on.
    const Json& data = reply.data();
    if (!data.is_object()) {
        VN_LOG(5, this, "Incorrect JSON in response for %1, Data must be an object: %2", url, PeerText(body));
        return;
    }
    (this->*handler)(data);
}

void DeviceCapabilitiesProvider::onCapabilities(const Json& json)
{
    // onRequestDone() has already checked this, so it holds for every reply that reaches here.
    if (!VN_CHECK(json.is_object()))
        return;
    const auto& table = capabilityEventTypes();
    // Example: {"MotionDetection": {"IsSupport": 1}, "FooDetection": {"IsSupport": 1}} adds
    // vorn.uniview.Motion and skips FooDetection, which has no row in the table.
    for (const auto& [name, value] : json.object_items()) {
        if (!isSupported(value, name))
            continue;
        if (const auto row = table.find(name); row != table.end())
            m_supportedTypes.insert(row->second.begin(), row->second.end());
    }
}

bool DeviceCapabilitiesProvider::isSupported(const Json& value, std::string_view name)
{
    // A bare value such as 1 or true, not wrapped in an object, never counts as support.
    if (!value.is_object())
        return false;
    const auto supports = [&](const std::string& key) {
        const Json& member = value[key];
        // Only a non-zero number counts: "1" or true does not, and a missing key yields json11's
        // null, which is no number.
        return member.is_number() && member.int_value() != 0;
    };
    for (const char* key : kSupportKeys) {
        if (supports(key))
            return true;
    }
    // For the name "FaceDetection" this tests the member "SupportFaceDetection".
    return supports("Support" + std::string(name));
}

std::set<QString> DeviceCapabilitiesProvider::supportedEventTypes()
{
    // The lock makes a concurrent caller wait until the first caller's wait has finished. Later
    // calls find the context list empty and return the same set at once.
    const vorn::MutexLocker lock(&m_mutex);
    waitForRequests();
    return m_supportedTypes;
}

void DeviceCapabilitiesProvider::waitForRequests()
{
    // One deadline covers all the requests; it is not kMaxWait each. ScaledClock converts kMaxWait
    // to a real duration.
    const auto deadline = std::chrono::steady_clock::now() + vorn::utils::ScaledClock::toRealDuration(kMaxWait);
    for (const auto& context : m_contexts) {
        // Each promise's future is taken once only, because the list is cleared after this loop.
        const bool ended = context->promise.get_future().wait_until(deadline) == std::future_status::ready;
        // Stopping also ends a request that is still running: its completion never runs.
        context->client->pleaseStopSync();
        // A request that missed the deadline adds nothing, because its completion was stopped just
        // above.
        if (!ended)
            VN_LOG(5, this, "Request %1 did not end in time", urlLogText(context->client->url()));
    }
    // An empty list marks discovery as finished, so later calls skip the wait.
    m_contexts.clear();
}

} // namespace vorn::vms_server_plugins::analytics::uniview
