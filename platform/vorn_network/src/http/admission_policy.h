// The HTTP server's admission policy: whether a new connection takes one of the places kept for the camera,
// whether the shared places are full, and which open connection, if any, is closed to make room for a new
// connection or for the bytes a request needs (the rules of HttpStreamSocketServer). Private to the library.
//
// It decides on plain data and touches no socket: the server hands it its connections, in the order of their
// last progress (the one that has waited longest first), with a projection that tells what the policy sees
// of each (AdmissionView), and closes the one it is given back:
//
//     const auto view = [](const ConnectionPtr& connection) { return AdmissionView{...}; };
//     if (const ConnectionPtr* victim = victimForConnection(connections, view, Newcomer{own, ownShared}))
//         close(ConnectionPtr(*victim)); // a copy: the close takes it out of the connections
//     else
//         refuse();
//
// Rules of use:
// - A victim is always evictable, never in a place kept for the camera, never the camera's address's for
//   another address, and never the asking address's for bytes.
// - Of the address that measures the most, the first connection met in the given order is the victim: ties
//   between addresses go to the one met first, and an address's connection that has waited longest goes first.
#pragma once

#include <cstddef>
#include <iterator>

#include <vorn/network/http/http_stream_socket_server.h>

namespace vorn::network::http::detail {

// One open connection as the policy sees it, with what its address holds.
struct AdmissionView
{
    // Its address: the same for every connection of one address.
    const void* address = nullptr;
    // Its address is the camera's, as the address's entry has it.
    bool camera = false;
    // What its address holds: its connections in the places that every address shares (outside those kept
    // for the camera), and its bytes in the server's count (outside the room kept for the camera).
    std::size_t sharedConnections = 0;
    std::size_t pooledBytes = 0;
    // What the connection itself holds, and whether it is in a place kept for the camera.
    std::size_t bytes = 0;
    bool kept = false;
    // Whether it may be closed at all: not while its request is with a processor, whose answer is on its way.
    bool evictable = true;
};

// The address of a new connection: none while it holds no connection; what it holds of the shared places.
struct Newcomer
{
    const void* address = nullptr;
    std::size_t sharedConnections = 0;
};

// Whether a new connection of an address takes one of the places kept for the camera: the camera's address
// (as its entry has it) with `keptConnections` of them taken.
inline bool takesKeptPlace(bool camera, std::size_t keptConnections)
{
    return camera && keptConnections < HttpStreamSocketServer::kConnectionsKeptForCamera;
}

// Whether a new connection outside the kept places needs room: `connections` are open, `keptConnections` of
// them in the kept places.
inline bool sharedPlacesFull(std::size_t connections, std::size_t keptConnections)
{
    return connections - keptConnections >= HttpStreamSocketServer::kMaxConnections;
}

// Of the evictable and `eligible` connections, the first met of the address that `measure`s the most and at
// least `atLeast`; null when there is none.
template <typename Connections, typename ViewOf, typename Measure, typename Eligible>
auto longestWaitingOfTheMost(const Connections& connections, ViewOf viewOf, Measure measure, std::size_t atLeast,
                             Eligible eligible) -> decltype(&*std::begin(connections))
{
    decltype(&*std::begin(connections)) victim = nullptr;
    std::size_t most = atLeast;
    for (const auto& connection : connections) {
        const AdmissionView view = viewOf(connection);
        if (!view.evictable || !eligible(view))
            continue;
        const std::size_t value = measure(view);
        if (value > most || (value == most && !victim)) {
            victim = &connection;
            most = value;
        }
    }
    return victim;
}

// The connection closed so that `newcomer`'s may come in beyond kMaxConnections: of the address that holds
// the most shared places, the newcomer counted, and at least as many as the newcomer's would with it, the
// connection that has waited longest. None in a place kept for the camera, and none of the camera's address
// for another. Null when there is none: the newcomer is refused.
template <typename Connections, typename ViewOf>
auto victimForConnection(const Connections& connections, ViewOf viewOf, const Newcomer& newcomer)
{
    return longestWaitingOfTheMost(
        connections, viewOf,
        [&](const AdmissionView& view) { return view.sharedConnections + (view.address == newcomer.address ? 1 : 0); },
        newcomer.sharedConnections + 1,
        [&](const AdmissionView& view) { return !view.kept && (!view.camera || view.address == newcomer.address); });
}

// The connection closed so that `growth` more bytes of `requester`, which holds `requesterPooled` in the
// server's count, fit: of the address that holds the most, and more than the requester's would with them,
// the connection with bytes that has waited longest. None of the requester's address (which the threshold
// alone rules out already) and none of the camera's. Null when there is none: the growth is refused.
template <typename Connections, typename ViewOf>
auto victimForBytes(const Connections& connections, ViewOf viewOf, const void* requester, std::size_t requesterPooled,
                    std::size_t growth)
{
    return longestWaitingOfTheMost(
        connections, viewOf, [](const AdmissionView& view) { return view.pooledBytes; }, requesterPooled + growth + 1,
        [&](const AdmissionView& view) { return view.bytes > 0 && view.address != requester && !view.camera; });
}

} // namespace vorn::network::http::detail
