// HttpPushSender: a camera's side of its HTTP pushes in an open-loop scale run. A post starts when it is
// called, whatever earlier posts still wait for, from the camera's own address, and says how it went:
//
//     HttpPushSender sender(loop, "127.10.0.7", HttpPushSender::Connections::onePerPost);
//     sender.post({"127.0.0.1", port}, "/LAPI/V1.0/System/Event/Notification/Alarm", body,
//                 [](PushResult result, int status) { ... });    // once, on the loop's thread
//
// With onePerPost every post connects anew and asks the receiver to close ("Connection: close"), as a camera
// that opens a connection per event does. With keptAlive a post takes a connection that an earlier one left
// open, or opens one more while all are busy: a camera with an event to send does not wait for the answer
// to the one before. A kept connection that the receiver closed meanwhile costs a post one more try on a new
// connection. Each post has kAnswerTimeout from its send to its answer. A sender holds at most
// `maxConnections` connections (its camera's share of the process's descriptors): a post beyond them waits
// for one to end, and says so (PushResult::waited).
//
// post() may be called from any thread; all else runs on the loop. Posts hold what they use: the sender may
// go while they are on their way, and they end with the loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "scale_camera.h"

namespace vorn::bench::scale {

/** An HTTP answer read off the front of received bytes. */
struct HttpAnswer
{
    enum class Read { incomplete, complete, bad };
    int status = 0;
    bool close = false;   //< "Connection: close".
    std::size_t size = 0; //< Head and body.
};

/** The answer at the front of `bytes`; `bad` for bytes that are no HTTP answer or one above 64 KiB. */
HttpAnswer::Read readHttpAnswer(std::string_view bytes, HttpAnswer* answer);

/**
 * Reads from `socket`, appending to `received`, until an answer is complete at its front, then calls `done`
 * once: with the error of a read that failed, or with `complete` or `bad` and the answer. The socket and the
 * bytes belong to the caller, whom `done` keeps alive.
 */
using AnswerDone =
    std::function<void(const boost::system::error_code& error, HttpAnswer::Read read, const HttpAnswer& answer)>;
void readHttpAnswerFrom(boost::asio::ip::tcp::socket& socket, std::string& received, AnswerDone done);

/**
 * A socket error that comes from a resource of the sending machine (descriptors, ports, buffers): a send
 * that fails so tells nothing about the receiver.
 */
bool isLimitOfThisMachine(const boost::system::error_code& error);

class HttpPushSender
{
public:
    enum class Connections { onePerPost, keptAlive };
    using Target = std::pair<std::string, std::uint16_t>;
    /** The camera's view of the post, and the answer's status (0: none came). */
    using Done = std::function<void(PushResult result, int status)>;

    // A camera gives up on a receiver that has not answered by then, as the fake camera's own pusher does.
    static constexpr std::chrono::seconds kAnswerTimeout{5};

    /** `from`: the IPv4 address the posts come from; empty for any. */
    HttpPushSender(boost::asio::io_context& loop, std::string from, Connections connections,
                   std::size_t maxConnections);
    ~HttpPushSender();

    HttpPushSender(const HttpPushSender&) = delete;
    HttpPushSender& operator=(const HttpPushSender&) = delete;

    void post(const Target& target, std::string_view path, std::string_view body, Done done);

    /** One post, waited for on a loop of its own; the answer's status, 0 when none came. */
    static int postAndWait(const Target& target, std::string_view path, std::string_view body);

private:
    struct Pool;
    class Exchange;

    std::shared_ptr<Pool> m_pool;
};

} // namespace vorn::bench::scale
