/*
 * Drives one run of vms_plugin_host: it reads the packet files, loads the plugin library, then
 * either lists every plugin's manifests or takes one plugin through engine, device agent,
 * settings, type selection and packets, and at the end unloads the library and picks the exit
 * status. Results go to the JsonLineWriter as one JSON object per line, while log writes plain
 * text to stderr, filtered by level. SDK failures pass through takeError and printError, which set
 * m_failed; checkSelectedIds sets m_usageError; runDevice records how far it got in m_deviceRun,
 * and finish turns these flags into the last log line and the exit code.
 */
#include <vorn/vms_server/plugin_host.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include <vorn/sdk/analytics/i_device_agent.h>
#include <vorn/sdk/analytics/i_engine.h>
#include <vorn/sdk/analytics/i_plugin.h>
#include <vorn/sdk/ptr.h>
#include <vorn/vms_server/compressed_video_packet.h>
#include <vorn/vms_server/custom_metadata_packet.h>
#include <vorn/vms_server/device_description.h>
#include <vorn/vms_server/host_services.h>
#include <vorn/vms_server/metadata_receiver.h>
#include <vorn/vms_server/metadata_type_selection.h>
#include <vorn/vms_server/option_map.h>
#include <vorn/vms_server/plugin_library.h>
#include <vorn/vms_server/received_record_json.h>

namespace vorn::vms_server {

using namespace sdk::analytics;

namespace {

// Empty for a null string object and for a null text alike, so no std::string is ever built from a
// null pointer.
std::string text(const sdk::IString* string)
{
    const char* value = string ? string->text() : nullptr;
    return value ? std::string(value) : std::string();
}

// Skips ids that are missing, not strings or empty, and drops repeats while keeping first-seen
// order.
void appendUnique(std::vector<std::string>* ids, const boost::json::value* id)
{
    if (!id || !id->is_string() || id->get_string().empty())
        return;
    std::string text(id->get_string().data(), id->get_string().size());
    if (std::find(ids->begin(), ids->end(), text) == ids->end())
        ids->push_back(std::move(text));
}

// Null unless object is a JSON object whose key holds an array, so a malformed manifest yields no
// ids instead of throwing.
const boost::json::array* arrayAt(const boost::json::value& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto* member = object.get_object().if_contains(key);
    return member && member->is_array() ? &member->get_array() : nullptr;
}

const boost::json::value* memberOf(const boost::json::value& object, const char* key)
{
    return object.is_object() ? object.get_object().if_contains(key) : nullptr;
}

std::vector<std::string> allEventTypeIds(const boost::json::value& manifest)
{
    std::vector<std::string> ids;
    if (const auto* eventTypes = arrayAt(manifest, "eventTypes")) {
        for (const auto& eventType : *eventTypes)
            appendUnique(&ids, memberOf(eventType, "id"));
    }
    return ids;
}

// Object types come from supportedTypes[].objectTypeId and typeLibrary.objectTypes[].id, merged
// into one list without repeats, the supportedTypes ones first.
std::vector<std::string> allObjectTypeIds(const boost::json::value& manifest)
{
    std::vector<std::string> ids;
    if (const auto* supportedTypes = arrayAt(manifest, "supportedTypes")) {
        for (const auto& supportedType : *supportedTypes)
            appendUnique(&ids, memberOf(supportedType, "objectTypeId"));
    }
    if (const auto* typeLibrary = memberOf(manifest, "typeLibrary")) {
        if (const auto* objectTypes = arrayAt(*typeLibrary, "objectTypes")) {
            for (const auto& objectType : *objectTypes)
                appendUnique(&ids, memberOf(objectType, "id"));
        }
    }
    return ids;
}

// "a", "b" and 3 more: ids quoted as JSON strings, at most `limit` of them, each cut to its first
// PluginHost::kMaxListedIdBytes bytes.
std::string quotedList(const std::vector<std::string>& ids, std::size_t limit)
{
    // With ids a, b, c, d, e and limit 2 this gives "a", "b" and 3 more. An id is cut before it is
    // quoted, so the "..." stands after the closing quote; serialize escapes control characters
    // inside the quote.
    std::string text;
    for (std::size_t i = 0; i < ids.size() && i < limit; ++i) {
        const std::string_view id = std::string_view(ids[i]).substr(0, PluginHost::kMaxListedIdBytes);
        text += (i ? ", " : "") + boost::json::serialize(boost::json::string(id));
        if (id.size() < ids[i].size())
            text += "...";
    }
    if (ids.size() > limit)
        text += " and " + std::to_string(ids.size() - limit) + " more";
    return text;
}

std::optional<std::vector<std::string>> chosenIds(const std::optional<HostOptions::TypeChoice>& choice,
                                                  std::vector<std::string> (*all)(const boost::json::value&),
                                                  const boost::json::value& manifest)
{
    // Nullopt when the option was not given, which leaves that kind unselected; "all" expands to
    // the manifest's ids, which may be an empty list.
    if (!choice)
        return std::nullopt;
    return choice->all ? all(manifest) : choice->ids;
}

} // namespace

// A packet file already read into memory, so that an unreadable file is refused before the library
// is loaded.
struct PluginHost::PacketData
{
    HostOptions::PacketFile::Kind kind;
    std::string codec;
    std::string path;
    std::string bytes;
};

PluginHost::PluginHost(HostOptions options, JsonLineWriter* out, StopWaiter waitForStop)
    : m_options(std::move(options))
    , m_out(out)
    , m_waitForStop(std::move(waitForStop))
{}

PluginHost::~PluginHost() = default;

int PluginHost::run()
{
    std::vector<PacketData> packets;
    // Packet files come first: a missing or oversized one is a usage error that ends the run
    // before any library code is loaded.
    if (!readPacketFiles(&packets))
        return kExitUsage;

    auto ledger = std::make_shared<RegistryLedger>();
    std::string loadError;
    // The plugin's own logging starts at the level the user asked for: the utility library that each
    // plugin carries reads its starting level from this variable.
    if (m_options.logLevel)
        ::setenv("VORN_LOG_LEVEL", std::to_string(std::min(*m_options.logLevel, 6)).c_str(), 1);
    // Its timers likewise take their time scale from this one, at their first use.
    if (m_options.timeScale) {
        // to_chars writes no terminator, so the buffer starts zeroed and its last byte stays free;
        // 64 characters exceed the shortest form of any double.
        char scale[64] = {};
        std::to_chars(scale, scale + sizeof(scale) - 1, *m_options.timeScale);
        ::setenv("VORN_TIME_SCALE", scale, 1);
    }
    // The variables above are set before this load, so they are in place before any of the
    // library's code runs.
    std::unique_ptr<PluginLibrary> library = PluginLibrary::load(m_options.library, ledger, &loadError);
    if (!library) {
        printError("loadLibrary", std::nullopt, loadError);
        return kExitFailure;
    }
    log(4, "Loaded " + library->path() + " as \"" + library->contextName() + "\", SDK version \"" +
               library->sdkVersion() + "\"");

    {
        // The block releases the host services before finish counts the library's live objects and
        // unloads it.
        const auto hostServices = sdk::makePtr<HostServices>();
        if (m_options.list)
            listPlugins(*library, hostServices.get());
        else
            runDevice(*library, hostServices.get(), packets);
    }
    return finish(std::move(library));
}

bool PluginHost::readPacketFiles(std::vector<PacketData>* packets)
{
    // Returns false at the first file that is missing, larger than kMaxPacketFileSize or
    // unreadable, after one line on stderr; the size is checked before reading, so an oversized
    // file is never read.
    for (const auto& file : m_options.packets) {
        std::error_code error;
        const auto size = std::filesystem::file_size(file.path, error);
        if (error) {
            std::fprintf(stderr, "Cannot read packet file %s: %s\n", file.path.c_str(), error.message().c_str());
            return false;
        }
        if (size > HostOptions::kMaxPacketFileSize) {
            std::fprintf(stderr, "Packet file %s is larger than %ju bytes\n", file.path.c_str(),
                         HostOptions::kMaxPacketFileSize);
            return false;
        }
        std::ifstream stream(file.path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
        // A file that failed to open leaves failbit set without eofbit, which this test catches.
        if (!stream.good() && !stream.eof()) {
            std::fprintf(stderr, "Cannot read packet file %s\n", file.path.c_str());
            return false;
        }
        packets->push_back({file.kind, file.codec, file.path, std::move(bytes)});
    }
    return true;
}

void PluginHost::listPlugins(PluginLibrary& library, HostServices* hostServices)
{
    int index = 0;
    // Tries indexes from 0 until createPlugin returns null, at most kMaxPluginIndexes of them; a
    // failing plugin is reported and the loop goes on to the next index.
    for (; index < kMaxPluginIndexes; ++index) {
        const auto basePlugin = library.createPlugin(index);
        if (!basePlugin)
            break;
        const auto plugin = sdk::queryInterface<IPlugin>(basePlugin);
        if (!plugin) {
            printError("createPlugin", std::nullopt, "The plugin is not an analytics plugin", index);
            continue;
        }
        plugin->attachHostServices(hostServices);

        sdk::Result<const sdk::IString*> pluginManifest;
        plugin->getManifest(&pluginManifest);
        if (auto manifest = takeManifest("plugin.getManifest", &pluginManifest, index))
            m_out->writeLine(
                boost::json::object{{"kind", "pluginManifest"}, {"index", index}, {"manifest", *manifest}});

        sdk::Result<IEngine*> engineResult;
        plugin->obtainEngine(&engineResult);
        const auto engine = sdk::toPtr(engineResult.value);
        // An obtainEngine error skips this plugin's engine manifest, not the later plugins.
        if (!takeError("obtainEngine", engineResult.error, index))
            continue;
        if (!engine) {
            printError("obtainEngine", std::nullopt, "No engine and no error", index);
            continue;
        }
        sdk::Result<const sdk::IString*> engineManifest;
        engine->getManifest(&engineManifest);
        if (auto manifest = takeManifest("engine.getManifest", &engineManifest, index))
            m_out->writeLine(
                boost::json::object{{"kind", "engineManifest"}, {"index", index}, {"manifest", *manifest}});
    }
    // The loop stops at the first missing plugin; reaching the cap means the library never ran out
    // of plugins, which is reported as an error.
    if (index == 0)
        printError("createPlugin", std::nullopt, "The library offers no plugin");
    else if (index == kMaxPluginIndexes)
        printError("createPlugin", std::nullopt, "The library offers plugins at every index up to the limit");
}

void PluginHost::runDevice(PluginLibrary& library, HostServices* hostServices, const std::vector<PacketData>& packets)
{
    // Every return before the agent exists leaves this value, so such a run ends with the
    // no-device-agent line.
    m_deviceRun = DeviceRun::noDeviceAgent;
    const int index = m_options.pluginIndex;
    const auto basePlugin = library.createPlugin(index);
    if (!basePlugin)
        return printError("createPlugin", std::nullopt, "The library offers no plugin at this index", index);
    const auto plugin = sdk::queryInterface<IPlugin>(basePlugin);
    if (!plugin)
        return printError("createPlugin", std::nullopt, "The plugin is not an analytics plugin", index);
    plugin->attachHostServices(hostServices);

    sdk::Result<const sdk::IString*> pluginManifest;
    plugin->getManifest(&pluginManifest);
    const auto pluginManifestJson = takeManifest("plugin.getManifest", &pluginManifest, index);
    if (!pluginManifestJson)
        return;
    m_out->writeLine(
        boost::json::object{{"kind", "pluginManifest"}, {"index", index}, {"manifest", *pluginManifestJson}});

    sdk::Result<IEngine*> engineResult;
    plugin->obtainEngine(&engineResult);
    const auto engine = sdk::toPtr(engineResult.value);
    if (!takeError("obtainEngine", engineResult.error, index))
        return;
    if (!engine)
        return printError("obtainEngine", std::nullopt, "No engine and no error", index);
    sdk::Result<const sdk::IString*> engineManifest;
    engine->getManifest(&engineManifest);
    const auto engineManifestJson = takeManifest("engine.getManifest", &engineManifest, index);
    if (!engineManifestJson)
        return;
    m_out->writeLine(
        boost::json::object{{"kind", "engineManifest"}, {"index", index}, {"manifest", *engineManifestJson}});

    const auto device = sdk::makePtr<DeviceDescription>(m_options.device);
    const bool supported = engine->supportsDevice(device.get());
    m_out->writeLine(boost::json::object{{"kind", "supportsDevice"}, {"result", supported}});
    // Not an error: the run goes on to finish with the not-supported line and, failing nothing
    // else, exit status 0.
    if (!supported) {
        m_deviceRun = DeviceRun::notSupported;
        log(4, "The engine does not support the device; the server would not go on with it");
        return;
    }

    sdk::Result<IDeviceAgent*> agentResult;
    engine->createDeviceAgent(&agentResult, device.get());
    const auto agent = sdk::toPtr(agentResult.value);
    // Device-agent errors carry no plugin index.
    if (!takeError("createDeviceAgent", agentResult.error))
        return;
    if (!agent)
        return printError("createDeviceAgent", std::nullopt, "No device agent and no error");
    m_deviceRun = DeviceRun::deviceAgent;

    // Each record is printed and dropped: a run until SIGINT must not grow with what the camera sends.
    const auto receiver = sdk::makePtr<MetadataReceiver>(
        [this](const ReceivedRecord& record) {
            // A receiver fault fails the run; diagnostics are printed but do not count as metadata
            // for the end-of-run line.
            if (std::holds_alternative<ReceiverFault>(record))
                m_failed = true;
            else if (!std::holds_alternative<ReceivedDiagnostic>(record))
                m_metadataArrived = true;
            m_out->writeLine(toJson(record));
        },
        MetadataReceiver::Retention::listenerOnly);
    agent->attachReceiver(receiver.get());

    const auto settings = sdk::makePtr<OptionMap>(m_options.settings);
    sdk::Result<const sdk::IOptionMap*> settingsResult;
    agent->applySettings(&settingsResult, settings.get());
    const auto settingErrors = sdk::toPtr(settingsResult.value);
    // A refused applySettings call is reported but, like each refused setting below, does not stop
    // the run.
    takeError("applySettings", settingsResult.error);
    // A settings response maps each refused setting to its error text.
    for (int32_t i = 0; settingErrors && i < settingErrors->count(); ++i) {
        // A null key or value prints as empty text.
        const char* key = settingErrors->keyAt(i);
        const char* value = settingErrors->valueAt(i);
        printError("applySettings", std::nullopt, std::string(key ? key : "") + ": " + std::string(value ? value : ""));
    }

    sdk::Result<const sdk::IString*> agentManifest;
    agent->getManifest(&agentManifest);
    const auto agentManifestJson = takeManifest("deviceAgent.getManifest", &agentManifest, std::nullopt);
    if (!agentManifestJson)
        return;
    m_out->writeLine(boost::json::object{{"kind", "deviceAgentManifest"}, {"manifest", *agentManifestJson}});
    // Unknown ids in --events or --objects end the run here as a usage error, before anything is
    // selected.
    if (!checkSelectedIds(*agentManifestJson))
        return;

    auto eventTypeIds = chosenIds(m_options.events, allEventTypeIds, *agentManifestJson);
    auto objectTypeIds = chosenIds(m_options.objects, allObjectTypeIds, *agentManifestJson);
    // With --events=all on a manifest without event types and no --objects, one list is empty and
    // the other absent, so this is false and a silent run ends with the nothing-selected line
    // rather than the no-metadata one.
    m_typesSelected = (eventTypeIds && !eventTypeIds->empty()) || (objectTypeIds && !objectTypeIds->empty());
    const auto selection = sdk::makePtr<MetadataTypeSelection>(std::move(eventTypeIds), std::move(objectTypeIds));
    sdk::Result<void> selectResult;
    // Sent even when neither option was given, with both kinds unset.
    agent->selectMetadataTypes(&selectResult, selection.get());
    takeError("selectMetadataTypes", selectResult.error);

    if (!packets.empty()) {
        // Packets need the consuming interface; without it the run ends before any waiting.
        const auto consumer = sdk::queryInterface<IConsumingDeviceAgent0>(agent);
        if (!consumer)
            return printError("consumeDataPacket", std::nullopt, "The device agent does not consume data packets");
        for (const auto& packet : packets) {
            // Without --packet-timestamp-us each packet takes the server clock at its own
            // hand-over, milliseconds times 1000.
            const int64_t timestampUs = m_options.packetTimestampUs.value_or(hostServices->serverTimeMs() * 1000);
            sdk::Ptr<IDataPacket> dataPacket;
            if (packet.kind == HostOptions::PacketFile::Kind::customMetadata)
                dataPacket = sdk::makePtr<CustomMetadataPacket>(packet.codec, packet.bytes, timestampUs);
            else
                dataPacket = sdk::makePtr<CompressedVideoPacket>(packet.codec, packet.bytes, timestampUs);
            log(4, "Handing over " + packet.path);
            sdk::Result<void> consumeResult;
            consumer->consumeDataPacket(&consumeResult, dataPacket.get());
            // A refused packet is reported and the next one is still handed over.
            takeError("consumeDataPacket", consumeResult.error);
        }
    }

    // An explicit --run-for wins, even 0; otherwise a run with packets stops at once and one
    // without waits for a signal. Two --custom-packet files and no --run-for give 0.
    const std::optional<double> runFor =
        m_options.runForSeconds ? m_options.runForSeconds : (packets.empty() ? std::nullopt : std::optional(0.0));
    if (!runFor)
        log(4, "Running until SIGINT or SIGTERM");
    m_waitForStop(runFor);
    // On return the pointers above are released in reverse order: receiver and agent before the
    // engine, the engine before the plugin.
    log(4, "Releasing the device agent, the engine and the plugin");
}

int PluginHost::finish(std::unique_ptr<PluginLibrary> library)
{
    // Failure (1) wins over a usage error (2), which wins over a leak (3); only a run with none of
    // them exits 0.
    const std::shared_ptr<RegistryLedger> ledger = library->ledger();
    if (ledger->liveCount() > 0) {
        // Their code lives in the library, and some may still run on threads of their own.
        log(2, "Objects of the library are still alive; it stays loaded");
        library->keepLoaded();
    } else if (const std::string error = library->unload(); !error.empty()) {
        printError("unloadLibrary", std::nullopt, error);
    } else if (!ledger->registryDeleted()) {
        log(3, "The library stayed in memory after unloading: its context did not delete the object registry");
    }
    // Each fault the ledger recorded fails the run.
    for (const auto& fault : ledger->faults())
        printError("objectRegistry", std::nullopt, fault);

    // Read again after the unload or keepLoaded, and this count decides exit status 3.
    const int64_t live = ledger->liveCount();
    m_out->writeLine(boost::json::object{{"kind", "leakCheck"}, {"live", live}});
    log(4, "Object registry: " + ledger->report());
    if (const std::string line = endOfRunLine(); !line.empty())
        log(3, line);
    if (m_failed)
        return kExitFailure;
    if (m_usageError)
        return kExitUsage;
    return live > 0 ? kExitLeaked : kExitOk;
}

bool PluginHost::checkSelectedIds(const boost::json::value& manifest)
{
    struct Choice
    {
        const char* option;
        const char* types;
        const std::optional<HostOptions::TypeChoice>& choice;
        std::vector<std::string> (*all)(const boost::json::value&);
    };
    const Choice choices[] = {{"--events", "event types", m_options.events, allEventTypeIds},
                              {"--objects", "object types", m_options.objects, allObjectTypeIds}};
    for (const Choice& choice : choices) {
        // An absent choice or "all" cannot name an unknown id.
        if (!choice.choice || choice.choice->all)
            continue;
        const std::vector<std::string> known = choice.all(manifest);
        std::vector<std::string> unknown;
        for (const std::string& id : choice.choice->ids) {
            if (std::find(known.begin(), known.end(), id) == known.end())
                unknown.push_back(id);
        }
        if (unknown.empty())
            continue;
        m_usageError = true;
        const std::string has = known.empty()
                                    ? std::string("it has no ") + choice.types
                                    : std::string("its ") + choice.types + ": " + quotedList(known, kMaxListedTypeIds);
        std::fprintf(stderr, "vms_plugin_host: %s names %s, which the device agent's manifest does not have (%s)\n",
                     choice.option, quotedList(unknown, kMaxListedTypeIds).c_str(), has.c_str());
    }
    return !m_usageError;
}

std::string PluginHost::endOfRunLine() const
{
    // DeviceRun::none, which runDevice replaces at its start, gives no line, as in a list run.
    switch (m_deviceRun) {
    case DeviceRun::none:
        return {};
    case DeviceRun::notSupported:
        return kNotSupportedLine;
    case DeviceRun::noDeviceAgent:
        return kNoDeviceAgentLine;
    case DeviceRun::deviceAgent:
        break;
    }
    // Once an agent exists, a line is written only when the selection was valid and no metadata
    // record arrived.
    if (m_usageError || m_metadataArrived)
        return {};
    // An unset m_typesSelected, as when the agent's manifest failed, gives the no-metadata line.
    return m_typesSelected && !*m_typesSelected ? kNothingSelectedLine : kNoMetadataLine;
}

std::optional<boost::json::value>
PluginHost::takeManifest(const char* operation, sdk::Result<const sdk::IString*>* result, std::optional<int> index)
{
    // std::exchange leaves result->value null, so manifest alone holds the string, and it is taken
    // before the error check so it is held on every path.
    const auto manifest = sdk::toPtr(std::exchange(result->value, nullptr));
    if (!takeError(operation, result->error, index))
        return std::nullopt;
    if (!manifest) {
        printError(operation, std::nullopt, "No manifest and no error", index);
        return std::nullopt;
    }
    boost::system::error_code error;
    // Parsed with an error code, so invalid JSON becomes an error line and never an exception.
    boost::json::value json = boost::json::parse(text(manifest.get()), error);
    if (error) {
        printError(operation, std::nullopt, "The manifest is not valid JSON: " + error.message(), index);
        return std::nullopt;
    }
    return json;
}

bool PluginHost::takeError(const char* operation, const sdk::Error& error, std::optional<int> index)
{
    const auto message = sdk::toPtr(error.errorMessage);
    // Success needs both the noError code and no message: a message with the noError code still
    // counts as an error.
    if (error.errorCode == sdk::ErrorCode::noError && !message)
        return true;
    printError(operation, static_cast<int32_t>(error.errorCode), text(message.get()), index);
    return false;
}

void PluginHost::printError(const std::string& operation, std::optional<int32_t> code, const std::string& message,
                            std::optional<int> index)
{
    // Every reported error fails the run, whatever the operation.
    m_failed = true;
    boost::json::object line{{"kind", "error"}, {"operation", operation}};
    // The code is JSON null for failures the host finds itself, where no SDK error code exists.
    if (code)
        line["code"] = *code;
    else
        line["code"] = nullptr;
    line["message"] = message;
    if (index)
        line["index"] = *index;
    m_out->writeLine(line);
    log(2, operation + " failed: " + message);
}

void PluginHost::log(int level, const std::string& message) const
{
    // A message shows when its level is at most the chosen one: with --log-level 3, levels 2 and 3
    // print and level 4 does not.
    if (level > m_options.logLevel.value_or(kDefaultLogLevel))
        return;
    std::fprintf(stderr, "vms_plugin_host: %s\n", message.c_str());
}

} // namespace vorn::vms_server
