/*
 * Sends DELETE requests that cancel a camera's subscriptions, one at a time over one client, and
 * keeps sending after its owner lets go. Before release() each outcome goes to the caller's
 * completion; afterwards sendNextReleased() drains a queue from each completion and drops cancels
 * whose grant has run out. An adopted subscribe adds its cancel to that queue once answered and
 * holds the sender open until then. The Keeper owns released senders, and markDone() tells it when
 * one has nothing left, which ends its destructor's wait.
 */
#include "cancel_sender.h"

#include <algorithm>
#include <utility>

#include <vorn/log_support/log.h>
#include <vorn/network/http/timeouts.h>
#include <vorn/utils/scaled_clock.h>

#include "lapi.h"
#include "metadata_monitor.h"

namespace vorn::vms_server_plugins::analytics::uniview {

using vorn::utils::log::Tag;

CancelSender::Keeper::Keeper(std::function<int64_t()> nowSeconds)
    : m_nowSeconds(std::move(nowSeconds))
{}

CancelSender::Keeper::~Keeper()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto sending = [this] {
        // Counts the kept senders whose cancels have not ended; it reads m_done and so runs only
        // under m_mutex.
        return std::count_if(m_senders.begin(), m_senders.end(), [](const auto& sender) { return !sender->m_done; });
    };
    const auto allDone = [&] { return sending() == 0; };
    if (!allDone()) {
        VN_LOG(5, this, "Waiting at most %1 s for the cancels of %2 released device agents", kShutdownWait.count(),
               sending());
    }
    const auto deadline = std::chrono::steady_clock::now() + vorn::utils::ScaledClock::toRealDuration(kShutdownWait);
    const bool ended = m_senderDone.wait_until(lock, deadline, allDone);
    // All senders, ended or not, leave the list here and are destroyed below; those still sending
    // are stopped by their destructors.
    std::vector<std::unique_ptr<CancelSender>> senders = std::exchange(m_senders, {});
    lock.unlock();
    if (!ended)
        VN_LOG(5, this, "Subscription cancels still unanswered after %1 s are cut short", kShutdownWait.count());
    // Outside the lock: a sender's last completion may be waiting for it to say that it is done.
    senders.clear();
}

void CancelSender::Keeper::keep(std::unique_ptr<CancelSender> sender)
{
    std::vector<std::unique_ptr<CancelSender>> ended;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Moves the senders still sending to the front, in their order, so that the tail holds
        // exactly the ended ones.
        const auto firstEnded =
            std::stable_partition(m_senders.begin(), m_senders.end(), [](const auto& kept) { return !kept->m_done; });
        std::move(firstEnded, m_senders.end(), std::back_inserter(ended));
        m_senders.erase(firstEnded, m_senders.end());
        m_senders.push_back(std::move(sender));
    }
    // Deleted outside the lock, as above; each waits for its last completion to return.
    ended.clear();
}

void CancelSender::Keeper::markDone(CancelSender* sender)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex so that the destructor's check of allDone cannot fall between its
        // test and its wait and miss this notification.
        sender->m_done = true;
    }
    m_senderDone.notify_all();
}

CancelSender::CancelSender(std::unique_ptr<vorn::network::http::AsyncClient> client,
                           vorn::network::aio::AbstractAioThread* thread, Keeper* keeper)
    : m_client(std::move(client))
    , m_keeper(keeper)
{
    m_client->bindToAioThread(thread);
}

CancelSender::~CancelSender()
{
    // Stopping both clients synchronously is what keeps any completion, and so any use of this
    // sender, from running after it is gone.
    m_client->pleaseStopSync();
    if (m_adoptedSubscribe)
        m_adoptedSubscribe->pleaseStopSync();
}

bool CancelSender::hasGrantRunOut(const Tag& tag, int id, int64_t expirationTime, int64_t now)
{
    // A grant counts as run out from its expiration second on: with expirationTime 1800 a cancel
    // is still sent at now 1799 and dropped at 1800.
    if (now < expirationTime)
        return false;
    VN_LOG(5, tag, "Subscription cancel for id %1 dropped: its grant ran out at %2", id, expirationTime);
    return true;
}

void CancelSender::send(const vorn::utils::Url& url, int id, Tag tag, Completion completion)
{
    m_completion = std::move(completion);
    start(url, id, std::move(tag));
}

void CancelSender::start(const vorn::utils::Url& url, int id, Tag tag)
{
    // The client is stopped before the sender goes, so this never runs after it; the monitor's completion
    // is dropped before the monitor goes.
    m_inFlight = true;
    m_client->doDelete(url, [this, id, tag = std::move(tag)] {
        m_inFlight = false;
        const bool succeeded = m_client->hasRequestSucceeded();
        VN_LOG(5, tag, "Subscription cancel for id %1 %2", id, succeeded ? "succeeded" : "failed");
        // After release() the caller's completion is already empty; the outcome only moves the
        // queue on.
        if (m_released)
            return sendNextReleased();
        // May send the next cancel, which sets the next completion.
        if (Completion completion = std::exchange(m_completion, {}))
            completion(succeeded);
    });
}

void CancelSender::setRequestTimeoutForTests(std::chrono::milliseconds timeout)
{
    m_client->setTimeouts({timeout, timeout, timeout});
}

void CancelSender::adoptSubscribe(std::unique_ptr<vorn::network::http::AsyncClient> client,
                                  vorn::utils::Url subscriptionUrl)
{
    m_adoptedSubscribe = std::move(client);
    m_subscriptionUrl = std::move(subscriptionUrl);
    m_subscribeInFlight = true;
}

void CancelSender::onAdoptedSubscribeDone()
{
    m_subscribeInFlight = false;
    // The cancel of the subscription that this subscribe made goes to the back of the queue.
    if (std::optional<Cancel> made =
            subscriptionMadeBy(*m_adoptedSubscribe, m_subscriptionUrl, m_keeper->nowSeconds(), m_releasedTag)) {
        m_cancelsAfterRelease.push_back(std::move(*made));
    }
    // With a cancel in flight, its completion will reach the queue; otherwise nothing would, so
    // the queue is started here, or the sender is marked done.
    if (!m_inFlight)
        sendNextReleased();
}

std::optional<CancelSender::Cancel> CancelSender::subscriptionMadeBy(const vorn::network::http::AsyncClient& client,
                                                                     const vorn::utils::Url& subscriptionUrl,
                                                                     int64_t now, const Tag& tag)
{
    if (!client.hasRequestSucceeded()) {
        VN_LOG(5, tag, "Subscribe request in flight at the release failed; nothing to cancel");
        return std::nullopt;
    }
    const LapiReply reply = readLapiReply(client.fetchMessageBodyBuffer());
    const int id = reply.json["Response"]["CreatedID"].int_value();
    if (reply.status != LapiReply::Status::success || id < 0) {
        VN_LOG(5, tag, "Subscribe request in flight at the release made no subscription");
        return std::nullopt;
    }
    VN_LOG(5, tag, "Subscription %1 made by the subscribe in flight at the release is cancelled", id);
    vorn::utils::Url url = subscriptionUrl;
    // The cancel's URL is the subscription resource's path with the id appended: path /a and
    // CreatedID 7 give /a/7.
    url.setPath(url.path(QUrl::FullyEncoded) + QStringLiteral("/%1").arg(id), QUrl::StrictMode);
    return Cancel{.url = std::move(url),
                  .id = id,
                  .expirationTime = MetadataMonitor::expirationTimeFromResponse(reply.json, now)};
}

void CancelSender::release(std::vector<Cancel> cancels, Tag tag)
{
    m_released = true;
    m_completion = {};
    m_cancelsAfterRelease.assign(std::make_move_iterator(cancels.begin()), std::make_move_iterator(cancels.end()));
    m_releasedTag = std::move(tag);
    // Every cancel sent from now on gets the short released time-out.
    m_client->setTimeouts({kReleasedCancelTimeout, kReleasedCancelTimeout, kReleasedCancelTimeout});
    // A cancel in flight hands over to the queue from its completion; only when none is in flight
    // must the queue start here.
    if (!m_inFlight)
        sendNextReleased();
}

void CancelSender::sendNextReleased()
{
    const int64_t now = m_keeper->nowSeconds();
    while (!m_cancelsAfterRelease.empty() && hasGrantRunOut(m_releasedTag, m_cancelsAfterRelease.front().id,
                                                            m_cancelsAfterRelease.front().expirationTime, now)) {
        m_cancelsAfterRelease.pop_front();
    }
    if (m_cancelsAfterRelease.empty()) {
        // An adopted subscribe that is still unanswered may add one more cancel, so the sender is
        // not done until it is answered too.
        if (!m_subscribeInFlight)
            m_keeper->markDone(this);
        return;
    }
    const Cancel cancel = std::move(m_cancelsAfterRelease.front());
    m_cancelsAfterRelease.pop_front();
    start(cancel.url, cancel.id, m_releasedTag);
}

} // namespace vorn::vms_server_plugins::analytics::uniview
