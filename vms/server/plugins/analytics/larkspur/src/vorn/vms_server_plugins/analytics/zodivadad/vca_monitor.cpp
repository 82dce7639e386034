/*
 * Runs the video-analytics push channel of a camera: it registers for the sections of the needed
 * event types, answers a 401 reply with a digest registration, then reads pushed frames and hands
 * their events to the device agent. Each read or send completion lands in an on… handler, which
 * calls readFrames(). frameStep() then reads frames from m_receiveBuffer in turns and passes each
 * one to the handler of its FrameUse. The turns stop once a handler has started a read, a send or
 * a reconnect. One FrameWork carries the reader and the event hand-over across steps, moves to the
 * work pool for large frames, and is kept in m_spareWork between reads. m_sections is written
 * under its mutex and copied into m_registeredSections when a request is built, so replies are
 * checked against the current connection's sections.
 */
#include "vca_monitor.h"

#include <map>
#include <optional>
#include <utility>

#include <QtNetwork/QAuthenticator>

#include <vorn/log_support/log.h>
#include <vorn/network/http/digest_authentication.h>

#include "channel_factory.h"
#include "device_agent.h"
#include "json_to_int.h"
#include "vca_command.h"

namespace vorn::vms_server_plugins::analytics::zodivadad {

using Json = vorn::kit::detail::json11::Json;

namespace {

// The reply's "result" as an integer; when jsonToInt gives nothing, kDefaultResultCode (200), so a
// reply without a result is taken as accepted, not as a 401.
int resultCode(const Json& reply)
{
    return jsonToInt(reply["result"]).value_or(VcaMonitor::kDefaultResultCode);
}

} // namespace

VcaMonitor::VcaMonitor(DeviceAgent* deviceAgent)
    : TcpDataMonitor(deviceAgent)
{}

VcaMonitor::~VcaMonitor()
{
    // Before m_sections and the rest go: the I/O thread may be in one of our handlers until then.
    stop();
}

std::string VcaMonitor::name()
{
    return kVcaChannelName;
}

std::string VcaMonitor::portSettingName() const
{
    return name() + ".Port";
}

bool VcaMonitor::setNeededTypes(const std::set<std::string>& neededEventTypeIds,
                                const std::set<std::string>& /*neededObjectTypeIds*/)
{
    // Event types without an internal section are skipped; types sharing a section add it once,
    // since this is a set.
    std::set<std::string> sections;
    for (const std::string& eventTypeId : neededEventTypeIds) {
        if (std::optional<std::string> section = m_deviceAgent->internalSection(eventTypeId))
            sections.insert(std::move(*section));
    }
    // Taken before the move below empties `sections`.
    const bool needed = !sections.empty();
    const std::lock_guard lock(m_sectionsMutex);
    m_sections = std::move(sections);
    return needed;
}

BasicBuffer<char> VcaMonitor::makeRegisterRequest()
{
    {
        const std::lock_guard lock(m_sectionsMutex);
        // A copy taken under the lock: later setNeededTypes() calls do not change what this
        // connection registered. checkSections() and the digest request use this copy.
        m_registeredSections = m_sections;
    }
    const QAuthenticator& credentials = m_deviceAgent->authenticator();
    Json::object request;
    for (const std::string& section : m_registeredSections)
        request[section] = "1";
    request["user"] = credentials.user().toStdString();
    request["password"] = credentials.password().toStdString();
    request["streamid"] = 0;
    return serializePacket(kRegister, Json(std::move(request)));
}

BasicBuffer<char> VcaMonitor::makeDigestRegisterRequest(const Json& reply)
{
    // Fields that are absent or not strings go in as empty strings.
    std::map<std::string, std::string> challenge;
    for (const char* name : {"nonce", "realm", "qop"})
        challenge[name] = reply[name].string_value();

    const QAuthenticator& credentials = m_deviceAgent->authenticator();
    const std::string user = credentials.user().toStdString();
    std::map<std::string, std::string> answer;
    // On failure the request is still sent with whatever `answer` holds, and the camera's reply
    // decides.
    if (!vorn::network::http::calcDigestResponse(kDigestMethod, user, credentials.password().toStdString(),
                                                 std::nullopt, kDigestUri, challenge, &answer)) {
        VN_LOG(5, this, "Warning: can't calculate digest authentication");
    }

    Json::object request;
    // The sections come from m_registeredSections, not a new copy, so both requests of one
    // connection ask for the same set.
    for (const std::string& section : m_registeredSections)
        request[section] = "1";
    request["user"] = user;
    request["streamid"] = 0;
    request["Authorization"] = "Digest";
    request["cmd"] = kDigestMethod;
    // The user goes as "user" above; the password never leaves.
    for (auto& [name, value] : answer) {
        if (name != "username")
            request[name] = std::move(value);
    }
    return serializePacket(kRegister, Json(std::move(request)));
}

bool VcaMonitor::checkSections(const Json& reply) const
{
    // A section that is missing from the reply, or not read as a number, passes; only an explicit
    // number other than 1 fails.
    for (const std::string& section : m_registeredSections) {
        const std::optional<int> state = jsonToInt(reply[section]);
        if (state && *state != 1)
            return false;
    }
    return true;
}

void VcaMonitor::readThen(ReadWait wait, CompletionHandler handler)
{
    // The lambda captures `this` and the member pointer, so the completion runs the handler on
    // this channel.
    readSome(wait, [this, handler](SystemError::ErrorCode code, std::size_t bytes) { (this->*handler)(code, bytes); });
}

void VcaMonitor::sendThen(CompletionHandler handler)
{
    m_socket->sendAsync(&m_sendBuffer, [this, handler](SystemError::ErrorCode code, std::size_t bytes) {
        (this->*handler)(code, bytes);
    });
}

// Lives across turns and across the pool: it is owned by the turn lambda, by the pool's
// completion, or parked in m_spareWork.
struct VcaMonitor::FrameWork
{
    explicit FrameWork(FrameUse use)
        : use(use)
    {}

    FrameUse use;
    std::optional<VcaFrameReader> reader; //< Made for the first frame, restarted for the others.
    bool reading = false;                 //< A frame is being read.
    /** A frame whose events are being handed over, in steps; its object, or the array of a chunked frame. */
    VcaParseResult frame;
    // While true, a step hands over one event and reads no frame, which keeps events in frame
    // order.
    bool handingOver = false;
    // True when frame.json is an array of events, not one object.
    bool chunked = false;
    // Index, in that array, of the next element to begin.
    std::size_t nextEvent = 0;
    std::optional<DeviceAgent::EventHandOver> event; //< The event being handed over.
    DeviceAgent::FrameBudget budget;                 //< The events of one frame share its bound of items.
};

void VcaMonitor::onRegisterReply(SystemError::ErrorCode code, std::size_t bytesRead)
{
    // A zero-byte read is the peer closing; it is handled like an error code.
    if (code != SystemError::noError || bytesRead == 0) {
        scheduleReconnect(QStringLiteral("Failed to register"));
        return;
    }
    readFrames(FrameUse::registerReply);
}

void VcaMonitor::onRegisterDigest(SystemError::ErrorCode code, std::size_t bytesSent)
{
    if (code != SystemError::noError || bytesSent == 0) {
        scheduleReconnect(QStringLiteral("Failed to register"));
        return;
    }
    VN_LOG(6, this, "Wait for digest registration reply.");
    // A reply is owed now, so the read waits forData.
    readThen(ReadWait::forData, &VcaMonitor::onRegisterDigestReply);
}

void VcaMonitor::onRegisterDigestReply(SystemError::ErrorCode code, std::size_t bytesRead)
{
    if (code != SystemError::noError || bytesRead == 0) {
        scheduleReconnect(QStringLiteral("Failed to register digest"));
        return;
    }
    readFrames(FrameUse::digestReply);
}

void VcaMonitor::onPush(SystemError::ErrorCode code, std::size_t bytesRead)
{
    if (code != SystemError::noError || bytesRead == 0) {
        scheduleReconnect(QStringLiteral("Push connection closed unexpectedly"));
        return;
    }
    readFrames(FrameUse::push);
}

void VcaMonitor::readFrames(FrameUse use)
{
    // The work of the last read, kept for the next: a read allocates nothing for it.
    std::unique_ptr<FrameWork> work = m_spareWork ? std::move(m_spareWork) : std::make_unique<FrameWork>(use);
    // A spare work keeps its last use, so the use is set anew.
    work->use = use;
    continueFrames(std::move(work));
}

void VcaMonitor::continueFrames(std::unique_ptr<FrameWork> work)
{
    // frameStep() returning true asks for another turn. The work lives in this lambda until
    // frameStep() moves it on.
    runInTurns([this, work = std::move(work)]() mutable { return frameStep(work); });
}

bool VcaMonitor::frameStep(std::unique_ptr<FrameWork>& work)
{
    // Event hand-over comes before any further frame read.
    if (work->handingOver) {
        handOverNextEvent(*work);
        return true;
    }
    // The first frame of this work constructs the reader; later frames restart it and reuse what
    // it holds.
    if (!work->reading) {
        if (work->reader)
            work->reader->restart();
        else
            work->reader.emplace(&m_receiveBuffer, this);
        work->reading = true;
    }
    // A read that the pool has ended is done already.
    if (!work->reader->step()) {
        // Frames of at most kReadOnThreadBytes keep reading on the I/O thread, one step per turn.
        if (work->reader->frameSize() <= kReadOnThreadBytes)
            return true;
        // The raw pointer lets the pool's lambda step the reader while the owning unique_ptr moves
        // into the completion. The pool steps until the read ends, then continueFrames() resumes
        // the turns, and the next step() call sees the read ended.
        FrameWork* const reading = work.get();
        runOnPool([reading] { return !reading->reader->step(); },
                  [this, work = std::move(work)]() mutable { continueFrames(std::move(work)); });
        // The work has moved out, so the turns end here and m_spareWork is left untouched.
        return false;
    }
    VcaParseResult frame = work->reader->result();
    // Cleared before the handler runs, so the next step restarts the reader for the following
    // frame.
    work->reading = false;
    bool more = false;
    switch (work->use) {
    case FrameUse::registerReply:
        more = onRegisterReplyFrame(frame, *work);
        break;
    case FrameUse::digestReply:
        more = onDigestReplyFrame(frame, *work);
        break;
    case FrameUse::push:
        more = onPushFrame(std::move(frame), *work);
        break;
    }
    // A handler returns false after it has started a read, a send or a reconnect. On true, the
    // work stays in the turns for the next buffered frame or the event hand-over.
    if (!more)
        m_spareWork = std::move(work); // Nothing of it is in use: the next read takes it.
    return more;
}

bool VcaMonitor::onRegisterReplyFrame(const VcaParseResult& reply, FrameWork& work)
{
    // The buffer keeps its bytes. The next read completes in onRegisterReply, which reads this
    // frame again.
    if (reply.status == ParseStatus::needMoreData) {
        readThen(ReadWait::forData, &VcaMonitor::onRegisterReply);
        return false;
    }
    if (reply.status == ParseStatus::error) {
        scheduleReconnect(QStringLiteral("Failed to parse register reply"));
        return false;
    }

    // Only a 401 switches to digest; any other code, including the default 200, is accepted.
    if (resultCode(reply.json) == kUnauthorizedCode) {
        VN_LOG(6, this, "Make digest auth");
        // m_sendBuffer holds the frame until the send completes.
        m_sendBuffer = makeDigestRegisterRequest(reply.json);
        sendThen(&VcaMonitor::onRegisterDigest);
        return false;
    }
    if (!checkSections(reply.json))
        VN_LOG(5, this, "Warning: not all sections are catching");
    VN_LOG(6, this, "Waiting for messages without digest auth");
    work.use = FrameUse::push; // The camera may have pushed right behind its reply.
    return true;
}

bool VcaMonitor::onDigestReplyFrame(const VcaParseResult& reply, FrameWork& work)
{
    if (reply.status == ParseStatus::needMoreData) {
        readThen(ReadWait::forData, &VcaMonitor::onRegisterDigestReply);
        return false;
    }
    if (reply.status == ParseStatus::error) {
        scheduleReconnect(QStringLiteral("Digest registration reply not parsed"));
        return false;
    }

    const int result = resultCode(reply.json);
    // A 401 after the digest answer means it was refused, and the connection is dropped.
    if (result == kUnauthorizedCode) {
        scheduleReconnect(QStringLiteral("Register digest: got unexpected code %1").arg(result));
        return false;
    }
    if (!checkSections(reply.json))
        VN_LOG(5, this, "Warning: not all sections are catching");
    // From here on, this work's frames are pushes, including any frames already in the buffer.
    work.use = FrameUse::push;
    return true;
}

bool VcaMonitor::onPushFrame(VcaParseResult frame, FrameWork& work)
{
    if (frame.status == ParseStatus::needMoreData) {
        // Between frames the camera may stay silent for ever; inside one it owes the rest.
        readThen(m_receiveBuffer.size() == 0 ? ReadWait::idle : ReadWait::forData, &VcaMonitor::onPush);
        return false;
    }
    if (frame.status == ParseStatus::error) {
        scheduleReconnect(QStringLiteral("Push data parse failed"));
        return false;
    }

    switch (frame.command) {
    case kVcaCount:
    case kRegionalCount:
    case kBasicAlarm:
    case kRadar:
        // A single-object command whose payload is not an object is dropped without a log line,
        // and reading goes on.
        if (frame.json.is_object())
            handOver(std::move(frame), /*chunked*/ false, work);
        break;
    case kVcaAlarm:
    case kFace:
        // A chunked command is handed over whatever its json is; a null json gives an empty array,
        // so the hand-over ends at its first step.
        handOver(std::move(frame), /*chunked*/ true, work);
        break;
    default:
        // An unknown command is logged and skipped, and the connection stays.
        VN_LOG(5, this, "Not implemented code %1", frame.command);
        break;
    }
    return true;
}

void VcaMonitor::handOver(VcaParseResult frame, bool chunked, FrameWork& work)
{
    work.frame = std::move(frame);
    work.chunked = chunked;
    work.nextEvent = 0;
    // A fresh budget for each frame: all of its events share one bound of items.
    work.budget = {};
    work.handingOver = true;
}

void VcaMonitor::handOverNextEvent(FrameWork& work)
{
    if (!work.event) {
        // The frame's object, or the next of its array.
        const Json::array_view events =
            work.chunked ? work.frame.json.array_items() : Json::array_view(&work.frame.json, 1);
        bool last = work.nextEvent >= events.size();
        if (!last) {
            const Json& element = events[work.nextEvent++];
            if (!element.is_object()) {
                VN_LOG(5, this, "Parse failed: Unexpected element in array");
                // A non-object element ends the frame's hand-over, and the elements after it are
                // dropped.
                last = true;
            } else {
                // beginEvent() may give nothing for an element, and it may mark the budget
                // exhausted.
                if (auto event = m_deviceAgent->beginEvent(work.frame.command, element, &work.budget))
                    work.event.emplace(std::move(*event));
            }
        }
        if (!work.event) {
            // With no event begun, the frame ends if it ran out, hit a bad element, exhausted the
            // budget or used its last element. Otherwise the next step tries the next element.
            // Example: in an array of 3 whose second element begins no event, that step returns
            // with nextEvent 2, and the following step begins the third.
            if (last || work.budget.exhausted || work.nextEvent == events.size()) {
                work.handingOver = false;
                work.frame = {};
            }
            return;
        }
    }
    // An event handed over in steps takes the following turns until its step() reports done.
    if (!work.event->step())
        return;
    work.event.reset();
    const std::size_t events = work.chunked ? work.frame.json.array_items().size() : 1;
    // Clearing the frame frees its parsed JSON and image before the next frame is read.
    if (work.budget.exhausted || work.nextEvent == events) {
        work.handingOver = false;
        work.frame = {};
    }
}

} // namespace vorn::vms_server_plugins::analytics::zodivadad
