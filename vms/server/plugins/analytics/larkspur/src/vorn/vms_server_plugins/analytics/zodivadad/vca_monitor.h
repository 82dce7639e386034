// VcaMonitor: the video-analytics push channel of a camera without licence-plate recognition.
//
// After the base has connected it registers for the camera sections that the needed event types come
// from, with the camera's login, and answers a 401 with a digest registration. Then it reads the
// frames the camera pushes and hands every JSON event, with its command, to the device agent:
//
//     auto channel = std::make_unique<VcaMonitor>(deviceAgent);
//     channel->setAddress(SocketAddress(host, DeviceAgent::kVcaDefaultPort));
//     if (channel->setNeededTypes(eventTypeIds, objectTypeIds))  // any section needed?
//         channel->start();                  // DeviceAgent::beginEvent() runs on the channel's thread
//
// Rules (besides the base's): setNeededTypes() is called while the channel is stopped (the device
// agent stops it first); a connection registers with the sections it had when its request was built.
// The frame readers (vca_frame.h) do the byte work; this class only drives them on the receive buffer, in
// turns (TcpDataMonitor::runInTurns): a step reads a part of a frame or hands one event to the device agent,
// so a camera's large frames take turns with the other cameras of the I/O thread. Each camera's events go to
// the device agent in the order of its frames, and of the objects within a frame.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <vorn/kit/json.h>

#include "tcp_data_monitor.h"
#include "vca_frame.h"

namespace vorn::vms_server_plugins::analytics::zodivadad {

class VcaMonitor final : public TcpDataMonitor
{
public:
    /** The digest registration answers a challenge for this method and URI. */
    static constexpr char kDigestMethod[] = "GET";
    static constexpr char kDigestUri[] = "ipcsdk";
    /** The registration result when the reply has none. */
    static constexpr int kDefaultResultCode = 200;
    static constexpr int kUnauthorizedCode = 401;
    explicit VcaMonitor(DeviceAgent* deviceAgent);
    ~VcaMonitor() override;

    /** The channel's name; its settings are named after it. */
    static std::string name();

    std::string portSettingName() const override;
    /** The sections of the needed event types; true when there is any. Object types are not looked at. */
    bool setNeededTypes(const std::set<std::string>& neededEventTypeIds,
                        const std::set<std::string>& neededObjectTypeIds) override;
    BasicBuffer<char> makeRegisterRequest() override;

private:
    using CompletionHandler = void (VcaMonitor::*)(SystemError::ErrorCode, std::size_t);

    void onRegisterReply(SystemError::ErrorCode code, std::size_t bytesRead) override;
    void onRegisterDigest(SystemError::ErrorCode code, std::size_t bytesSent);
    void onRegisterDigestReply(SystemError::ErrorCode code, std::size_t bytesRead);
    void onPush(SystemError::ErrorCode code, std::size_t bytesRead);

    /** What a frame read from the receive buffer is for. */
    enum class FrameUse { registerReply, digestReply, push };
    /** The state of the frames read in turns: the frame being read, the events of one being handed over. */
    struct FrameWork;

    /**
     * Reads the frames at the front of the receive buffer in turns, each for `use`; then reads for more. A frame
     * larger than kReadOnThreadBytes is read on the work pool (TcpDataMonitor::runOnPool).
     */
    void readFrames(FrameUse use);
    void continueFrames(std::unique_ptr<FrameWork> work);
    /** One step of that; false once it has read, sent, reconnected or handed the work to the pool. */
    bool frameStep(std::unique_ptr<FrameWork>& work);
    /** What is done with a frame read; true to go on with the next frame in the buffer. */
    bool onRegisterReplyFrame(const VcaParseResult& reply, FrameWork& work);
    bool onDigestReplyFrame(const VcaParseResult& reply, FrameWork& work);
    bool onPushFrame(VcaParseResult frame, FrameWork& work);
    /** Hands the events of `frame` to the device agent in the next steps: its object, or those of its array. */
    void handOver(VcaParseResult frame, bool chunked, FrameWork& work);
    /** The next step of that. */
    void handOverNextEvent(FrameWork& work);
    void readThen(ReadWait wait, CompletionHandler handler);
    void sendThen(CompletionHandler handler);

    BasicBuffer<char> makeDigestRegisterRequest(const vorn::kit::detail::json11::Json& reply);
    /** False when the reply turns down a registered section (a number other than 1). */
    bool checkSections(const vorn::kit::detail::json11::Json& reply) const;

    mutable std::mutex m_sectionsMutex; //< Guards m_sections, read on the I/O thread for each request.
    std::set<std::string> m_sections;
    std::set<std::string> m_registeredSections; //< I/O thread only: those of the current connection.
    std::unique_ptr<FrameWork> m_spareWork;     //< I/O thread only: the work of the last read, for the next.
};

} // namespace vorn::vms_server_plugins::analytics::zodivadad
