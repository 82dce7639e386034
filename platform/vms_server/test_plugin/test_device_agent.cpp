/*
 * Implements a test device agent that reports metadata to a receiver for whichever of its known
 * event and object types the server selected. applySettings stores the misbehaviour switches and a
 * diagnostic text. selectMetadataTypes splits the requested ids into known and unknown, stores the
 * known ones and sends a first round from a worker thread it joins. consumeDataPacket sends one
 * round per incoming custom metadata or compressed video packet. Each round goes through emit,
 * which reads the stored selection and receiver under their own mutexes and calls the receiver
 * with neither held; until a selection is stored, emit sends nothing.
 */
#include "test_device_agent.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <vorn/sdk/analytics/helpers/event_metadata.h>
#include <vorn/sdk/analytics/helpers/event_metadata_packet.h>
#include <vorn/sdk/analytics/helpers/object_metadata.h>
#include <vorn/sdk/analytics/helpers/object_metadata_packet.h>
#include <vorn/sdk/analytics/helpers/object_track_best_shot_packet.h>
#include <vorn/sdk/analytics/helpers/text_list.h>
#include <vorn/sdk/helpers/attribute.h>
#include <vorn/sdk/helpers/guarded_ptr.h>
#include <vorn/sdk/helpers/plugin_diagnostic_event.h>
#include <vorn/sdk/helpers/string.h>
#include <vorn/sdk/helpers/uuid.h>

#include "test_engine.h"

namespace vorn::vms_server::test_plugin {

using namespace sdk::analytics;

namespace {

// Ids accepted by selectMetadataTypes; any other requested id is reported as unknown rather than
// stored.
const std::vector<std::string> kEventTypeIds = {"vorn.hostTest.Motion", "vorn.hostTest.LineCrossing"};
const std::vector<std::string> kObjectTypeIds = {"vorn.hostTest.Person", "vorn.hostTest.Car"};
// One box shared by every object item and by the best shot, so the best shot matches the objects
// it follows.
constexpr BoundingBox kObjectBox{0.25F, 0.125F, 0.5F, 0.75F};

// Only the exact text "true" counts; a null map, a missing key, "True" or "1" all read as false.
bool isTrue(const sdk::IOptionMap* settings, const char* key)
{
    const char* value = settings ? settings->valueOf(key) : nullptr;
    return value && std::strcmp(value, "true") == 0;
}

bool contains(const std::vector<std::string>& ids, const std::string& id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

} // namespace

TestDeviceAgent::TestDeviceAgent(TestEngine* engine)
    : m_engine(engine)
{}

TestDeviceAgent::~TestDeviceAgent() = default;

void TestDeviceAgent::applySettings(sdk::Result<const sdk::IOptionMap*>* /*outResult*/, const sdk::IOptionMap* settings)
{
    // Runs before the lock: it releases the string's ownership so nothing ever frees it, giving
    // the host one leak to detect.
    if (isTrue(settings, "leak"))
        static_cast<void>(sdk::makePtr<sdk::String>("leaked on purpose").releasePtr());
    // Each call replaces every setting, so a key absent from this map switches its behaviour back
    // off and clears the diagnostic.
    const std::lock_guard lock(m_stateMutex);
    m_brokenManifest = isTrue(settings, "brokenManifest");
    m_stall = isTrue(settings, "stall");
    m_silent = isTrue(settings, "silent");
    const char* diagnostic = settings ? settings->valueOf("diagnostic") : nullptr;
    m_diagnostic = diagnostic ? diagnostic : "";
}

void TestDeviceAgent::getManifest(sdk::Result<const sdk::IString*>* outResult) const
{
    // With brokenManifest set, only the opening of the event list is returned, which no JSON
    // parser accepts.
    const std::lock_guard lock(m_stateMutex);
    *outResult = sdk::Result<const sdk::IString*>(new sdk::String(m_brokenManifest ? R"({"eventTypes":[)" : kManifest));
}

void TestDeviceAgent::attachReceiver(IMetadataReceiver* receiver)
{
    sdk::replaceGuarded(m_receiverMutex, &m_receiver, receiver);
}

void TestDeviceAgent::selectMetadataTypes(sdk::Result<void>* outResult, const IMetadataTypeSelection* selection)
{
    *outResult = sdk::Result<void>();
    // Settings are copied out under the lock so that the ten-minute stall below holds no mutex.
    bool stall = false;
    bool silent = false;
    std::string diagnostic;
    {
        const std::lock_guard lock(m_stateMutex);
        stall = m_stall;
        silent = m_silent;
        diagnostic = m_diagnostic;
    }
    if (stall)
        std::this_thread::sleep_for(std::chrono::minutes(10));
    // Ids from both lists that are not known go into one unknown list; for example, a selection of
    // "vorn.hostTest.Motion" and "x" stores Motion and warns once for "x".
    Selection known;
    std::vector<std::string> unknown;
    if (selection) {
        for (auto& id : takeTexts(selection->eventTypeIdList()))
            (contains(kEventTypeIds, id) ? known.eventTypeIds : unknown).push_back(std::move(id));
        for (auto& id : takeTexts(selection->objectTypeIdList()))
            (contains(kObjectTypeIds, id) ? known.objectTypeIds : unknown).push_back(std::move(id));
    }
    {
        const std::lock_guard lock(m_stateMutex);
        // A silent agent stores an empty selection, so emit sends nothing, while the unknown-type
        // and diagnostic warnings are still sent.
        m_selection = silent ? Selection() : known;
    }
    const sdk::Ptr<IMetadataReceiver> receiver = sdk::copyGuarded(m_receiverMutex, m_receiver);
    // The real agents report from threads of their own; so does this one, to prove the server takes it.
    std::thread worker([&] {
        const auto warn = [&](const char* caption, const std::string& description) {
            const auto event = sdk::makePtr<sdk::PluginDiagnosticEvent>(sdk::IPluginDiagnosticEvent::Level::warning,
                                                                        caption, description);
            if (receiver)
                receiver->receiveDiagnosticEvent(event.get());
        };
        for (const auto& id : unknown)
            warn("Unknown type", id);
        if (!diagnostic.empty())
            warn("Test diagnostic", diagnostic);
        // Stamped with the server clock and no flags, as there is no camera packet to take a time
        // from; the stamp is 0 while no host services are attached.
        emit(m_engine->serverTimeUs(), 0, "selected");
    });
    // Joining before returning keeps the by-reference captures (unknown, diagnostic, receiver)
    // alive for the worker's whole run.
    worker.join();
}

void TestDeviceAgent::consumeDataPacket(sdk::Result<void>* outResult, IDataPacket* dataPacket)
{
    *outResult = sdk::Result<void>();
    // Custom metadata is tried first; a packet of any other kind sends nothing and still reports
    // success. For a 1000-byte "h264" packet the description reads "codec=h264 bytes=1000".
    if (const auto custom = sdk::queryInterface<ICustomMetadataPacket>(dataPacket)) {
        emit(custom->timestampUs(), kTimestampFromDeviceFlag,
             std::string("codec=") + custom->codec() + " bytes=" + std::to_string(custom->dataSize()));
    } else if (const auto video = sdk::queryInterface<ICompressedVideoPacket>(dataPacket)) {
        emit(video->timestampUs(), kTimestampFromDeviceFlag,
             std::string("codec=") + video->codec() + " bytes=" + std::to_string(video->dataSize()));
    }
}

void TestDeviceAgent::emit(int64_t timestampUs, int32_t flags, const std::string& description)
{
    // The selection is copied so the lock is released before any receiver call.
    Selection selection;
    {
        const std::lock_guard lock(m_stateMutex);
        selection = m_selection;
    }
    const sdk::Ptr<IMetadataReceiver> receiver = sdk::copyGuarded(m_receiverMutex, m_receiver);
    // Without an attached receiver the round is dropped.
    if (!receiver)
        return;

    if (!selection.eventTypeIds.empty()) {
        const auto packet = sdk::makePtr<EventMetadataPacket>();
        packet->setTimestampUs(timestampUs);
        packet->setDurationUs(0);
        packet->setFlags(flags);
        // One event item per selected event type, each with a fresh track id, all in one packet.
        for (const auto& typeId : selection.eventTypeIds) {
            const auto event = sdk::makePtr<EventMetadata>();
            event->setTypeId(typeId);
            event->setCaption("Test event");
            event->setDescription(description);
            event->setIsActive(true);
            event->setKey("test-key");
            event->setTrackId(sdk::makeRandomUuid());
            event->addAttribute(sdk::makePtr<sdk::Attribute>(sdk::AttributeType::string, "Source", "host test", 1.0F));
            packet->addItem(event.get());
        }
        receiver->receiveMetadata(packet.get());
    }

    if (!selection.objectTypeIds.empty()) {
        const auto packet = sdk::makePtr<ObjectMetadataPacket>();
        packet->setTimestampUs(timestampUs);
        // Object items last 40 ms (40'000 us), while event items have zero duration.
        packet->setDurationUs(40'000);
        packet->setFlags(flags);
        // Starts null; the first object's track id is copied into it, and the best shot below
        // refers to that track.
        sdk::Uuid firstTrackId;
        for (const auto& typeId : selection.objectTypeIds) {
            const auto object = sdk::makePtr<ObjectMetadata>();
            object->setTypeId(typeId);
            object->setTrackId(sdk::makeRandomUuid());
            object->setBoundingBox(kObjectBox);
            object->setConfidence(0.75F);
            object->addAttribute(sdk::makePtr<sdk::Attribute>(sdk::AttributeType::number, "Speed", "12.5", 0.5F));
            if (firstTrackId.isNull())
                object->getTrackId(&firstTrackId);
            packet->addItem(object.get());
        }
        receiver->receiveMetadata(packet.get());

        const auto bestShot = sdk::makePtr<ObjectTrackBestShotPacket>(firstTrackId, timestampUs, kObjectBox);
        bestShot->setFlags(flags);
        // A four-byte body is enough for the host to see an image of the given type.
        bestShot->setImage("image/jpeg", {'\xFF', '\xD8', '\xFF', '\xD9'});
        receiver->receiveMetadata(bestShot.get());
    }
}

} // namespace vorn::vms_server::test_plugin
