// The built quillwort library end to end, as the server sees it: loaded by the stand-in server's loader in
// this process, and run by the vms_plugin_host tool on the fake camera's metadata packets.
#include <string>
#include <vector>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fake_axis_camera/fake_axis_camera.h>
#include <vorn/sdk/analytics/i_plugin.h>
#include <vorn/vms_server/device_description.h>
#include <vorn/vms_server/host_services.h>
#include <vorn/vms_server/plugin_library.h>
#include <vorn/vms_server/testing/hostile_log_text.h>

namespace {

using namespace vorn::sdk;
using namespace vorn::sdk::analytics;
using testing::HasSubstr;
using testing::Not;
using vorn::testing::FakeAxisCamera;

// The login and password go into every device description and host run. The password must appear
// in the best-shot image URL but never in the tool's log.
constexpr char kLogin[] = "root";
constexpr char kPassword[] = "Secr3t-Pw";
// Every packet handed to the host carries this time, and every event packet must come back with it
// unchanged. It is below 2^53, so comparing it as a JSON double is exact.
constexpr int64_t kPacketTimestampUs = 1'714'564'800'250'000;

// Loads the built library fresh for each test. Declaring m_ledger before m_library makes the
// ledger outlive the library's unload.
class LoadedQuillwort : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        // The ledger is passed to the loader and checked after unload. On failure the reason lands
        // in error, which is printed by the assert below.
        m_library = vorn::vms_server::PluginLibrary::load(QUILLWORT_PLUGIN_PATH, m_ledger, &error);
        // A failed ASSERT here ends SetUp, leaving m_library null for TearDown.
        ASSERT_TRUE(m_library) << error;
    }

    void TearDown() override
    {
        // Nothing to unload or check when loading failed.
        if (!m_library)
            return;
        // An empty string means the unload reported no error.
        EXPECT_EQ(m_library->unload(), "");
        // After unload the ledger must report clean. Otherwise its report is printed.
        EXPECT_TRUE(m_ledger->isClean()) << m_ledger->report();
    }

    // Returns null when entry 0 is missing or does not give an IPlugin. Host services are attached
    // only to a plugin actually obtained.
    Ptr<vorn::sdk::analytics::IPlugin> createPlugin(IHostServices* hostServices) const
    {
        const auto plugin = queryInterface<vorn::sdk::analytics::IPlugin>(m_library->createPlugin(0));
        if (plugin)
            plugin->attachHostServices(hostServices);
        return plugin;
    }

    const std::shared_ptr<vorn::vms_server::RegistryLedger> m_ledger =
        std::make_shared<vorn::vms_server::RegistryLedger>();
    std::unique_ptr<vorn::vms_server::PluginLibrary> m_library;
};

// Expects success. It returns an empty string when there is no value, so the comparison fails with
// a readable difference rather than a crash.
std::string text(Result<const IString*>& result)
{
    EXPECT_TRUE(result.isOk());
    const auto string = toPtr(result.value);
    return string ? string->text() : "";
}

// Builds a description with the given vendor and URL and the fixed credentials. Callers pass
// .get() to the engine calls.
Ptr<IDeviceDescription> describe(std::string vendor, std::string url = "http://127.0.0.1:1/")
{
    vorn::vms_server::DeviceDescription::Fields fields;
    fields.vendor = std::move(vendor);
    fields.url = std::move(url);
    fields.login = kLogin;
    fields.password = kPassword;
    return makePtr<vorn::vms_server::DeviceDescription>(std::move(fields));
}

TEST_F(LoadedQuillwort, OnePluginWhoseEnginesAcceptAxisCameras)
{
    // The library offers a plugin only at index 0.
    EXPECT_FALSE(m_library->createPlugin(1)); // no plugin list
    const auto hostServices = makePtr<vorn::vms_server::HostServices>();
    const auto plugin = createPlugin(hostServices.get());
    ASSERT_TRUE(plugin);

    Result<const IString*> manifest;
    plugin->getManifest(&manifest);
    EXPECT_EQ(text(manifest), R"({"id":"vorn.axis","name":"Axis","description":"Enables in-camera analytics )"
                              R"(support for Axis IP Cameras","version":"1.0.0","vendor":"Axis"})");

    Result<IEngine*> first;
    Result<IEngine*> second;
    plugin->obtainEngine(&first);
    plugin->obtainEngine(&second);
    const auto engine = toPtr(first.value);
    const auto otherEngine = toPtr(second.value);
    ASSERT_TRUE(engine && otherEngine);
    // Two obtainEngine calls must give two distinct engines, not one shared instance.
    EXPECT_NE(engine.get(), otherEngine.get());

    Result<const IString*> engineManifest;
    engine->getManifest(&engineManifest);
    EXPECT_EQ(text(engineManifest),
              R"({"capabilities":"deviceDependent|noAutoBestShots","streamTypeFilter":"metadata"})");

    struct Row
    {
        std::string vendor;
        bool supported;
    };
    // The case of the letters does not matter, and text after "Axis" is allowed. An empty name,
    // "Axis" after other text, or a shorter prefix such as "Axi" is refused.
    for (const Row& row : {Row{"AXIS", true}, Row{"Axis Communications", true}, Row{"axis", true}, Row{"aXiS", true},
                           Row{"", false}, Row{"Vendor Axis", false}, Row{"Axi", false}}) {
        EXPECT_EQ(engine->supportsDevice(describe(row.vendor).get()), row.supported) << row.vendor;
    }
    // A null description is refused rather than dereferenced.
    EXPECT_FALSE(engine->supportsDevice(nullptr));
}

TEST_F(LoadedQuillwort, EachDeviceAgentAsksTheCameraAgain)
{
    FakeAxisCamera camera;
    const auto hostServices = makePtr<vorn::vms_server::HostServices>();
    const auto plugin = createPlugin(hostServices.get());
    Result<IEngine*> engineResult;
    plugin->obtainEngine(&engineResult);
    const auto engine = toPtr(engineResult.value);
    const auto description = describe("AXIS", camera.url());
    Result<IDeviceAgent*> first;
    Result<IDeviceAgent*> second;
    engine->createDeviceAgent(&first, description.get());
    engine->createDeviceAgent(&second, description.get());
    const auto agent = toPtr(first.value);
    const auto otherAgent = toPtr(second.value);
    ASSERT_TRUE(first.isOk() && second.isOk());
    EXPECT_NE(agent.get(), otherAgent.get());
    // Two agents made four requests in total. Had the second reused what the first fetched, the
    // count would be lower.
    EXPECT_EQ(camera.requests().size(), 4U);
    // The agent must accept data packets, which the host-tool tests rely on.
    EXPECT_TRUE(queryInterface<IConsumingDeviceAgent>(agent));
}

// ------------------------------------------------------------------------------------- vms_plugin_host

struct ToolRun
{
    // Stays -1 unless the process reports an exit code.
    int exitCode = -1;
    std::vector<QJsonObject> lines;
    std::string errors;
};

// Runs the tool with the plugin path first, then the given arguments. Stdout is read as one JSON
// object per line and stderr as the plugin's log.
ToolRun runHost(const QStringList& arguments)
{
    QProcess process;
    process.start(VMS_PLUGIN_HOST_PATH, QStringList{QUILLWORT_PLUGIN_PATH} + arguments);
    ToolRun run;
    // Waits up to 120 s. On a time-out the test fails but still reads whatever output exists.
    EXPECT_TRUE(process.waitForFinished(120'000)) << process.errorString().toStdString();
    run.exitCode = process.exitCode();
    run.errors = process.readAllStandardError().toStdString();
    // Blank lines are skipped. A line that is not a JSON object becomes an empty object, which
    // matches no kind.
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        if (!line.trimmed().isEmpty())
            run.lines.push_back(QJsonDocument::fromJson(line).object());
    }
    return run;
}

// Keeps, in order, the lines whose "kind" field equals the given kind.
std::vector<QJsonObject> linesOfKind(const std::vector<QJsonObject>& lines, const QString& kind)
{
    std::vector<QJsonObject> result;
    for (const QJsonObject& line : lines) {
        if (line["kind"] == kind)
            result.push_back(line);
    }
    return result;
}

// Describes the fake camera to the tool, selects all events and objects, fixes the packet time and
// sets the log level that the log checks below read.
QStringList hostArguments(const FakeAxisCamera& camera, const std::vector<std::string>& packetFiles)
{
    QStringList arguments = {"--vendor",
                             "AXIS",
                             "--model",
                             "P1448-LE",
                             "--url",
                             QString::fromStdString(camera.url()),
                             "--login",
                             kLogin,
                             "--password",
                             kPassword,
                             "--events",
                             "all",
                             "--objects",
                             "all",
                             "--packet-timestamp-us",
                             QString::number(kPacketTimestampUs),
                             "--log-level",
                             "6"};
    // Each file becomes one custom packet, with the codec and the file's path joined by a colon.
    // Packets follow the order of the files.
    for (const std::string& file : packetFiles)
        arguments << "--custom-packet"
                  << QString::fromStdString("vnd.onvif.metadata:" + FakeAxisCamera::dataFilePath(file));
    return arguments;
}

// "<typeId-or-name> '<description>' active=<0|1> key=<key>" per event item.
std::string eventSummary(const QJsonObject& packet, const QJsonObject& manifest)
{
    // Maps each manifest type id to its name. An id missing from the manifest yields an empty name
    // through operator[].
    std::map<QString, QString> names;
    for (const QJsonValue& type : manifest["eventTypes"].toArray())
        names[type.toObject()["id"].toString()] = type.toObject()["name"].toString();
    // Several items in one packet are joined with no separator.
    std::string text;
    for (const QJsonValue& itemValue : packet["items"].toArray()) {
        const QJsonObject item = itemValue.toObject();
        text += names[item["typeId"].toString()].toStdString() + " '" + item["description"].toString().toStdString() +
                "' active=" + (item["isActive"].toBool() ? "1" : "0") + " key=" + item["key"].toString().toStdString();
    }
    return text;
}

TEST(QuillwortThroughHost, NotificationPacketsBecomeEventsObjectsAndBestShots)
{
    FakeAxisCamera camera;
    // The catalogue decides the manifest's event types. The plate record is what the plate search
    // returns.
    camera.setTopicSet(FakeAxisCamera::readDataFile("catalogue_topic_set.xml"));
    camera.addPlateRecord({.carId = 42, .timestamp = 1'714'564'800'000, .imagePath = "images/42.bmp"});

    const ToolRun run =
        runHost(hostArguments(camera, {"motion_initialized.xml", "motion_started.xml", "relay.xml",
                                       "profile1_started.xml", "profile_any_started.xml", "batched.xml",
                                       "motion_stopped.xml", "tampering.xml", "plate_new.xml", "plate_update.xml"}));
    EXPECT_EQ(run.exitCode, 0) << run.errors;

    // The tool prints exactly one device agent manifest per run.
    const auto manifests = linesOfKind(run.lines, "deviceAgentManifest");
    ASSERT_EQ(manifests.size(), 1U);
    const QJsonObject manifest = manifests[0]["manifest"].toObject();
    QStringList names;
    for (const QJsonValue& type : manifest["eventTypes"].toArray())
        names << type.toObject()["name"].toString() + (type.toObject().contains("flags") ? "*" : "");
    EXPECT_EQ(names.join(", ").toStdString(),
              "License plate detected, Video Motion Detection*, Motion*, VMD 3: Video 1*, Motion Alarm*, Tampering");

    std::vector<std::string> events;
    for (const QJsonObject& packet : linesOfKind(run.lines, "eventPacket")) {
        EXPECT_EQ(packet["timestampUs"].toDouble(), static_cast<double>(kPacketTimestampUs));
        events.push_back(eventSummary(packet, manifest));
    }
    // Ten files give eight summaries, so some packets produce no event packet. Only the VMD
    // profile events carry a key.
    const std::vector<std::string> expected = {
        "Motion 'started' active=1 key=",
        "Video Motion Detection 'Profile 1 started' active=1 key=tnsaxis:CameraApplicationPlatform/VMD/Camera1Profile1",
        "Motion Alarm 'started' active=1 key=",
        "Motion 'started' active=1 key=",
        "Video Motion Detection 'Profile 2 stopped' active=0 key=tnsaxis:CameraApplicationPlatform/VMD/Camera1Profile2",
        "Motion 'stopped' active=0 key=",
        "Tampering '' active=0 key=",
        "License plate detected '' active=0 key=",
    };
    EXPECT_EQ(events, expected);

    const auto objects = linesOfKind(run.lines, "objectPacket");
    // The new plate and its update give two object packets.
    ASSERT_EQ(objects.size(), 2U);
    const QJsonObject plate = objects[0]["items"].toArray()[0].toObject();
    EXPECT_EQ(plate["typeId"], "vorn.axis.object.LicensePlate");
    EXPECT_EQ(objects[0]["durationUs"].toInt(), 200000);
    // The box is scaled to the 1920 x 1080 frame. For example, x = 100 px gives 100/1920 ≈ 0.0521,
    // and height = 40 px gives 40/1080 ≈ 0.0370.
    EXPECT_NEAR(plate["boundingBox"].toObject()["x"].toDouble(), 100.0 / 1920, 1e-6);
    EXPECT_NEAR(plate["boundingBox"].toObject()["height"].toDouble(), 40.0 / 1080, 1e-6);
    // Both packets must use the same track id for the same car.
    EXPECT_EQ(objects[1]["items"].toArray()[0].toObject()["trackId"], plate["trackId"]); // the same car

    const auto bestShots = linesOfKind(run.lines, "bestShot");
    ASSERT_EQ(bestShots.size(), 1U);
    EXPECT_EQ(bestShots[0]["trackId"], plate["trackId"]);
    // The path is under the camera's plate app, and the credentials are placed in the URL so the
    // server can fetch the image.
    const QUrl imageUrl(bestShots[0]["imageUrl"].toString());
    EXPECT_EQ(imageUrl.path(), "/local/fflprapp/images/42.bmp");
    EXPECT_EQ(imageUrl.password(), kPassword);

    const auto searches = camera.requestsTo(FakeAxisCamera::kPlateSearchPath);
    ASSERT_EQ(searches.size(), 1U);
    // The camera is searched once, from the plate record's own time, 1'714'564'800'000.
    EXPECT_EQ(searches[0].query, "timestampFrom=1714564800000");

    const auto leaks = linesOfKind(run.lines, "leakCheck");
    ASSERT_EQ(leaks.size(), 1U);
    // The tool's leak check must find no live objects left once it has finished.
    EXPECT_EQ(leaks[0]["live"].toInt(), 0);

    // Everything the plugin logged at its most detailed level, and not one password.
    EXPECT_THAT(run.errors, HasSubstr("Emitting object:"));
    // The password reached the plugin and went into the image URL, yet it must not appear in the
    // log.
    EXPECT_THAT(run.errors, Not(HasSubstr(kPassword)));
}

// When the event service fails, the run still succeeds, but with no event types and therefore no
// events.
TEST(QuillwortThroughHost, CameraWithoutCatalogueGivesAnEmptyManifest)
{
    FakeAxisCamera camera;
    // A 500 from the event service stands for a camera whose catalogue cannot be read.
    camera.setReply(FakeAxisCamera::kEventServicePath, vorn::testing::FakeHttpServer::Reply::withStatus(500));
    const ToolRun run = runHost(hostArguments(camera, {"motion_started.xml"}));
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    const auto manifests = linesOfKind(run.lines, "deviceAgentManifest");
    ASSERT_EQ(manifests.size(), 1U);
    // A compact dump checks every field of the empty manifest at once.
    EXPECT_EQ(QJsonDocument(manifests[0]["manifest"].toObject()).toJson(QJsonDocument::Compact).toStdString(),
              R"({"eventTypes":[],"supportedTypes":[],"typeLibrary":{"objectTypes":[]}})");
    EXPECT_TRUE(linesOfKind(run.lines, "eventPacket").empty());
    EXPECT_THAT(run.errors, HasSubstr("Couldn't fetch notification types"));
}

// The catalogue's names are the camera's text: its topics (element names), display names and state items
// may hold what breaks, hides or reorders a log line. The most detailed log, which lists the catalogue and
// the event types made of it, quotes each of them. Names run as long as the catalogue keeps them; a longer
// one, left out, still runs for kilobytes in the quoted reply.
TEST(QuillwortThroughHost, LogQuotesTheCataloguesNames)
{
    using vorn::vms_server::testing::hostileText;
    // Cuts each hostile text to 200 characters, short enough to be kept as a name. The "Too long"
    // name below is left uncut.
    const auto kept = [](const char* prefix) { return hostileText(prefix).substr(0, 200); };
    FakeAxisCamera camera;
    const std::string group = kept("Group");
    const std::string leaf = kept("Leaf");
    // Builds one rule group holding a single property topic with a boolean state item, plus one
    // element whose name is too long to keep.
    camera.setTopicSet("<tns1:RuleEngine aev:NiceName=\"" + kept("Nice rules") + "\"><" + group + ">" + //
                       "<" + leaf + " wstop:topic=\"true\" aev:NiceName=\"" + kept("Nice leaf") + "\">" +
                       "<aev:MessageInstance aev:isProperty=\"true\"><aev:DataInstance>" +
                       "<aev:SimpleItemInstance Type=\"xsd:boolean\" Name=\"" + kept("State") +
                       "\" isPropertyState=\"true\"/></aev:DataInstance></aev:MessageInstance>" + //
                       "</" + leaf + "></" + group + "></tns1:RuleEngine>" +                      //
                       "<tns1:Long aev:NiceName=\"" + hostileText("Too long") + "\"/>");

    // The host ends once it has handed over its packets.
    const ToolRun run = runHost(hostArguments(camera, {"motion_started.xml"}));
    // The run must end cleanly even with these names in the catalogue.
    EXPECT_EQ(run.exitCode, 0);
    const auto manifests = linesOfKind(run.lines, "deviceAgentManifest");
    ASSERT_EQ(manifests.size(), 1U);
    // Only the leaf topic with its state becomes an event type. The log is shown if the count
    // differs.
    EXPECT_EQ(manifests[0]["manifest"].toObject()["eventTypes"].toArray().size(), 1) << run.errors;

    // The log is read as bytes so that any control characters it holds are matched as they stand.
    const QByteArray log = QByteArray::fromStdString(run.errors);
    EXPECT_TRUE(log.contains("Notification types:"));
    EXPECT_TRUE(log.contains("Event types:"));
    // Checks that each hostile name in the log appears only in quoted form.
    vorn::vms_server::testing::expectHostileTextQuoted(log);
}

} // namespace
