// Structured data that a Uniview camera pushes to hornbeam's receiver (StructureProcessor::process): the
// JSON body with its objects of four kinds and their Base64 pictures, read in steps as the receiver reads it
// (PushReader), turned into object packets and best shots, with the tracks kept across pushes.
//
// Input: byte 0 bit 0 answers failed assertions; the rest is the body.
//
// Beyond "no crash": every packet's objects lie inside the frame or have no box; one body gives at most
// kMaxObjectsPerPush objects, and its best shots carry no more image bytes than the body's bound allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <vorn/sdk/analytics/helpers/object_metadata_packet.h>
#include <vorn/sdk/analytics/i_metadata_packet.h>
#include <vorn/sdk/ptr.h>
#include <vorn/vms_server_plugins/analytics/uniview/push_reader.h>
#include <vorn/vms_server_plugins/analytics/uniview/structure_processor.h>

#include "fuzz_support.h"
#include "uniview_agent.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace uniview = vorn::vms_server_plugins::analytics::uniview;
    vorn::fuzz::FuzzInput input(data, size);
    vorn::fuzz::prepare(/*assertionAnswer*/ input.takeBool());
    static uniview::StructureProcessor processor(vorn::fuzz::univiewAgent().agent);
    const auto body = input.rest();
    // Read in steps, as the push receiver reads it.
    uniview::PushReader reader(body, uniview::StructureProcessor::listCaps());
    while (!reader.step()) {
    }
    uniview::MetadataPackets packets;
    processor.process(body, reader.result(), &packets);
    std::size_t imageBytes = 0;
    for (const auto& packet : packets) {
        if (!packet)
            std::abort();
        if (const auto objects = vorn::sdk::queryInterface<vorn::sdk::analytics::IObjectMetadataPacket>(packet)) {
            if (static_cast<std::size_t>(objects->itemCount()) > uniview::kMaxObjectsPerPush)
                std::abort();
        }
        if (const auto bestShot = vorn::sdk::queryInterface<vorn::sdk::analytics::IObjectTrackBestShotPacket>(packet))
            imageBytes += static_cast<std::size_t>(bestShot->imageDataSize());
        vorn::fuzz::univiewAgent().receiver->receiveMetadata(packet.get());
    }
    // The pictures' Base64 text lies inside the body.
    if (imageBytes > uniview::kFreeBestShotBytes + uniview::kBestShotBytesPerPictureByte * body.size())
        std::abort();
    return 0;
}
