/*
 * Serves one camera for the analytics server. The constructor asks the camera whether it does
 * licence-plate recognition, builds the manifest and creates the monitors. An LPR camera gets only
 * an LPR monitor; any other camera gets a VCA monitor plus an RTP metadata monitor fed from
 * consumeDataPacket. The server's choice of event types is kept as id sets under
 * m_neededTypesMutex and mirrored into one atomic flag per manifest position, which monitor
 * threads read without a lock. Monitors hand decoded JSON pushes to handleEvent or beginEvent.
 * eventToHandOver picks the event type, and EventHandOver fills one packet, item by item within
 * the frame's FrameBudget, before pushing it to the attached receiver. m_channelControlMutex
 * serialises starting, stopping and port changes.
 */
#include "device_agent.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include <QtCore/QDateTime>

#include <vorn/kit/from_string.h>
#include <vorn/log_support/assert.h>
#include <vorn/log_support/log.h>
#include <vorn/log_support/peer_text.h>
#include <vorn/network/http/credentials.h>
#include <vorn/network/socket_address.h>
#include <vorn/sdk/analytics/helpers/text_list.h>
#include <vorn/sdk/analytics/i_data_packet.h>
#include <vorn/sdk/helpers/attribute.h>
#include <vorn/sdk/helpers/guarded_ptr.h>
#include <vorn/sdk/helpers/string.h>

#include "camera_settings.h"
#include "device_agent_manifest.h"
#include "engine.h"
#include "json_to_int.h"
#include "vca_command.h"

namespace vorn::vms_server_plugins::analytics::zodivadad {

using namespace vorn::sdk;
using namespace vorn::sdk::analytics;
using Json = vorn::kit::detail::json11::Json;

namespace {

// A port outside kMinPort..kMaxPort is refused, and the channel keeps the port it has.
std::optional<uint16_t> parsePort(const char* text)
{
    int port = 0;
    // For example, "554" gives 554, while "0", "70000" and "abc" give nullopt.
    if (!vorn::kit::utils::fromString(textOrEmpty(text), &port) || port < kMinPort || port > kMaxPort)
        return std::nullopt;
    return static_cast<uint16_t>(port);
}

bool isHandledCommand(uint16_t command)
{
    // Only these five commands map to a section; eventToHandOver logs and drops any other command.
    switch (command) {
    case kVcaCount:
    case kVcaAlarm:
    case kRegionalCount:
    case kFace:
    case kBasicAlarm:
        return true;
    default:
        return false;
    }
}

// What a member that the item lacks reads as.
const Json kNullJson;

bool isStateDependent(const EventType& eventType)
{
    // Only state-dependent types report an end and get a " started" or " stopped" word in their
    // description.
    return eventType.flags.testFlag(vorn::vms::api::analytics::EventTypeFlag::stateDependent);
}

} // namespace

// The deadline is taken once, so every camera request made during construction shares it. A
// missing description leaves the URL empty.
DeviceAgent::DeviceAgent(Ptr<Engine> engine, const IDeviceDescription* deviceDescription,
                         const EngineManifest& engineManifest, const ChannelFactory& channelFactory)
    : m_engine(std::move(engine))
    , m_creationDeadline(vorn::utils::ScaledClock::now() + Engine::kCreateDeviceAgentTimeout)
    , m_cameraUrl(deviceDescription ? deviceDescription->url() : nullptr)
{
    VN_ASSERT(deviceDescription);
    VN_ASSERT(m_engine);
    // One flag per event type, indexed by its manifest position. The flags are sized only here, so
    // isEventTypeNeeded can index them without a lock.
    m_neededEventTypeFlags = std::vector<std::atomic<bool>>(m_engine ? m_engine->manifest().eventTypes.size() : 0);
    if (deviceDescription) {
        m_cameraAuth.setUser(QString::fromUtf8(textOrEmpty(deviceDescription->login())));
        m_cameraAuth.setPassword(QString::fromUtf8(textOrEmpty(deviceDescription->password())));
    }

    // This is a blocking HTTP request. On failure it gives an empty map, so the camera is treated
    // as non-LPR.
    const CameraSettings systemInformation =
        getSystemInformation(m_cameraUrl, vorn::network::http::Credentials(m_cameraAuth), m_creationDeadline);
    const auto lprSupport = systemInformation.find(QString::fromLatin1(kLprSupportKey));
    // "1" makes the camera LPR-capable. "0", a missing key or a non-numeric text (toInt gives 0)
    // do not.
    m_lprSupported = lprSupport != systemInformation.end() && lprSupport->second.toInt() != 0;

    std::optional<QByteArray> engineManifestText;
    if (m_engine) {
        Result<const IString*> result;
        m_engine->getManifest(&result);
        const Ptr<const IString> text = toPtr(result.value);
        const Ptr<const IString> message = toPtr(result.error.errorMessage);
        // A guard, not a plain assertion: a reporter that answers "carry on" must not lead to reading a
        // text that is not there. Without a manifest every event type is offered.
        if (result.isOk() && text) {
            // The text is copied into a QByteArray before the Ptr holding the engine's string goes
            // out of scope.
            engineManifestText = QByteArray(text->text());
        } else {
            log_support::reportAssertionFailure(false, __FILE__, __LINE__, "engineManifest.isOk()", vorn::Formatter());
        }
    }
    // The manifest is built whether or not the engine's manifest text was obtained.
    m_manifestJson = buildDeviceAgentManifest(engineManifestText, engineManifest, m_lprSupported);

    // Must run after m_lprSupported is set, since that flag decides which monitors exist.
    createMonitors(channelFactory);

    VN_LOG(6, this, "Zodivadad DeviceAgent created for %1 (%2)",
           log_support::PeerText(textOrEmpty(deviceDescription ? deviceDescription->model() : nullptr)),
           m_lprSupported ? "LPR" : "non-LPR");
}

DeviceAgent::~DeviceAgent()
{
    {
        // Taking the channel-control lock keeps a concurrent selectMetadataTypes or applySettings
        // from restarting a monitor mid-stop.
        const std::lock_guard lock(m_channelControlMutex);
        stopFetchingMetadata();
    }
    // The receiver is cleared last, so a packet pushed during the stop still finds one, and any
    // later push is dropped.
    replaceGuarded(m_receiverMutex, &m_receiver, nullptr);
}

void DeviceAgent::createMonitors(const ChannelFactory& channelFactory)
{
    // The monitors start on the default ports; applySettings may move them later.
    const vorn::network::HostAddress host(m_cameraUrl.host());
    if (m_lprSupported) {
        if (auto monitor = channelFactory.createLprMonitor(this)) {
            monitor->setAddress(vorn::network::SocketAddress(host, kLprDefaultPort));
            m_monitors.push_back(std::move(monitor));
        }
        // An LPR camera gets no VCA or RTP monitor. m_rtpMonitor stays null, so consumeDataPacket
        // returns at once.
        return;
    }

    if (auto monitor = channelFactory.createVcaMonitor(this)) {
        monitor->setAddress(vorn::network::SocketAddress(host, kVcaDefaultPort));
        m_monitors.push_back(std::move(monitor));
    }
    // The RTP monitor is kept outside m_monitors, so it is never started, stopped or given a port;
    // consumeDataPacket feeds it packets directly.
    m_rtpMonitor = channelFactory.createRtpMetadataMonitor(this);
}

void DeviceAgent::applySettings(Result<const IOptionMap*>* outResult, const IOptionMap* settings)
{
    // No per-setting errors: the server's record must not be left as it was handed in.
    *outResult = Result<const IOptionMap*>();
    if (!settings)
        return;

    const std::lock_guard lock(m_channelControlMutex);
    for (const auto& monitor : m_monitors) {
        // Each monitor names its own port setting. When the server's map lacks that name, the port
        // stays as it is.
        const std::string key = monitor->portSettingName();
        const char* const value = settings->valueOf(key.c_str());
        if (!value)
            continue;

        const std::optional<uint16_t> port = parsePort(value);
        if (!port) {
            VN_LOG(5, this, "Ignoring %1 '%2': not a port number in %3..%4", key, log_support::PeerText(value),
                   kMinPort, kMaxPort);
            continue;
        }

        vorn::network::SocketAddress address = monitor->address();
        // An unchanged port causes no restart.
        if (address.port == *port)
            continue;

        VN_LOG(5, this, "Port %1 changed %2 -> %3", key, address.port, *port);
        address.port = *port;
        monitor->setAddress(address);
        // Only a running monitor is restarted so that the new address takes effect; a stopped one
        // uses the new address at its next start.
        if (monitor->isStarted()) {
            monitor->stop();
            monitor->start();
        }
    }
}

void DeviceAgent::getManifest(Result<const IString*>* outResult) const
{
    *outResult = Result<const IString*>(new String(m_manifestJson.toStdString()));
}

void DeviceAgent::attachReceiver(IMetadataReceiver* receiver)
{
    // Swapped under m_receiverMutex, so handler() on a monitor thread sees either the old receiver
    // or the new one.
    replaceGuarded(m_receiverMutex, &m_receiver, receiver);
}

Ptr<IMetadataReceiver> DeviceAgent::handler() const
{
    // A counted copy is returned, so the caller can use the receiver after the lock is released.
    return copyGuarded(m_receiverMutex, m_receiver);
}

void DeviceAgent::selectMetadataTypes(Result<void>* outResult, const IMetadataTypeSelection* selection)
{
    std::set<std::string> neededEventTypes;
    std::set<std::string> neededObjectTypes;
    if (selection) {
        for (std::string& id : takeTexts(selection->eventTypeIdList())) {
            // Ids the engine maps to a section are kept; unknown ids are logged and dropped.
            // Object type ids are taken without a check.
            if (internalSection(id))
                neededEventTypes.insert(std::move(id));
            else
                VN_LOG(5, this, "Unknown event type. TypeId = %1.", id);
        }
        neededObjectTypes = takeTextSet(selection->objectTypeIdList());
    }

    {
        const std::lock_guard lock(m_neededTypesMutex);
        m_neededEventTypes = neededEventTypes;
        m_neededObjectTypes = neededObjectTypes;
        if (m_engine) {
            const std::vector<EventType>& eventTypes = m_engine->manifest().eventTypes;
            // Bounded by both sizes, so a manifest and a flag vector of different lengths cannot
            // index out of range.
            for (std::size_t i = 0; i < eventTypes.size() && i < m_neededEventTypeFlags.size(); ++i) {
                const bool needed = neededEventTypes.count(m_engine->eventTypeLookups(eventTypes[i]).id) > 0;
                m_neededEventTypeFlags[i].store(needed, std::memory_order_relaxed);
            }
        }
    }

    {
        const std::lock_guard lock(m_channelControlMutex);
        // Stopping and then starting under one lock applies the new selection with no window in
        // which another thread can start a monitor.
        stopFetchingMetadata();
        startFetchingMetadata();
    }
    *outResult = Result<void>();
}

void DeviceAgent::stopFetchingMetadata()
{
    VN_LOG(6, this, "Stop fetching metadata");
    for (const auto& monitor : m_monitors)
        monitor->stop();
}

void DeviceAgent::startFetchingMetadata()
{
    VN_LOG(6, this, "Start fetching metadata");
    std::set<std::string> neededEventTypes;
    std::set<std::string> neededObjectTypes;
    {
        const std::lock_guard lock(m_neededTypesMutex);
        // Copies are taken under the lock so that the monitors can be started without holding it.
        neededEventTypes = m_neededEventTypes;
        neededObjectTypes = m_neededObjectTypes;
    }
    for (const auto& monitor : m_monitors) {
        // Each monitor decides from the types whether it has anything to fetch; one that answers
        // false stays stopped.
        if (monitor->setNeededTypes(neededEventTypes, neededObjectTypes))
            monitor->start();
    }
}

void DeviceAgent::consumeDataPacket(Result<void>* outResult, IDataPacket* dataPacket)
{
    // Nothing to report back: the server's record must not be left as it was handed in.
    *outResult = Result<void>();
    // A camera without an RTP monitor (an LPR camera) ignores custom metadata packets.
    if (!m_rtpMonitor || !dataPacket)
        return;

    const auto packet = queryInterface<ICustomMetadataPacket>(dataPacket);
    if (!packet)
        return;
    const int32_t size = packet->dataSize();
    const char* const data = packet->data();
    if (size <= 0 || !data)
        return;

    const char* const codec = packet->codec();
    // The codec must match exactly; any other packet goes to ignorePacket instead.
    if (codec && std::strcmp(codec, kMetadataCodec) == 0)
        m_rtpMonitor->parseMetadata(data, size, packet->timestampUs());
    else
        m_rtpMonitor->ignorePacket(data, size, packet->timestampUs());
}

QString DeviceAgent::host() const
{
    return m_cameraUrl.host();
}

std::optional<std::string> DeviceAgent::internalSection(const std::string& eventTypeId) const
{
    return m_engine ? m_engine->internalSection(eventTypeId) : std::nullopt;
}

bool DeviceAgent::isEventTypeNeeded(const EventType& eventType) const
{
    // A position beyond the flags reads as not needed. The relaxed load is enough because the flag
    // guards no other data.
    const std::size_t position = m_engine->eventTypeLookups(eventType).position;
    return position < m_neededEventTypeFlags.size() && m_neededEventTypeFlags[position].load(std::memory_order_relaxed);
}

void DeviceAgent::pushMetadataPacket(const Ptr<IMetadataPacket>& packet)
{
    if (!VN_CHECK(packet))
        return;
    const Ptr<IMetadataReceiver> receiver = handler();
    // A missing receiver is reported like a failed assertion, but the call carries on and drops
    // the packet.
    if (!receiver) {
        // No receiver attached (yet, or any more): the packet is dropped.
        log_support::reportAssertionFailure(false, __FILE__, __LINE__, "handler()", vorn::Formatter());
        return;
    }
    receiver->receiveMetadata(packet.get());
}

void DeviceAgent::handleEvent(uint16_t command, const Json& event)
{
    // A push handled alone gets a fresh budget of its own; a frame that spans several events
    // passes one shared budget through the other overload.
    FrameBudget budget;
    handleEvent(command, event, &budget);
}

void DeviceAgent::handleEvent(uint16_t command, const Json& event, FrameBudget* budget)
{
    bool active = false;
    if (const EventType* const eventType = eventToHandOver(command, event, budget, &active)) {
        EventHandOver handOver(EventHandOver::Key(), this, event, eventType, active, budget);
        // Steps run until the hand-over finishes, so the whole packet is built and pushed within
        // this call.
        while (!handOver.step()) {
        }
    }
}

std::optional<DeviceAgent::EventHandOver> DeviceAgent::beginEvent(uint16_t command, const Json& event,
                                                                  FrameBudget* budget)
{
    bool active = false;
    const EventType* const eventType = eventToHandOver(command, event, budget, &active);
    if (!eventType)
        return std::nullopt;
    // The caller steps the returned hand-over itself and can spread a large item array over
    // several calls. The budget and the agent must outlive it.
    return std::optional<EventHandOver>(std::in_place, EventHandOver::Key(), this, event, eventType, active, budget);
}

const EventType* DeviceAgent::eventToHandOver(uint16_t command, const Json& event, FrameBudget* budget, bool* activeOut)
{
    if (!isHandledCommand(command)) {
        VN_LOG(5, this, "Not implemented handle of %1", command);
        return nullptr;
    }

    const Json& eventValue = event["event"];
    const std::optional<int> eventNumber = jsonToInt(eventValue);
    // A missing "alarm" reads as 1, which is active; "alarm": 0 marks an end.
    const bool active = jsonToInt(event["alarm"]).value_or(1) != 0;

    const std::optional<std::string> section = sectionForCommand(command);
    if (!VN_CHECK(section))
        return nullptr;
    if (!m_engine)
        return nullptr;

    // A number outside the int range names no event of the camera's; the default 0 is for a missing or
    // unreadable member only, and would turn such a push into an event the camera never reported.
    if (eventValue.is_number() && !eventNumber) {
        VN_LOG(5, this, "No event type for section '%1' and event '%2'", *section, eventValue.dump());
        return nullptr;
    }
    // For example, a missing "event" gives 0, and "event": 3 gives 3.
    const int eventId = eventNumber.value_or(0);
    const EventType* const eventType = m_engine->eventTypeBySection(*section, eventId);
    if (!eventType) {
        VN_LOG(5, this, "No event type for section '%1' and event '%2'", *section, eventId);
        return nullptr;
    }
    if (!isEventTypeNeeded(*eventType))
        return nullptr;
    // The end of a prolonged event is news; the "end" of an instant one is not.
    if (!active && !isStateDependent(*eventType))
        return nullptr;
    // An event of a frame that has given all its items is dropped whole, not sent as an empty packet.
    if (budget->itemsLeft == 0) {
        // This call only marks the budget exhausted and logs once per frame; the event itself is
        // dropped.
        takeFrameItem(budget, *eventType);
        return nullptr;
    }
    *activeOut = active;
    return eventType;
}

// m_packet points into the object that m_packetRef owns, so it stays valid as long as the
// hand-over lives.
DeviceAgent::EventHandOver::EventHandOver(Key, DeviceAgent* agent, Json event, const EventType* eventType, bool active,
                                          FrameBudget* budget)
    : m_agent(agent)
    , m_event(std::move(event))
    , m_eventType(eventType)
    , m_active(active)
    , m_budget(budget)
    , m_packetRef(makePtr<EventMetadataPacket>())
    , m_packet(static_cast<EventMetadataPacket*>(m_packetRef.get()))
{}

bool DeviceAgent::EventHandOver::step()
{
    // For an array type, each call reads at most kItemsPerStep items, and m_nextItem keeps the
    // place between calls.
    if (!m_eventType->subsectionWithArray.empty()) {
        const Json::array_view items = m_event[m_eventType->subsectionWithArray].array_items();
        for (std::size_t read = 0; m_nextItem < items.size() && read < kItemsPerStep; ++read) {
            if (m_budget->exhausted) {
                // Once the budget is spent, the remaining items are skipped, but the packet is
                // still pushed with what it already holds.
                m_nextItem = items.size();
                break;
            }
            const Json& item = items[m_nextItem++];
            if (item.is_object())
                m_agent->addItemEvents(m_packet, item, *m_eventType, m_active, m_budget);
            else if (m_agent->takeFrameItem(m_budget, *m_eventType)) // Each costs a log line: they count as items.
                VN_LOG(5, m_agent, "Unexpected non-object in alarm array");
        }
        // Returning false asks the caller for another step.
        if (m_nextItem < items.size())
            return false;
    } else {
        m_agent->addItemEvents(m_packet, m_event, *m_eventType, m_active, m_budget);
    }
    // The timestamp is set only after all items are added, just before the push.
    m_agent->parseTimestamp(m_packet, m_event);

    VN_LOG(5, m_agent, "Handle metadata alarm %1 active: %2", m_eventType->name, m_active);
    m_agent->pushMetadataPacket(m_packetRef);
    return true;
}

void DeviceAgent::addItemEvents(EventMetadataPacket* packet, const Json& item, const EventType& eventType, bool active,
                                FrameBudget* budget)
{
    // A mask attribute with set bits gives one event per bit; otherwise the item gives a single
    // event.
    const std::vector<std::string> masks = descriptionMaskItems(item, eventType);
    if (masks.empty()) {
        if (!takeFrameItem(budget, eventType))
            return;
        std::optional<std::string> numericDescription;
        if (!eventType.internalDescriptionNumericAttribute.empty()) {
            // For example, a value of 2 gives the description "#2"; a non-numeric value gives
            // none.
            if (const auto value = jsonToInt(item[eventType.internalDescriptionNumericAttribute]))
                numericDescription = "#" + std::to_string(*value);
        }
        packet->addItem(makeEventMetadata(eventType, numericDescription, std::nullopt, item, active));
        return;
    }
    for (std::size_t i = 0; i < masks.size(); ++i) {
        // maskItemsLeft is shared by the whole frame, and the cut is logged at most once per
        // frame.
        if (budget->maskItemsLeft == 0) {
            if (!budget->masksCut) {
                budget->masksCut = true;
                VN_LOG(5, this, "%1: the mask has %2 bits set; the %3 above the lowest %4 are dropped", eventType.name,
                       masks.size(), masks.size() - i, kMaxMaskItemsPerFrame);
            }
            return;
        }
        if (!takeFrameItem(budget, eventType))
            return;
        --budget->maskItemsLeft;
        packet->addItem(makeEventMetadata(eventType, std::nullopt, masks[i], item, active));
    }
}

bool DeviceAgent::takeFrameItem(FrameBudget* budget, const EventType& eventType)
{
    // Each granted item uses up one unit of the frame's item budget.
    if (budget->itemsLeft != 0) {
        --budget->itemsLeft;
        return true;
    }
    // After the first refusal, every later call returns false without logging again.
    if (!budget->exhausted) {
        budget->exhausted = true;
        VN_LOG(5, this, "More than %1 event items in one frame: the rest of the frame is dropped, from %2 on",
               kMaxEventItemsPerFrame, eventType.name);
    }
    return false;
}

std::vector<std::string> descriptionMaskItems(const Json& item, const EventType& eventType)
{
    if (eventType.internalDescriptionMaskAttribute.empty())
        return {};
    const std::optional<int> value = jsonToInt(item[eventType.internalDescriptionMaskAttribute]);
    if (!value || *value == 0)
        return {};

    // The camera's mask is 32 bits wide; a negative value is its top bit, not 32 more set bits.
    std::vector<std::string> items;
    // For example, 5 (binary 101) gives "#1" and "#3", and INT_MIN gives "#32" alone.
    auto bits = static_cast<uint32_t>(*value);
    for (int bit = 1; bits != 0; ++bit, bits >>= 1) {
        if (bits & 1U)
            items.push_back("#" + std::to_string(bit));
    }
    return items;
}

Ptr<EventMetadata> DeviceAgent::makeEventMetadata(const EventType& eventType,
                                                  const std::optional<std::string>& numericDescription,
                                                  const std::optional<std::string>& maskDescription, const Json& item,
                                                  bool active)
{
    auto eventMetadata = makePtr<EventMetadata>();
    const Engine::EventTypeLookups& lookups = m_engine->eventTypeLookups(eventType);

    // Built on the stack (the event copies it; a name too long for the room goes to the heap): the name,
    // each description after a space, the state word.
    constexpr std::string_view kStarted = " started";
    constexpr std::string_view kStopped = " stopped";
    const std::string_view stateWord = isStateDependent(eventType) ? (active ? kStarted : kStopped) : "";
    // The size is exactly the number of characters appended below. For example, a 13-character
    // name plus " #2" plus " started" needs 24 bytes and fits the 256-byte buffer.
    const std::size_t size = lookups.name.size() + (numericDescription ? numericDescription->size() + 1 : 0) +
                             (maskDescription ? maskDescription->size() + 1 : 0) + stateWord.size();
    std::array<char, 256> room;
    std::string longDescription;
    char* const description =
        size <= room.size() ? room.data() : (longDescription.resize(size), longDescription.data());
    char* end = description;
    const auto append = [&end](std::string_view text) { end = std::copy(text.begin(), text.end(), end); };
    append(lookups.name);
    if (numericDescription) {
        append(" ");
        append(*numericDescription);
    }
    if (maskDescription) {
        append(" ");
        append(*maskDescription);
    }
    append(stateWord);

    addNumericAttributes(eventMetadata.get(), item, eventType);
    eventMetadata->setTypeId(lookups.id);
    eventMetadata->setDescription(std::string_view(description, static_cast<std::size_t>(end - description)));
    eventMetadata->setIsActive(active);
    eventMetadata->setConfidence(1.0F);
    return eventMetadata;
}

void DeviceAgent::addNumericAttributes(EventMetadata* eventMetadata, const Json& item, const EventType& eventType)
{
    const std::vector<std::string>& names = eventType.internalNumericAttributes;
    const Engine::EventTypeLookups& lookups = m_engine->eventTypeLookups(eventType);

    // When an event type names more members than the camera's item holds (a face names eight, a face
    // item holds two or three), each member of the item is looked up among the names rather than each
    // name among the members. Beyond this many names the plain lookup per name serves.
    constexpr std::size_t kMaxMatchedNames = 32;
    std::array<const Json*, kMaxMatchedNames> matched;
    // The match table is used only when the lookup order covers every name and the item holds
    // fewer members than there are names.
    const bool isMatched = names.size() <= kMaxMatchedNames && lookups.numericAttributeOrder.size() == names.size() &&
                           item.object_items().size() < names.size();
    if (isMatched) {
        std::fill_n(matched.begin(), names.size(), nullptr);
        const std::vector<std::size_t>& order = lookups.numericAttributeOrder;
        // numericAttributeOrder lists name positions sorted by name, which lower_bound needs.
        const auto nameBefore = [&names](std::size_t position, std::string_view key) { return names[position] < key; };
        for (const auto& [key, value] : item.object_items()) {
            for (auto it = std::lower_bound(order.begin(), order.end(), key, nameBefore);
                 it != order.end() && names[*it] == key; ++it) {
                // Every position carrying the same name is matched, so duplicate names all get the
                // value.
                matched[*it] = &value;
            }
        }
    }

    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        // A name the item lacks reads as null in both paths, and is logged and skipped.
        const Json& value = isMatched ? (matched[i] ? *matched[i] : kNullJson) : item[name];
        if (value.is_null()) {
            VN_LOG(5, this, "Warning: no expected attr: %1 in event %2", name, eventType.name);
            continue;
        }
        // A value that is not a number in int range counts as 0.
        const int index = jsonToInt(value).value_or(0);
        const NumericAttribute* const attribute =
            i < lookups.numericAttributes.size() ? lookups.numericAttributes[i] : nullptr;
        if (!attribute)
            continue;

        // For example, with values {"none", "left", "right"}, index 1 gives "left", while index 7
        // or -1 gives the number as text.
        const bool named = index >= 0 && static_cast<std::size_t>(index) < attribute->values.size();
        // Made inside the event: the same attribute as one of its own, without an allocation.
        if (named) {
            eventMetadata->addAttribute(AttributeType::number, attribute->name,
                                        attribute->values[static_cast<std::size_t>(index)], 1.0F);
        } else {
            eventMetadata->addAttribute(AttributeType::number, attribute->name, std::to_string(index), 1.0F);
        }
    }
}

void DeviceAgent::parseTimestamp(EventMetadataPacket* packet, const Json& event) const
{
    const Json& time = event["time"];
    if (time.is_string()) {
        // A pushed frame is at most a few MiB, so the text fits a QString.
        const std::string_view text = time.string_value();
        // A string that is not ISO 8601 falls through to the server time below.
        const QDateTime dateTime =
            QDateTime::fromString(QString::fromLatin1(text.data(), static_cast<int>(text.size())), Qt::ISODate);
        if (dateTime.isValid()) {
            packet->setTimestampUs(dateTime.toMSecsSinceEpoch() * 1000);
            // The flag marks the time as the camera's own rather than the server's.
            packet->setFlags(packet->flags() | kTimestampFromDeviceFlag);
            return;
        }
    }
    // Used when "time" is missing, not a string, or unreadable.
    packet->setTimestampUs(serverTimeUs());
}

int64_t DeviceAgent::serverTimeUs() const
{
    // The engine's milliseconds are scaled to the packet's microseconds.
    return m_engine->serverTimeMs() * 1000;
}

} // namespace vorn::vms_server_plugins::analytics::zodivadad
