// The request side of the HTTP server: what a request processor receives (RequestContext), what it answers
// (RequestResult), and the processor interface with its function-based implementations.
//
//     dispatcher.registerRequestProcessorFunc("POST", "/LAPI/V1.0/System/Event/Notification/Alarm", [] {
//         return std::make_unique<CustomRequestHandler>(
//             [](RequestContext request, RequestProcessedHandler done) {
//                 handle(request.body.view());
//                 done(RequestResult(StatusCode::ok));
//             });
//     });
//
// A processor gets the whole request (body included) on a thread of the work pool (aio::WorkPool), or, for a
// camera's small request, on the server's I/O thread for its first steps (see HttpStreamSocketServer); the
// processors of one server run one at a time. It must not block: it may hold an I/O thread that serves other
// cameras. It must call the completion exactly once, from any thread, at once or later; the answer goes out
// on the server's thread. A processor that drops the completion without calling it gets the answer 500.
//
// Work that may take long (the parse of a large body) goes in steps, so that the processors of other servers
// get their turns in between: beginRequest() and nextStep() each do a part of it, aimed at well under
// aio::WorkPool::kStepTarget, and return whether more remains. SlicedRequestHandler makes such a processor
// of a function that takes the request and returns the rest of the work as a step:
//
//     [](RequestContext request, RequestProcessedHandler done) -> RequestStep {
//         return [parse = Parse(std::move(request.body)), done = std::move(done)]() mutable {
//             if (parse.step())
//                 return true;                          // called again at the lane's next turn
//             done(RequestResult(StatusCode::ok));
//             return false;
//         };
//     }
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <vorn/network/http/request_body.h>
#include <vorn/network/socket_address.h>
#include <vorn/utils/move_only_func.h>

namespace vorn::network::http {

struct RequestContext
{
    std::string method; //< "POST", as on the wire
    std::string target; //< path and query as sent, still encoded
    std::string path;   //< the URL path, fully decoded
    std::vector<std::pair<std::string, std::string>> headers;
    RequestBody body;
    SocketAddress peer;
};

struct RequestResult
{
    RequestResult(int statusCode = 200, std::string body = {}, std::string contentType = {})
        : statusCode(statusCode)
        , body(std::move(body))
        , contentType(std::move(contentType))
    {}

    int statusCode;
    std::string body;
    std::string contentType;
};

using RequestProcessedHandler = utils::MoveOnlyFunc<void(RequestResult)>;
// A step of a request's processing: true while more remains.
using RequestStep = utils::MoveOnlyFunc<bool()>;

class AbstractRequestHandler
{
public:
    virtual ~AbstractRequestHandler() = default;
    // The whole processing in one call.
    virtual void processRequest(RequestContext request, RequestProcessedHandler completionHandler) = 0;
    // The processing in steps, the first of which is this call: true when more remains, which nextStep() then
    // does, a step a call, until it returns false. By default the whole processing is the one step.
    virtual bool beginRequest(RequestContext request, RequestProcessedHandler completionHandler)
    {
        processRequest(std::move(request), std::move(completionHandler));
        return false;
    }
    virtual bool nextStep() { return false; }
};

class CustomRequestHandler : public AbstractRequestHandler
{
public:
    using Func = std::function<void(RequestContext, RequestProcessedHandler)>;

    explicit CustomRequestHandler(Func func)
        : m_func(std::move(func))
    {}

    void processRequest(RequestContext request, RequestProcessedHandler completionHandler) override
    {
        m_func(std::move(request), std::move(completionHandler));
    }

private:
    Func m_func;
};

// A processor in steps: `func` takes the request and returns the rest of its processing as a step, or none
// when nothing remains.
class SlicedRequestHandler : public AbstractRequestHandler
{
public:
    using Func = std::function<RequestStep(RequestContext, RequestProcessedHandler)>;

    explicit SlicedRequestHandler(Func func)
        : m_func(std::move(func))
    {}

    void processRequest(RequestContext request, RequestProcessedHandler completionHandler) override
    {
        if (beginRequest(std::move(request), std::move(completionHandler))) {
            while (nextStep()) {
            }
        }
    }
    bool beginRequest(RequestContext request, RequestProcessedHandler completionHandler) override
    {
        m_step = m_func(std::move(request), std::move(completionHandler));
        return static_cast<bool>(m_step);
    }
    bool nextStep() override { return m_step && m_step(); }

private:
    Func m_func;
    RequestStep m_step;
};

} // namespace vorn::network::http
