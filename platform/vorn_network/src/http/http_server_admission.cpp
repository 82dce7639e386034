// Admission and eviction of the HTTP server's connections: which connection is admitted, and which is closed
// to make room for a new one or for the bytes a request needs (see the rules of HttpStreamSocketServer). The
// decisions are the admission policy's (admission_policy.h); here the server hands it its connections and
// peer addresses, and closes what it picks.
#include <algorithm>
#include <cstddef>

#include "admission_policy.h"
#include "http_server_private.h"
#include "work_pacer.h"

namespace vorn::network::http {

using detail::OtherWork;

namespace {

// A connection as the admission policy sees it; its address is its address's account of held bytes, which
// its own account counts in.
detail::AdmissionView admissionView(const std::shared_ptr<Connection>& connection)
{
    const Peer& peer = connection->peer->second;
    return {&peer.held,
            peer.camera,
            peer.sharedConnections(),
            peer.held.pooled(),
            connection->account.bytes,
            connection->kept,
            connection->evictable()};
}

} // namespace

Peers::iterator HttpStreamSocketServer::Private::entryOf(const asio::ip::address& address)
{
    if (const auto found = peers.find(address); found != peers.end())
        return found;
    if (spare.empty())
        return peers.try_emplace(address).first;
    spare.key() = address;
    spare.mapped() = Peer();
    return peers.insert(std::move(spare)).position;
}

Peers::iterator HttpStreamSocketServer::Private::peerOf(const asio::ip::address& address)
{
    const auto peer = entryOf(address);
    if (peer->second.connections == 0 && cameraAddress == address) {
        peer->second.camera = true;
        peer->second.held.kept = kHeldBytesKeptForCamera;
    }
    return peer;
}

void HttpStreamSocketServer::Private::forget(Peers::iterator peer)
{
    spare = peers.extract(peer);
}

// A connection beyond kMaxConnections takes the place of one of the address that holds the most
// connections, the newcomer counted: the one of them that has waited longest for progress. Peers that
// connect and stall, or connect again and again, then take the places of their own connections, and a
// camera's push, which comes whole at once, is through long before its own are taken. The camera's own
// address takes the places kept for it first, whatever the others hold.
bool HttpStreamSocketServer::Private::admit(tcp::socket socket)
{
    ++admitted;
    error_code error;
    const tcp::endpoint remote = socket.remote_endpoint(error);
    if (error) { // gone already
        socket.close(error);
        return false;
    }
    const asio::ip::address address = remote.address();
    const bool other = cameraAddress != address;
    const OtherWork work(other, detail::kOtherWorkWaitFactor, detail::kOtherAcceptCostAtLeast);
    const auto keptFor = [](const Peer& peer) { return detail::takesKeptPlace(peer.camera, peer.keptConnections); };
    const auto found = peers.find(address);
    const bool keptNow =
        found != peers.end() ? keptFor(found->second) : detail::takesKeptPlace(cameraAddress == address, 0);
    // Room is made before the newcomer's address takes its entry: the connection closed for it may be its
    // address's last one, whose entry goes with it.
    if (!keptNow && detail::sharedPlacesFull(connections.size(), keptConnections) && !makeRoomForConnection(address)) {
        socket.close(error);
        return other;
    }
    // Decided from the entry the newcomer ends with: one made anew, for an address that became the camera's
    // after its last connection came, is the camera's.
    const auto peer = peerOf(address);
    const bool kept = keptFor(peer->second);
    ++peer->second.connections;
    if (kept) {
        ++peer->second.keptConnections;
        ++keptConnections;
    }
    auto connection = std::make_shared<Connection>(std::move(socket), &held, peer);
    connection->kept = kept;
    connection->peerAddress = SocketAddress(HostAddress(remote.address().to_string()), remote.port());
    connection->position = connections.insert(connections.end(), connection);
    startRequest(connection, /*keptAlive*/ false);
    return other;
}

bool HttpStreamSocketServer::Private::makeRoomForConnection(const asio::ip::address& newcomer)
{
    const auto found = peers.find(newcomer);
    const Peer* const own = found != peers.end() ? &found->second : nullptr;
    const ConnectionPtr* const victim = detail::victimForConnection(
        connections, admissionView, detail::Newcomer{own ? &own->held : nullptr, own ? own->sharedConnections() : 0});
    if (!victim)
        return false;
    close(ConnectionPtr(*victim));
    return true;
}

// Bytes that a request needs and the bounds would refuse are taken from the address that holds the most,
// if it holds more than the requester's would with them: its connection that has waited longest for
// progress is closed. A peer that fills the bounds with stalled requests then keeps them only until
// someone else needs the room, and is refused only what it would take beyond another address's share.
bool HttpStreamSocketServer::Private::makeRoom(const HeldAccount* requester, std::size_t growth)
{
    const HeldAccount* const requesterPeer = requester ? requester->parent : nullptr;
    if (!requesterPeer)
        return false;
    // The request that asks is read on up the stack, from its address's entry: none of that address is
    // closed for it (which the measure alone already rules out). The camera's address counts with what it
    // holds beyond its own room, and loses no connection to another address.
    const ConnectionPtr* const victim =
        detail::victimForBytes(connections, admissionView, requesterPeer, requesterPeer->pooled(), growth);
    if (!victim)
        return false;
    close(ConnectionPtr(*victim));
    return true;
}

} // namespace vorn::network::http
