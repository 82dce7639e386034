// uniview::CancelSender: sends the cancels of one metadata monitor's subscriptions to the camera, one after
// another over an HTTP client of its own, and goes on sending them once the monitor is gone.
//
//     // The monitor, on its timer's thread:
//     m_cancelSender->send(url, id, tag, [this](bool succeeded) { ... });  // the monitor's bookkeeping
//     ...
//     // Its destructor: on that thread first, then on the server's.
//     m_cancelSender->release({{url, id, expirationTime}, ...}, tag);
//     engine->cancelSenderKeeper().keep(std::move(m_cancelSender));
//
// Cameras have few subscription slots, and a subscription that nobody cancels holds one until its grant
// runs out (half an hour): a device agent that is released, re-made and released again would otherwise
// fill the camera with orphans and leave the next agents without events.
//
// Rules:
// - The client runs on one I/O thread (the monitor's timer's): send() and release() are called there,
//   and the completions run there.
// - While the monitor lives it decides which cancel goes when (see MetadataMonitor); the sender sends one
//   at a time and writes each outcome, "Subscription cancel for id %1 %2".
// - release() hands over the monitor's last cancels. The completion of the cancel in flight is dropped
//   (its outcome is still written), and the given cancels follow it, in order, each tried once with
//   kReleasedCancelTimeout: nobody is left to prove that the camera still holds one that failed. A cancel
//   whose grant has run out by its turn is dropped instead: the camera may have given its id to another
//   client.
// - A subscribe that the monitor sent and no longer waits for (it went with the subscribe in flight) is
//   handed over with its client before release(), by adoptSubscribe(): once its reply comes, the
//   subscription the camera made is cancelled after the others, so that a released agent leaves none.
// - A released sender is kept by the Keeper (the engine's) until its last cancel ends; the keeper's
//   destruction waits at most kShutdownWait for the cancels still in flight and cuts the rest short.
//   Nothing of a sender runs after its destructor, nor of any after the keeper's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <vorn/network/aio/abstract_aio_thread.h>
#include <vorn/network/http/async_client.h>
#include <vorn/utils/log/tag.h>
#include <vorn/utils/move_only_func.h>
#include <vorn/utils/url.h>

namespace vorn::vms_server_plugins::analytics::uniview {

class CancelSender
{
public:
    /**
     * Each time-out of a cancel sent after its monitor is gone: it is best effort, and a silent camera
     * must not keep a shutdown waiting for the whole kShutdownWait.
     */
    static constexpr std::chrono::milliseconds kReleasedCancelTimeout{2000};
    /** How long a graceful shutdown (the engine's release) waits for the released cancels still in flight. */
    static constexpr std::chrono::seconds kShutdownWait{5};

    using Completion = vorn::utils::MoveOnlyFunc<void(bool succeeded)>;

    /** A cancel handed over by release(). */
    struct Cancel
    {
        vorn::utils::Url url;
        int id = 0;
        /** When the cancelled subscription's grant runs out, on the engine's clock: no try after it. */
        int64_t expirationTime = 0;
    };

    /** Keeps released senders until their cancels end; see the class comment. Any thread may call it. */
    class Keeper
    {
    public:
        /** The clock of the grants, in seconds: the server's, as the monitors read it. */
        explicit Keeper(std::function<int64_t()> nowSeconds);
        /** Waits at most kShutdownWait for the kept senders to end their cancels; stops the rest. */
        ~Keeper();
        Keeper(const Keeper&) = delete;
        Keeper& operator=(const Keeper&) = delete;

        /** Takes a released sender; deletes those that have ended. */
        void keep(std::unique_ptr<CancelSender> sender);
        int64_t nowSeconds() const { return m_nowSeconds(); }

    private:
        friend class CancelSender;
        void markDone(CancelSender* sender);

        const std::function<int64_t()> m_nowSeconds;
        std::mutex m_mutex; //< Guards m_senders and every sender's m_done.
        std::condition_variable m_senderDone;
        std::vector<std::unique_ptr<CancelSender>> m_senders;
    };

    /** The client is bound to `thread`; `keeper` outlives the sender. */
    CancelSender(std::unique_ptr<vorn::network::http::AsyncClient> client,
                 vorn::network::aio::AbstractAioThread* thread, Keeper* keeper);
    ~CancelSender();
    CancelSender(const CancelSender&) = delete;
    CancelSender& operator=(const CancelSender&) = delete;

    /** Sends a cancel (a DELETE of url); `completion` runs when it ends, unless release() comes first. */
    void send(const vorn::utils::Url& url, int id, vorn::utils::log::Tag tag, Completion completion);
    /** Each time-out of the cancels sent before release(), on the client's thread. */
    void setRequestTimeoutForTests(std::chrono::milliseconds timeout);
    /**
     * Takes the client of a subscribe in flight (to `subscriptionUrl`, the camera's subscription resource)
     * whose monitor goes; onAdoptedSubscribeDone() is its completion from now on. Called before release().
     */
    void adoptSubscribe(std::unique_ptr<vorn::network::http::AsyncClient> client, vorn::utils::Url subscriptionUrl);
    /** Reads the adopted subscribe's reply and cancels the subscription it made, if any. */
    void onAdoptedSubscribeDone();
    /**
     * The cancel of the subscription that the answer of a subscribe (the client's last request, to
     * `subscriptionUrl`) made, by its "CreatedID" and grant from `now`; none when it made none. Writes
     * what it finds under `tag`.
     */
    static std::optional<Cancel> subscriptionMadeBy(const vorn::network::http::AsyncClient& client,
                                                    const vorn::utils::Url& subscriptionUrl, int64_t now,
                                                    const vorn::utils::log::Tag& tag);
    /** See the class comment; `tag` is what the lines of the cancels given here are written with. */
    void release(std::vector<Cancel> cancels, vorn::utils::log::Tag tag);

    /**
     * Whether a cancel's grant has run out at `now`; writes the line of the dropped cancel when it has
     * (the camera has dropped the subscription by then, and may have given its id to another client).
     */
    static bool hasGrantRunOut(const vorn::utils::log::Tag& tag, int id, int64_t expirationTime, int64_t now);

private:
    void start(const vorn::utils::Url& url, int id, vorn::utils::log::Tag tag);
    void sendNextReleased();

    std::unique_ptr<vorn::network::http::AsyncClient> m_client;
    Keeper* const m_keeper;

    // On the client's thread only.
    Completion m_completion;
    bool m_inFlight = false;
    bool m_released = false;
    std::deque<Cancel> m_cancelsAfterRelease;
    vorn::utils::log::Tag m_releasedTag;
    /** The client of the adopted subscribe; kept, once answered, until the sender goes. */
    std::unique_ptr<vorn::network::http::AsyncClient> m_adoptedSubscribe;
    vorn::utils::Url m_subscriptionUrl;
    bool m_subscribeInFlight = false; //< The adopted subscribe is not answered yet.

    bool m_done = false; //< Guarded by the keeper's mutex: released, and no cancel left.
};

} // namespace vorn::vms_server_plugins::analytics::uniview
