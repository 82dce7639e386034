/*
 * Connects the server's calls to this camera's metadata processor. The log tag is built from the
 * device description, manifests are built from the types the processor reports, and type
 * selections and custom metadata packets are handed to the processor. The receiver pointer is
 * replaced and copied only under m_receiverMutex. Calls that return a Result run their work
 * through translateExceptions.
 */
#include "device_agent.h"

#include <vorn/log_support/peer_text.h>
#include <vorn/sdk/helpers/guarded_ptr.h>
#include <vorn/sdk/helpers/string.h>
#include <vorn/vms_server_plugins/utils/exception.h>
#include <vorn/vms_server_plugins/utils/server_text.h>

#include "device_agent_manifest.h"
#include "engine.h"

namespace vorn::vms_server_plugins::analytics::axis {

using namespace vorn::sdk;
using namespace vorn::sdk::analytics;
using vorn::vms_server_plugins::utils::textOf;
using vorn::vms_server_plugins::utils::translateExceptions;

namespace {

// Every line of the device agent and its processors carries the tag: the device's id and name are the
// server's text for it, quoted as any text from outside.
QString makeLogTag(const IDeviceDescription& deviceInfo)
{
    using vorn::log_support::peerLogText;
    // For example, channel 2 gives "<id>/2 : <name>", with the id and name quoted by peerLogText.
    return QStringLiteral("%1/%2 : %3")
        .arg(peerLogText(textOf(deviceInfo.id())), QString::number(deviceInfo.channel()),
             peerLogText(textOf(deviceInfo.name())));
}

} // namespace

// m_logTag reads m_deviceInfo after the move, so m_deviceInfo must be declared before m_logTag for
// this initialisation order to hold.
DeviceAgent::DeviceAgent(Engine* engine, Ptr<const IDeviceDescription> deviceInfo)
    : m_engine(engine)
    , m_deviceInfo(std::move(deviceInfo))
    , m_logTag(makeLogTag(*m_deviceInfo))
    , m_metadataProcessor(this)
{}

DeviceAgent::~DeviceAgent() = default;

void DeviceAgent::applySettings(Result<const IOptionMap*>*, const IOptionMap*) {}

void DeviceAgent::getManifest(Result<const IString*>* outResult) const
{
    translateExceptions(outResult, [this]() -> Result<const IString*> {
        // The manifest is rebuilt on each call from the processor's current event and object
        // types.
        return new String(deviceAgentManifest(m_metadataProcessor.eventTypes(), m_metadataProcessor.objectTypes()));
    });
}

void DeviceAgent::attachReceiver(IMetadataReceiver* receiver)
{
    replaceGuarded(m_receiverMutex, &m_handler, receiver);
}

Ptr<IMetadataReceiver> DeviceAgent::handler() const
{
    // Copied under the mutex, so the caller keeps its own reference while another thread may
    // replace m_handler.
    return copyGuarded(m_receiverMutex, m_handler);
}

void DeviceAgent::selectMetadataTypes(Result<void>* outResult, const IMetadataTypeSelection* selection)
{
    translateExceptions(outResult, [this, selection]() { m_metadataProcessor.setNeededTypes(selection); });
}

void DeviceAgent::consumeDataPacket(Result<void>* outResult, IDataPacket* dataPacket)
{
    translateExceptions(outResult, [this, dataPacket]() {
        // Other kinds of packets (compressed video) are none of this agent's business.
        if (const auto packet = queryInterface<ICustomMetadataPacket>(dataPacket))
            m_metadataProcessor.processMetadataPacket(packet);
    });
}

} // namespace vorn::vms_server_plugins::analytics::axis
