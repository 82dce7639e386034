/*
 * Keeps an event subscription at a camera's LAPI alive and turns what the camera sends into
 * metadata. A subscribe first probes the camera with a bare TCP connect to learn the local address
 * it can reach, then POSTs that address and the port of a Subscription's receiver. A timer then
 * renews it with PUTs and resubscribes after too many failed renewals. Pushes reach per-path alarm
 * and structure processors, and video frames reach the same structure processor under a mutex.
 * Replaced or lost subscriptions are queued as cancels and sent one at a time. Most state is
 * touched only on the timer's AIO thread, which the public methods enter synchronously.
 */
#include "metadata_monitor.h"

#include <climits>
#include <cmath>
#include <optional>
#include <stdexcept>

#include <sys/socket.h>

#include <vorn/log_support/assert.h>
#include <vorn/log_support/log.h>
#include <vorn/log_support/peer_text.h>
#include <vorn/network/host_address.h>
#include <vorn/network/http/default_port.h>
#include <vorn/network/socket_address.h>
#include <vorn/sdk/helpers/plugin_diagnostic_event.h>
#include <vorn/utils/scope_guard.h>
#include <vorn/utils/sync_result.h>
#include <vorn/vms_server_plugins/utils/status_line_text.h>

#include "alarm_processor.h"
#include "device_agent.h"
#include "engine.h"
#include "lapi.h"
#include "sei_processor.h"

namespace vorn::vms_server_plugins::analytics::uniview {

using vorn::log_support::PeerText;
using vorn::vms_server_plugins::utils::statusLineText;

using Json = vorn::kit::detail::json11::Json;
using namespace vorn::network;
using namespace vorn::sdk;
using namespace std::chrono_literals;
using Level = IPluginDiagnosticEvent::Level;

namespace {

// Shared by every monitor and read in each subscribe answer's completion on an AIO thread while
// tests set it from their own thread, hence atomic.
std::atomic<MetadataMonitor::SubscribeAnswerHook> s_subscribeAnswerHookForTests{nullptr};

} // namespace

// Two HTTP clients are made: one for subscribe and renew, and one owned by the cancel sender, so a
// cancel never waits behind a renewal on the same client.
MetadataMonitor::MetadataMonitor(DeviceAgent* deviceAgent)
    : m_deviceAgent(deviceAgent)
{
    m_httpClient = m_deviceAgent->makeHttpClient();
    // Completions of this client then run on the thread where the timer's callbacks run, so the
    // members they touch are used from that one thread.
    m_httpClient->bindToAioThread(m_timer.getAioThread());
    m_cancelSender = std::make_unique<CancelSender>(m_deviceAgent->makeHttpClient(), m_timer.getAioThread(),
                                                    &m_deviceAgent->engine()->cancelSenderKeeper());
}

// The guard goes first, so that no wrapped completion can start once destruction has begun; the
// rest runs on the AIO thread so that it cannot interleave with a completion.
MetadataMonitor::~MetadataMonitor()
{
    m_asyncOperationGuard.reset();
    m_timer.executeInAioThreadSync([this] {
        m_timer.pleaseStopSync();
        const vorn::utils::log::Tag tag(log_support::objectLogTag(this));
        // A subscribe in flight may have made a subscription at the camera, or make it yet.
        std::optional<CancelSender::Cancel> madeInFlight;
        // Unanswered: the client still carries the POST, so it moves to the cancel sender, which
        // learns the outcome through onAdoptedSubscribeDone. Answered but not handled (the lock at
        // the completion failed): the answer is still in the client, so it is read here before the
        // client stops.
        const bool adopt = m_subscribeInFlight && !m_subscribeInFlight->answered;
        if (adopt) {
            m_subscribeInFlight->adoptedBy = m_cancelSender.get();
            m_cancelSender->adoptSubscribe(std::move(m_httpClient), m_deviceAgent->lapiUrl(kSubscriptionPath));
        } else {
            if (m_subscribeInFlight) {
                madeInFlight = CancelSender::subscriptionMadeBy(
                    *m_httpClient, m_deviceAgent->lapiUrl(kSubscriptionPath), nowSeconds(), tag);
            }
            m_httpClient->pleaseStopSync();
        }
        if (m_probeSocket)
            m_probeSocket->pleaseStopSync();
        m_probeSocket.reset();
        // Everything still owed to the camera (queued, lost, current, and the one made in flight)
        // goes to the cancel sender in one batch.
        m_cancelSender->release(cancelsForRelease(madeInFlight), tag);
        m_subscription.reset(); // stops the receiver
    });
    // The engine sends the rest: the agent's release does not wait for the camera.
    m_deviceAgent->engine()->cancelSenderKeeper().keep(std::move(m_cancelSender));
    // processVideoFrame and the structure push processor create and use this processor under the
    // same mutex.
    const std::lock_guard<std::mutex> lock(m_structureProcessorMutex);
    m_structureProcessor.reset();
}

// The id is read from an atomic copy, since logging may happen on threads other than the AIO
// thread.
QString MetadataMonitor::logTagSuffix() const
{
    const int id = m_loggedSubscriptionId.load(std::memory_order_relaxed);
    return QStringLiteral("%1 Sub %2")
        .arg(m_deviceAgent->deviceUrlText(), id == kNoSubscription ? QStringLiteral("N/A") : QString::number(id));
}

// Whole seconds of server time, truncated: 5'250'000 us gives 5.
int64_t MetadataMonitor::nowSeconds() const
{
    return m_deviceAgent->serverTimeUs() / 1'000'000;
}

// The granted lifetime is the difference of two camera clock readings, so an offset between the
// camera's clock and the server's does not matter. For example, CurrentTime 1000 and
// TerminationTime 1060 give 60 s, unless that exceeds the requested duration. A zero, negative,
// oversized or unreadable grant falls back to the requested duration.
std::chrono::seconds MetadataMonitor::grantedLifetime(const Json& reply)
{
    const auto seconds = [](const Json& value) -> std::optional<int64_t> {
        if (!value.is_number())
            return std::nullopt;
        // Truncation is toward zero, so 59.9 becomes 59.
        const double number = std::trunc(value.number_value());
        // Written as a negated comparison so that NaN, which compares false with everything, is
        // rejected too; the bound keeps the later cast to int64_t in range.
        if (!(std::fabs(number) <= kMaxCameraSeconds))
            return std::nullopt; // NaN, infinity, or out of range
        return static_cast<int64_t>(number);
    };
    const std::chrono::seconds requested{kSubscriptionDuration};
    const Json& data = reply["Response"]["Data"];
    const std::optional<int64_t> currentTime = seconds(data["CurrentTime"]);
    const std::optional<int64_t> terminationTime = seconds(data["TerminationTime"]);
    if (!currentTime || !terminationTime)
        return requested;
    const std::chrono::seconds lifetime{*terminationTime - *currentTime};
    if (lifetime <= std::chrono::seconds::zero() || lifetime > requested)
        return requested;
    return lifetime;
}

int64_t MetadataMonitor::expirationTimeFromResponse(const Json& reply, int64_t nowSeconds)
{
    // The expiration time is on the server clock: the local now plus the camera's lifetime.
    return nowSeconds + grantedLifetime(reply).count();
}

// A long grant is renewed kRenewMargin before it ends. A short one (at most kShortGrant left) is
// renewed at half of what remains, but never sooner than kMinRenewDelay: 20 s left gives 10 s
// unless kMinRenewDelay is larger. A remaining time of zero or less also gives kMinRenewDelay.
std::chrono::seconds MetadataMonitor::renewDelay(int64_t expirationTime, int64_t nowSeconds)
{
    const int64_t remaining = expirationTime - nowSeconds;
    if (remaining > kShortGrant.count())
        return std::chrono::seconds(remaining - kRenewMargin.count());
    return std::max(kMinRenewDelay, std::chrono::seconds(remaining / 2));
}

http::BufferSource MetadataMonitor::makeJsonBody(const Json& value)
{
    return http::BufferSource(kJsonContentType, value.dump());
}

// Blocks the calling thread until the subscribe attempt ends; the AIO-thread steps before and
// after it each run synchronously.
void MetadataMonitor::startMonitoring()
{
    bool hadSubscription = false;
    m_timer.executeInAioThreadSync([&] {
        hadSubscription = m_subscription != nullptr;
        if (hadSubscription)
            VN_LOG(3, this, "Discarding existing subscription [%1]", m_subscription->toString());
    });

    std::unique_ptr<Subscription> subscription = subscribeSync();

    m_timer.executeInAioThreadSync([&] {
        // The old subscription's receiver served pushes until now; it goes (and is cancelled at the camera)
        // whether or not the new attempt succeeded.
        if (m_subscription)
            m_lostSubscriptions.push_back(cancelOf(*m_subscription));
        // When the new subscription exists, setSubscription sends the cancels of the lost ones;
        // otherwise they are cancelled at once and a retry is scheduled.
        setSubscription(std::move(subscription));
        if (!m_subscription) {
            VN_LOG(3, this, "Subscription failed");
            cancelLostSubscriptions();
            scheduleSubscriptionRenew(kRetryDelay);
        } else {
            scheduleSubscriptionRenew(m_subscription->renewDelay());
        }
    });
}

// The renew timer is not stopped here: when it fires, onTimer finds no subscription and
// resubscribes only if the agent still needs any type.
void MetadataMonitor::stopMonitoring()
{
    m_timer.executeInAioThreadSync([this] {
        if (!m_subscription)
            return;
        // The subscription goes first: a cancel of the current subscription's id is never sent.
        const PendingCancel cancel = cancelOf(*m_subscription);
        setSubscription(nullptr);
        unsubscribeAsync(cancel);
    });
}

// After this no wrapped completion runs and the timer is idle. Because the in-flight marker is
// dropped, the destructor no longer hands an unanswered subscribe to the cancel sender.
void MetadataMonitor::cancelPendingOperations()
{
    m_asyncOperationGuard.reset();
    m_timer.cancelSync();
    m_timer.executeInAioThreadSync([this] {
        m_httpClient->pleaseStopSync();
        m_subscribeInFlight.reset();
        if (m_probeSocket)
            m_probeSocket->pleaseStopSync();
        m_probeSocket.reset();
    });
}

void MetadataMonitor::setSubscribeAnswerHookForTests(SubscribeAnswerHook hook)
{
    s_subscribeAnswerHookForTests.store(hook, std::memory_order_relaxed);
}

void MetadataMonitor::setRequestTimeoutForTests(std::chrono::milliseconds timeout)
{
    m_timer.executeInAioThreadSync([this, timeout] {
        // All three time-outs of the client get the same value, as does the cancel sender.
        m_httpClient->setTimeouts({timeout, timeout, timeout});
        m_cancelSender->setRequestTimeoutForTests(timeout);
    });
}

std::unique_ptr<Subscription> MetadataMonitor::subscribeSync()
{
    // A completion dropped unrun (its guard was reset during the wait) ends the wait with no subscription.
    const auto result = std::make_shared<vorn::utils::SyncResult<std::unique_ptr<Subscription>>>();
    subscribeAsync(
        [fulfiller = vorn::utils::FulfilOnDestruction(result)](std::unique_ptr<Subscription> subscription) mutable {
            fulfiller.fulfil(std::move(subscription));
        });
    // Blocks the calling thread until the completion fulfils the result, or its fulfiller is
    // destroyed unrun.
    return result->wait();
}

// The whole sequence (probe, then POST) starts on the AIO thread; each step is wrapped by the
// guard, so a cancel or destruction silently drops it.
void MetadataMonitor::subscribeAsync(SubscribeCompletion completion)
{
    m_timer.dispatch(m_asyncOperationGuard.wrap([this, completion = std::move(completion)]() mutable {
        const vorn::utils::Url url = m_deviceAgent->lapiUrl(kSubscriptionPath);
        probeAsync(url, m_asyncOperationGuard.wrap([this, url,
                                                    completion = std::move(completion)](QString localAddress) mutable {
            if (localAddress.isEmpty()) {
                VN_LOG(5, this, "Probing %1 failed", urlLogText(url));
                // An empty local address is the probe's only failure signal.
                return completion(nullptr);
            }
            std::unique_ptr<Subscription> subscription;
            try {
                // The receiver listens on the address that the probe's connection used locally,
                // which is the address named to the camera in the body below.
                subscription = std::make_unique<Subscription>(localAddress, m_timer.getAioThread());
                subscription->setCameraHost(url.host(QUrl::FullyDecoded));
            } catch (const std::exception& e) {
                pushDiagnosticEvent(Level::error, "Event subscription", e.what());
                VN_LOG(5, this, "%1", e.what());
                return completion(nullptr);
            }
            Json::object body{
                {"AddressType", 0},
                {"IpAddress", subscription->serverHost()},
                {"Port", static_cast<int>(subscription->serverPort())},
                {"Duration", kSubscriptionDuration},
            };
            // Shared by the completion and the destructor: it records whether the answer came and
            // whether the cancel sender adopted the request.
            m_subscribeInFlight = std::make_shared<SubscribeInFlight>();
            // Guarded by hand: the monitor's destructor reads an answer that came after its guard ended.
            m_httpClient->doPost(
                url, makeJsonBody(Json(std::move(body))),
                [this, inFlight = m_subscribeInFlight, guard = m_asyncOperationGuard.sharedGuard(),
                 subscription = std::move(subscription), completion = std::move(completion)]() mutable {
                    if (const SubscribeAnswerHook hook = s_subscribeAnswerHookForTests.load(std::memory_order_relaxed))
                        hook(*guard);
                    // The destructor set adoptedBy only after the monitor's guard had ended, so
                    // `this` must not be touched on this path.
                    if (inFlight->adoptedBy)
                        return inFlight->adoptedBy->onAdoptedSubscribeDone(); // the monitor is gone
                    // Set before the lock is tried, so that a destructor finding the lock dead
                    // reads this answer itself instead of adopting the client.
                    inFlight->answered = true;
                    const vorn::utils::AsyncOperationGuard::SharedGuard::Lock lock = guard->lock();
                    if (!lock)
                        return;
                    m_subscribeInFlight.reset();
                    onSubscribeRequestCompleted(std::move(subscription), std::move(completion));
                });
        }));
    }));
}

void MetadataMonitor::probeAsync(const vorn::utils::Url& url, ProbeCompletion completion)
{
    // A URL without a port gets the default port of its scheme.
    const int port = url.port(http::defaultPortForScheme(url.scheme().toStdString()));
    const SocketAddress target(HostAddress(url.host(QUrl::FullyDecoded)), static_cast<uint16_t>(port));

    // Only one probe exists at a time; a newer probe stops the previous one before replacing it.
    if (m_probeSocket)
        m_probeSocket->pleaseStopSync();
    // A camera at an IPv6 address is probed over IPv6, and its receiver listens there.
    m_probeSocket = std::make_unique<TCPSocket>(target.address.isIpV6() ? AF_INET6 : AF_INET, m_timer.getAioThread());
    m_probeSocket->setNonBlockingMode(true);
    // The send time-out is applied before connecting and bounds the connect.
    m_probeSocket->setSendTimeout(static_cast<unsigned int>(kProbeSendTimeout.count()));
    const int64_t startUs = m_deviceAgent->serverTimeUs();
    m_probeSocket->connectAsync(target, m_asyncOperationGuard.wrap([this, startUs, completion = std::move(completion)](
                                                                       SystemError::ErrorCode code) mutable {
        QString localAddress;
        // The local address of the connected socket is the one the camera can reach this server
        // on; on any error it stays empty.
        if (code == SystemError::noError)
            localAddress = QString::fromStdString(m_probeSocket->getLocalAddress().address.toString());
        VN_LOG(5, this, "Probing %1 took %2 msec with result code %3", PeerText(m_probeSocket->getForeignHostName()),
               (m_deviceAgent->serverTimeUs() - startUs) / 1000, code);
        // Nothing goes over the connection: it closes now instead of idling at the camera (which has few
        // connections to give) for as long as the subscription lasts. The object itself stays until the
        // next probe or a stop, since this runs inside its completion.
        m_probeSocket->pleaseStopSync();
        completion(localAddress);
    }));
}

// The scope guard calls the completion exactly once on every return path, and passes the
// subscription only after success; on any failure the subscription (and its receiver) is dropped.
void MetadataMonitor::onSubscribeRequestCompleted(std::unique_ptr<Subscription> subscription,
                                                  SubscribeCompletion completion)
{
    bool succeeded = false;
    const vorn::utils::ScopeGuard finish([&] { completion(succeeded ? std::move(subscription) : nullptr); });

    const std::optional<LapiReply> reply = readAnswer("Subscribe");
    if (!reply)
        return;
    if (reply->status == LapiReply::Status::deviceError) {
        VN_LOG(5, this, "Subscribe request failed with device error code %1 (%2), data: %3", reply->code,
               PeerText(reply->text), PeerText(m_httpClient->fetchMessageBodyBuffer()));
        return;
    }
    // json11 gives 0 for a missing or non-number id. A negative id is logged and not stored, yet
    // the subscription still counts as made.
    const int id = reply->json["Response"]["CreatedID"].int_value();
    if (id >= 0)
        subscription->setId(id);
    else
        VN_LOG(5, this, "Invalid subscription id %1", id);
    // One reading of the clock for the expiration time and the renewal delay alike.
    const int64_t now = nowSeconds();
    const int64_t expirationTime = expirationTimeFromResponse(reply->json, now);
    subscription->setExpirationTime(expirationTime);
    subscription->setRenewDelay(renewDelay(expirationTime, now));
    // A stamp from nextExchange that retryFailedCancels compares with the stamps of cancel tries
    // and failures.
    subscription->setSubscribedAt(nextExchange());
    succeeded = true;
}

// Every change of subscription restarts the renew count and reinstalls the push processors. Lost
// subscriptions are cancelled only once a new one exists, except one whose id the camera has given
// again to the new subscription. With no new subscription they stay queued for the caller to
// handle.
void MetadataMonitor::setSubscription(std::unique_ptr<Subscription> subscription)
{
    m_renewAttempts = 0;
    std::unique_ptr<Subscription> previous = std::exchange(m_subscription, std::move(subscription));
    m_loggedSubscriptionId = m_subscription ? m_subscription->id() : kNoSubscription;
    previous.reset(); // its receiver stops
    installProcessors();
    if (m_subscription) {
        for (const PendingCancel& cancel : std::exchange(m_lostSubscriptions, {})) {
            if (cancel.id != m_subscription->id())
                unsubscribeAsync(cancel);
        }
    }
}

// The processors are matched by the decoded paths of the two notification URLs. An alarm processor
// is made fresh for each push, while the structure processor keeps its state across pushes and is
// shared with processVideoFrame.
void MetadataMonitor::installProcessors()
{
    if (!m_subscription)
        return;
    const std::string alarmPath = m_deviceAgent->lapiUrl(kAlarmNotificationPath).path(QUrl::FullyDecoded).toStdString();
    const std::string structurePath =
        m_deviceAgent->lapiUrl(kStructureNotificationPath).path(QUrl::FullyDecoded).toStdString();
    m_subscription->installProcessor(alarmPath, {},
                                     [this](const QString&, std::string_view body, const ParsedPush& push) {
                                         return AlarmProcessor(m_deviceAgent).process(body, push);
                                     });
    // Structure pushes are read with the list caps of StructureProcessor; alarm pushes get none.
    m_subscription->installProcessor(structurePath, StructureProcessor::listCaps(),
                                     [this](const QString&, std::string_view body, const ParsedPush& push) {
                                         MetadataPackets packets;
                                         PushAnswer answer = PushAnswer::ok;
                                         {
                                             const std::lock_guard<std::mutex> lock(m_structureProcessorMutex);
                                             if (!m_structureProcessor)
                                                 m_structureProcessor =
                                                     std::make_unique<StructureProcessor>(m_deviceAgent);
                                             answer = m_structureProcessor->process(body, push, &packets);
                                         }
                                         // Packets are delivered after the lock is released, so
                                         // the metadata handler is never called while the
                                         // structure processor's mutex is held.
                                         deliver(packets);
                                         return answer;
                                     });
}

void MetadataMonitor::scheduleSubscriptionRenew(std::chrono::seconds delay)
{
    VN_LOG(6, this, "Scheduling renew in %1 seconds", delay.count());
    // The callback is guarded, so a timer firing after a cancel or destruction does nothing.
    m_timer.start(delay, m_asyncOperationGuard.wrap([this] { onTimer(); }));
}

// Each firing counts as an attempt; the count is reset only by setSubscription and a successful
// renewal. After kMaxRenewAttempts failed renewals in a row the subscription is treated as lost
// and a resubscribe follows. The timer also serves as the retry after a failed subscribe, when
// there is no subscription.
void MetadataMonitor::onTimer()
{
    ++m_renewAttempts;
    if (m_subscription) {
        if (m_renewAttempts <= kMaxRenewAttempts) {
            VN_LOG(5, this, "Renewing subscription %1/%2", m_renewAttempts, kMaxRenewAttempts);
            renewSubscriptionAsync();
            return;
        }
        pushDiagnosticEvent(Level::warning, "Event subscription lost",
                            QStringLiteral("Cannot renew analytic events subscription after %1 retries")
                                .arg(kMaxRenewAttempts)
                                .toStdString());
        VN_LOG(5, this, "Abort trying to renew, trying to resubscribe");
        m_lostSubscriptions.push_back(cancelOf(*m_subscription));
        setSubscription(nullptr);
    }
    // No type needed means no resubscribe and no further timer, so monitoring stays idle until
    // startMonitoring runs again.
    if (!m_deviceAgent->isAnyTypeNeeded())
        return;
    VN_LOG(5, this, "Resubscribing");
    subscribeAsync(m_asyncOperationGuard.wrap([this](std::unique_ptr<Subscription> subscription) {
        if (!subscription) {
            cancelLostSubscriptions();
            scheduleSubscriptionRenew(kRetryDelay);
            return;
        }
        setSubscription(std::move(subscription));
        scheduleSubscriptionRenew(m_subscription->renewDelay());
        pushDiagnosticEvent(Level::warning, "Event subscription recovered",
                            "Successfully resubscribed to analytic events");
        VN_LOG(5, this, "Resubscribe success");
    }));
}

void MetadataMonitor::renewSubscriptionAsync()
{
    if (!VN_CHECK(m_subscription))
        return scheduleSubscriptionRenew(kRetryDelay);
    VN_LOG(5, this, "Renewing subscription");
    // Stamped before the request goes out: a renewal answered after this stamp proves the camera
    // kept the subscription past any cancel failure stamped before it.
    m_renewalSentAt = nextExchange();
    const vorn::utils::Url url = subscriptionUrl(m_subscription->id());
    // The camera's host may have moved (a name, a new lease) since the subscribe: its pushes keep their room.
    m_subscription->setCameraHost(url.host(QUrl::FullyDecoded));
    m_httpClient->doPut(url, makeJsonBody(Json(Json::object{{"Duration", kSubscriptionDuration}})),
                        m_asyncOperationGuard.wrap([this] { onRenewRequestDone(); }));
}

// The scope guard schedules the next step on every path. Only a readable, non-error answer resets
// the attempt count and moves the expiration; other answers are retried after kRetryDelay with the
// count kept.
void MetadataMonitor::onRenewRequestDone()
{
    std::optional<int64_t> expirationTime;
    int64_t now = 0; //< The one reading of the clock behind expirationTime.
    const vorn::utils::ScopeGuard finish([&] {
        // Without a subscription there is nothing to renew: the next step resubscribes when types are
        // needed, instead of touching a subscription that is not there.
        if (!VN_CHECK(m_subscription))
            return scheduleSubscriptionRenew(kRetryDelay);
        if (!expirationTime)
            return scheduleSubscriptionRenew(kRetryDelay);
        m_renewAttempts = 0;
        m_subscription->setExpirationTime(*expirationTime);
        m_subscription->setRenewDelay(renewDelay(*expirationTime, now));
        scheduleSubscriptionRenew(m_subscription->renewDelay());
        // The successful renewal is the proof that retryFailedCancels needs to resend failed
        // cancels.
        retryFailedCancels(m_renewalSentAt);
    });

    const std::optional<LapiReply> reply = readAnswer("Renew");
    if (!reply)
        return;
    if (reply->status == LapiReply::Status::deviceError) {
        VN_LOG(5, this, "Renew request failed with device error code %1 (%2)", reply->code, PeerText(reply->text));
        return;
    }
    now = nowSeconds();
    expirationTime = expirationTimeFromResponse(reply->json, now);
}

// Returns nothing for a failed request or an unreadable body, after logging it; a device error is
// returned so that the caller can log it in its own words.
std::optional<LapiReply> MetadataMonitor::readAnswer(const char* request) const
{
    if (!m_httpClient->hasRequestSucceeded()) {
        VN_LOG(5, this, "%1 request failed with HTTP code [%2] sys error code [%3]", request,
               statusLineText(m_httpClient->response()), m_httpClient->lastSysErrorCode());
        return std::nullopt;
    }
    const std::string& body = m_httpClient->fetchMessageBodyBuffer();
    LapiReply reply = readLapiReply(body);
    if (reply.status == LapiReply::Status::unreadable) {
        VN_LOG(5, this, kLapiJsonParsingFailedFormat, reply.parseError, PeerText(body));
        return std::nullopt;
    }
    return reply;
}

void MetadataMonitor::cancelLostSubscriptions()
{
    // Without a new subscription, the lost ones are cancelled at once: a camera with few slots may keep one
    // that blocks every retry (its receiver is gone already, so it serves nothing).
    for (const PendingCancel& cancel : std::exchange(m_lostSubscriptions, {}))
        unsubscribeAsync(cancel);
}

vorn::utils::Url MetadataMonitor::subscriptionUrl(int id) const
{
    // The subscription's own resource, e.g. id 7 gives "<subscription path>/7"; the renewal PUT
    // and the cancels go to it.
    return m_deviceAgent->lapiUrl(QStringLiteral("%1/%2").arg(kSubscriptionPath).arg(id));
}

MetadataMonitor::PendingCancel MetadataMonitor::cancelOf(const Subscription& subscription)
{
    return {.id = subscription.id(), .expirationTime = subscription.expirationTime()};
}

// Cancels go out one at a time: a new one waits in the queue while another is in flight, and the
// running chain in sendNextCancel picks it up.
void MetadataMonitor::unsubscribeAsync(const PendingCancel& cancel)
{
    m_pendingCancels.push_back(cancel);
    if (!m_cancelInFlight)
        sendNextCancel();
}

bool MetadataMonitor::hasGrantRunOut(const PendingCancel& cancel, int64_t now) const
{
    return CancelSender::hasGrantRunOut(vorn::utils::log::Tag(log_support::objectLogTag(this)), cancel.id,
                                        cancel.expirationTime, now);
}

// Each cancel's completion calls this again, so the queue drains as a chain; m_cancelInFlight is
// cleared only when nothing is left to send.
void MetadataMonitor::sendNextCancel()
{
    // Checked right before the try: the queue may have waited for a cancel in flight, and meanwhile the
    // grant may have run out, or a camera that restarted may have given the id to the current subscription.
    const int64_t now = nowSeconds();
    const auto isStale = [&](const PendingCancel& cancel) {
        return hasGrantRunOut(cancel, now) || (m_subscription && cancel.id == m_subscription->id());
    };
    while (!m_pendingCancels.empty() && isStale(m_pendingCancels.front()))
        m_pendingCancels.pop_front();
    if (m_pendingCancels.empty()) {
        m_cancelInFlight = false;
        return;
    }
    PendingCancel cancel = m_pendingCancels.front();
    m_pendingCancels.pop_front();
    m_cancelInFlight = true;
    // Stamp of this try, compared in retryFailedCancels with the current subscription's
    // subscribedAt.
    cancel.triedAt = nextExchange();
    const vorn::utils::Url url = subscriptionUrl(cancel.id);
    // Not guarded: a re-selection must not cut a cancel short. The sender drops it before the monitor
    // goes, so this never runs after it.
    const vorn::utils::log::Tag tag(log_support::objectLogTag(this));
    m_cancelSender->send(url, cancel.id, tag, [this, cancel, tag](bool succeeded) {
        // The first try counts as attempt 1. A failure below kMaxCancelAttempts waits in
        // m_failedCancels; a failure at the limit is only logged.
        const int attempts = cancel.attempts + 1;
        if (!succeeded && attempts < kMaxCancelAttempts) {
            PendingCancel failed = cancel;
            failed.attempts = attempts;
            failed.failedAt = nextExchange();
            dropRunOutCancels();
            m_failedCancels.push_back(failed); // waits for a renewal that proves the camera kept it
        } else if (!succeeded) {
            VN_LOG(5, tag, "Subscription cancel for id %1 given up after %2 attempts", cancel.id, attempts);
        }
        sendNextCancel();
    });
}

// Failed cancels whose grant has run out are removed, by the same rule that makes sendNextCancel
// skip them as stale.
void MetadataMonitor::dropRunOutCancels()
{
    const int64_t now = nowSeconds();
    std::erase_if(m_failedCancels, [&](const PendingCancel& cancel) { return hasGrantRunOut(cancel, now); });
}

// Collects what the camera may still hold: queued cancels, lost subscriptions, the current one,
// and the one made in flight last. Each id is kept only at its last occurrence, so ids 3, 5, 3
// give 5 and the later 3.
std::vector<CancelSender::Cancel>
MetadataMonitor::cancelsForRelease(const std::optional<CancelSender::Cancel>& madeInFlight) const
{
    std::vector<CancelSender::Cancel> all;
    const auto add = [&](const PendingCancel& cancel) {
        all.push_back({.url = subscriptionUrl(cancel.id), .id = cancel.id, .expirationTime = cancel.expirationTime});
    };
    std::for_each(m_pendingCancels.begin(), m_pendingCancels.end(), add);
    std::for_each(m_lostSubscriptions.begin(), m_lostSubscriptions.end(), add);
    if (m_subscription)
        add(cancelOf(*m_subscription));
    if (madeInFlight)
        all.push_back(*madeInFlight);
    std::vector<CancelSender::Cancel> result;
    for (auto it = all.begin(); it != all.end(); ++it) {
        // An id that comes again later is cancelled there, once: the camera gave it again after a restart
        // (the newest subscription last of all), and the earlier subscription went with the restart.
        if (std::any_of(std::next(it), all.end(),
                        [&](const CancelSender::Cancel& later) { return later.id == it->id; }))
            continue;
        result.push_back(std::move(*it));
    }
    return result;
}

// Called only after a successful renewal, with a current subscription. For example, subscribedAt
// 10, triedAt 12, failedAt 13 and renewalSentAt 15 satisfy 10 < 12 and 15 > 13, so the cancel is
// queued again.
void MetadataMonitor::retryFailedCancels(uint64_t renewalSentAt)
{
    dropRunOutCancels();
    const uint64_t subscribedAt = m_subscription->subscribedAt();
    for (const PendingCancel& cancel : std::exchange(m_failedCancels, {})) {
        // A camera that restarted gives its ids out again: the current subscription may have this one.
        if (cancel.id == m_subscription->id())
            continue;
        // The camera gave the renewed subscription before the failed try and still renewed it after the
        // failure: it has not restarted since the try, and still holds what the try was meant for.
        if (subscribedAt < cancel.triedAt && renewalSentAt > cancel.failedAt)
            m_pendingCancels.push_back(cancel);
        else
            m_failedCancels.push_back(cancel); // no proof yet: a later renewal may give it
    }
    if (!m_cancelInFlight)
        sendNextCancel();
}

// Without a handler the event is dropped.
void MetadataMonitor::pushDiagnosticEvent(Level level, std::string caption, std::string description)
{
    const Ptr<vorn::sdk::analytics::IMetadataReceiver> receiver = m_deviceAgent->handler();
    if (!receiver)
        return;
    const auto event = makePtr<PluginDiagnosticEvent>(level, std::move(caption), std::move(description));
    receiver->receiveDiagnosticEvent(event.get());
}

// Objects parsed from the frame's SEI data go through the same structure processor as structure
// pushes, under its mutex, and it is swept after each frame that carried objects.
void MetadataMonitor::processVideoFrame(const uint8_t* data, int size)
{
    std::vector<Object> objects = SeiProcessor(data, size).parse();
    if (objects.empty())
        return;
    MetadataPackets packets;
    {
        const std::lock_guard<std::mutex> lock(m_structureProcessorMutex);
        if (!m_structureProcessor)
            m_structureProcessor = std::make_unique<StructureProcessor>(m_deviceAgent);
        packets = m_structureProcessor->sendObjects(std::move(objects), {}, std::nullopt);
        m_structureProcessor->sweep();
    }
    deliver(packets);
}

// Packets are handed over one by one to the handler current at the time of the call.
void MetadataMonitor::deliver(const MetadataPackets& packets) const
{
    if (packets.empty())
        return;
    const Ptr<vorn::sdk::analytics::IMetadataReceiver> receiver = m_deviceAgent->handler();
    if (!receiver)
        return; // dropped: nobody to hand them to
    for (const auto& packet : packets)
        receiver->receiveMetadata(packet.get());
}

} // namespace vorn::vms_server_plugins::analytics::uniview
