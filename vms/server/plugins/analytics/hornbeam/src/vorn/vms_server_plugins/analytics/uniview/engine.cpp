/*
 * Builds the engine from the manifest text. It keeps the raw text for the server, a typed copy for
 * lookups, and two prebuilt alarm event items per event type. supportsDevice() decides by vendor
 * and, where the plugin asks for it, by a blocking probe GET of the camera's time. Callers find an
 * event type with eventTypeByTrigger() and pass that reference on to alarmEventItem() or
 * eventTypeIndex(); both work only for an address inside m_engineManifest.eventTypes. All state
 * except the cancel-sender keeper is fixed once the constructor returns.
 */
#include "engine.h"

#include "device_agent.h"

#include <functional>
#include <optional>

#include <QtCore/QDateTime>

#include <vorn/kit/json.h>
#include <vorn/log_support/assert.h>
#include <vorn/log_support/log.h>
#include <vorn/network/http/http_client.h>
#include <vorn/sdk/analytics/helpers/event_metadata.h>
#include <vorn/sdk/helpers/error.h>
#include <vorn/sdk/helpers/string.h>
#include <vorn/utils/scaled_clock.h>
#include <vorn/vms_server_plugins/utils/exception.h>
#include <vorn/vms_server_plugins/utils/manifest_text.h>
#include <vorn/vms_server_plugins/utils/server_clock.h>

#include "device_agent.h"
#include "lapi.h"

namespace vorn::vms_server_plugins::analytics::uniview {

using namespace vorn::sdk;
using namespace vorn::sdk::analytics;
using vorn::vms_server_plugins::utils::translateExceptions;

// The keeper's clock is the server clock in whole seconds, truncated: 12345 ms gives 12.
Engine::Engine(Plugin* plugin)
    : m_plugin(shareToPtr(plugin))
    , m_manifest(vorn::vms_server_plugins::utils::loadManifestText(
          QString::fromLatin1(kEmbeddedManifestPath), QString::fromLatin1(kExternalManifestPath),
          vorn::utils::log::Tag(vorn::log_support::objectLogTag(this))))
    , m_cancelSenderKeeper([this] { return serverTimeMs() / 1000; })
{
    VN_ASSERT(m_plugin);

    // Text that is no JSON object leaves the empty record (no alarm finds an event type); the server is
    // still handed the text as read.
    m_engineManifest = QJson::deserialized<EngineManifest>(m_manifest, EngineManifest());
    // There is one entry per event type, in manifest order, so an event type's index in eventTypes
    // is also its index here.
    m_alarmEventItems.reserve(m_engineManifest.eventTypes.size());
    for (const EventType& eventType : m_engineManifest.eventTypes) {
        const std::string typeId = eventType.id.toStdString();
        const bool stateDependent = eventType.flags.testFlag(vorn::vms::api::analytics::EventTypeFlag::stateDependent);
        // Both items of a type are made once here and shared by every alarm packet of that type,
        // so no alarm allocates its own item.
        const auto makeItem = [&](bool isActive) {
            auto item = makePtr<EventMetadata>();
            item->setTypeId(typeId);
            // Only a state-dependent event starts and ends; any other keeps the default.
            if (stateDependent)
                item->setIsActive(isActive);
            return Ptr<const IEventMetadata>(std::move(item));
        };
        // Index 0 holds the ending item and index 1 the starting one, matching the isActive ? 1 :
        // 0 in alarmEventItem().
        m_alarmEventItems.push_back({makeItem(false), makeItem(true)});
    }
}

Engine::~Engine() = default;

void Engine::getManifest(Result<const IString*>* outResult) const
{
    // Constructing from constData() stops at the first zero byte of the text.
    translateExceptions(outResult, [&]() -> Result<const IString*> { return new String(m_manifest.constData()); });
}

bool Engine::supportsDevice(const IDeviceDescription* deviceDescription) const
{
    if (!VN_CHECK(deviceDescription) || !m_plugin)
        return false;
    if (!m_plugin->isVendorSupported(textOrEmpty(deviceDescription->vendor())))
        return false;
    // Where the plugin asks for no probe, the vendor match alone decides and the camera is never
    // contacted.
    if (!m_plugin->probe())
        return true;
    return probeCamera(vorn::utils::Url(textOrEmpty(deviceDescription->url())));
}

bool Engine::probeCamera(const vorn::utils::Url& cameraUrl)
{
    vorn::network::http::HttpClient client(vorn::network::ssl::kAcceptAnyCertificate);
    // Each phase may take kLapiRequestTimeout, and the deadline bounds the whole request at
    // kProbeTimeout, so a camera that keeps trickling bytes cannot hold the server's thread past
    // it.
    client.setTimeouts({kLapiRequestTimeout, kLapiRequestTimeout, kLapiRequestTimeout});
    client.setDeadline(vorn::utils::ScaledClock::now() + kProbeTimeout);
    if (!client.doGet(makeLapiUrl(cameraUrl, QString::fromLatin1(kSystemTimeLapiPath))))
        return false;
    const std::optional<QByteArray> body = client.fetchEntireMessageBody();
    if (!body)
        return false;

    // A LAPI reply of any code tells a Uniview camera; its "Response" must be there, though.
    const LapiReply reply = readLapiReply(std::string_view(body->constData(), static_cast<std::size_t>(body->size())));
    // A non-zero ResponseCode still counts, as in {"Response": {"ResponseCode": 1}}; {"Foo": 1},
    // or a "Response" that is a string, does not.
    return reply.status != LapiReply::Status::unreadable && reply.json["Response"].is_object();
}

void Engine::setRequestTimeoutForTests(std::chrono::milliseconds timeout)
{
    // Relaxed order is enough because the value is read on its own, with no other data published
    // alongside it.
    m_requestTimeout.store(timeout, std::memory_order_relaxed);
}

std::chrono::milliseconds Engine::requestTimeout() const
{
    return m_requestTimeout.load(std::memory_order_relaxed);
}

void Engine::createDeviceAgent(Result<IDeviceAgent*>* outResult, const IDeviceDescription* deviceDescription)
{
    translateExceptions(outResult, [&]() -> Result<IDeviceAgent*> {
        // A null description is reported through outResult as a general failure, and no agent is
        // made.
        if (!VN_CHECK(deviceDescription))
            return error(ErrorCode::generalFailure, "No device description");
        return new DeviceAgent(this, deviceDescription);
    });
}

const EventType* Engine::eventTypeByTrigger(std::string_view trigger) const
{
    // An empty name would otherwise find an event type whose trigger list holds an unreadable entry.
    if (trigger.empty())
        return nullptr;
    // This is a linear scan of every trigger of every event type; when two types share a trigger,
    // the first in manifest order wins.
    for (const EventType& eventType : m_engineManifest.eventTypes) {
        for (const std::string& eventTrigger : eventType.triggers) {
            if (eventTrigger == trigger)
                return &eventType;
        }
    }
    return nullptr;
}

const IEventMetadata* Engine::alarmEventItem(const EventType& eventType, bool isActive) const
{
    const std::optional<std::size_t> index = eventTypeIndex(eventType);
    // An event type from another EngineManifest, such as a copy, fails the assertion here instead
    // of indexing past the array.
    if (!VN_ASSERT(index.has_value(), "An event type of another manifest"))
        return nullptr;
    return m_alarmEventItems[*index][isActive ? 1 : 0].get();
}

std::optional<std::size_t> Engine::eventTypeIndex(const EventType& eventType) const
{
    // std::less orders any two pointers, so an address outside the list is told apart without arithmetic on it.
    const std::vector<EventType>& eventTypes = m_engineManifest.eventTypes;
    const std::less<const EventType*> before;
    // The address must lie in [data(), data() + size()). For an empty list both bounds are equal,
    // so every address is rejected.
    if (before(&eventType, eventTypes.data()) || !before(&eventType, eventTypes.data() + eventTypes.size()))
        return std::nullopt;
    // Example: the address of the third event type minus data() gives 2.
    return static_cast<std::size_t>(&eventType - eventTypes.data());
}

int64_t Engine::serverTimeMs() const
{
    return vorn::vms_server_plugins::utils::serverTimeMs(m_plugin.get());
}

} // namespace vorn::vms_server_plugins::analytics::uniview
