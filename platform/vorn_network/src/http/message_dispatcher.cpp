/*
 * Maps a method and path pair to a factory of request handlers. Registration fails for an empty
 * factory or for a pair already taken. Dispatch asks a fresh handler of each request and hands it
 * the request and the completion handler. MessageDispatcher falls back to the method with an empty
 * path.
 */
#include <vorn/network/http/message_dispatcher.h>

namespace vorn::network::http {

bool AbstractMessageDispatcher::registerRequestProcessorFunc(const std::string& method, const std::string& path,
                                                             Factory factory)
{
    if (!factory)
        return false;
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_routes.emplace(std::make_pair(method, path), std::move(factory)).second;
}

std::unique_ptr<AbstractRequestHandler> AbstractMessageDispatcher::handlerFor(const std::string& method,
                                                                              const std::string& path)
{
    Factory factory;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const Factory* found = findFactory(m_routes, method, path);
        if (!found)
            return nullptr;
        factory = *found;
    }
    // The factory is copied under the lock and called outside it, so the lock isn't held while a
    // handler is built.
    return factory();
}

bool AbstractMessageDispatcher::dispatchRequest(RequestContext request, RequestProcessedHandler completionHandler)
{
    const std::unique_ptr<AbstractRequestHandler> handler = handlerFor(request.method, request.path);
    // Returning false tells the caller no route matched; the completion handler is then never
    // called.
    if (!handler)
        return false;
    handler->processRequest(std::move(request), std::move(completionHandler));
    return true;
}

const AbstractMessageDispatcher::Factory*
MessageDispatcher::findFactory(const Routes& routes, const std::string& method, const std::string& path) const
{
    auto it = routes.find({method, path});
    // An empty path acts as a catch-all for its method.
    if (it == routes.end())
        it = routes.find({method, std::string()});
    return it == routes.end() ? nullptr : &it->second;
}

} // namespace vorn::network::http
