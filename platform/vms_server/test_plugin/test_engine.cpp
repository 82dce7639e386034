/*
 * Implements the test engine: a fixed engine manifest, acceptance of devices by vendor, creation
 * of a TestDeviceAgent per device, and the server clock those agents stamp metadata with. Cameras
 * of kUnsupportedVendor are refused by supportsDevice, and kUnreachableVendor gets a network
 * failure from createDeviceAgent instead of an agent.
 */
#include "test_engine.h"

#include <cstring>

#include <vorn/log_support/log.h>
#include <vorn/sdk/helpers/error.h>
#include <vorn/sdk/helpers/string.h>

#include "test_device_agent.h"
#include "test_plugin.h"

namespace vorn::vms_server::test_plugin {

TestEngine::TestEngine(TestPlugin* plugin)
    : m_plugin(plugin)
{}

void TestEngine::getManifest(sdk::Result<const sdk::IString*>* outResult) const
{
    *outResult = sdk::Result<const sdk::IString*>(
        new sdk::String(R"({"capabilities":"needUncompressedVideoFrames_none","streamTypeFilter":"metadata"})"));
}

bool TestEngine::supportsDevice(const sdk::analytics::IDeviceDescription* deviceDescription) const
{
    // A missing description or vendor counts as supported; only an exact match with
    // kUnsupportedVendor is refused.
    const char* vendor = deviceDescription ? deviceDescription->vendor() : nullptr;
    return !vendor || std::strcmp(vendor, kUnsupportedVendor) != 0;
}

void TestEngine::createDeviceAgent(sdk::Result<sdk::analytics::IDeviceAgent*>* outResult,
                                   const sdk::analytics::IDeviceDescription* deviceDescription)
{
    // Level 5: shown only when the host passes a detailed log level on to the library.
    VN_LOG(5, this, "Creating a device agent for vendor %1", deviceDescription ? deviceDescription->vendor() : "");
    if (deviceDescription && std::strcmp(deviceDescription->vendor(), kUnreachableVendor) == 0) {
        *outResult = sdk::error(sdk::ErrorCode::networkFailure, "The camera did not answer");
        return;
    }
    *outResult = sdk::Result<sdk::analytics::IDeviceAgent*>(new TestDeviceAgent(this));
}

int64_t TestEngine::serverTimeUs() const
{
    const auto hostServices = m_plugin->hostServices();
    // Host services report milliseconds; for example, 1234 ms becomes 1234000 us.
    return hostServices ? hostServices->serverTimeMs() * 1000 : 0;
}

} // namespace vorn::vms_server::test_plugin
