// The HTTP server's check of its own sums (connections, addresses, bytes, kept places, turns), for the
// library's tests: HttpStreamSocketServer::bookkeepingForTests().
#include <algorithm>
#include <map>
#include <string>

#include "http_server_private.h"
#include "work_pacer.h"

namespace vorn::network::http {

using detail::ThreadPacing;

// Rebuilds each address's counts from the connection list, compares them with the stored ones, and
// returns the first mismatch as text, or an empty string when every sum agrees.
std::string HttpStreamSocketServer::Private::bookkeepingFault() const
{
    // Sums keyed by the entry each connection points at, so two entries for one address would not
    // merge unnoticed.
    std::map<const Peer*, Peer> counted;
    for (const ConnectionPtr& connection : connections) {
        if (!connection->open)
            return "a closed connection is listed";
        const auto found = peers.find(connection->peer->first);
        // The entry must still exist and be the very object the connection refers to, not just one
        // with the same key.
        if (found == peers.end() || &found->second != &connection->peer->second)
            return "the entry of a connection's address is gone: " + connection->peer->first.to_string();
        if (connection->account.parent != &found->second.held)
            return "a connection counts its bytes outside its address";
        // A connection's account is what its reader holds plus its scratch and request shares.
        if (connection->account.bytes != (connection->reader ? connection->reader->heldBytes() : 0) +
                                             connection->scratchShare.bytes + connection->requestShare.bytes)
            return "a connection's count is not what it holds";
        // A waiting connection appears exactly once in its address's queue, and any other
        // connection not at all.
        if ((connection->phase == Connection::Phase::waiting) !=
            (std::count(found->second.waiting.begin(), found->second.waiting.end(), connection) == 1))
            return "a waiting request is not in its address's queue";
        Peer& sum = counted[&found->second];
        ++sum.connections;
        sum.keptConnections += connection->kept ? 1 : 0;
        sum.held.bytes += connection->account.bytes;
    }
    std::size_t pooledByAll = 0;
    std::size_t keptByAll = 0;
    std::size_t keptConnectionsOfAll = 0;
    for (const auto& [address, peer] : peers) {
        const auto sum = counted.find(&peer);
        // Entries are dropped with their last connection, so an entry with none is a fault.
        if (sum == counted.end())
            return "an address without a connection keeps an entry: " + address.to_string();
        if (sum->second.connections != peer.connections)
            return "the connections of " + address.to_string() + " do not add up";
        if (sum->second.held.bytes != peer.held.bytes)
            return "the bytes of " + address.to_string() + " do not add up";
        // Only the camera's address has kept places, no more than its quota, and it fills them
        // before taking shared ones.
        if (sum->second.keptConnections != peer.keptConnections ||
            peer.keptConnections > (peer.camera ? kConnectionsKeptForCamera : 0) ||
            (peer.camera && peer.keptConnections < kConnectionsKeptForCamera && peer.sharedConnections() > 0))
            return "the kept places of " + address.to_string() + " do not add up";
        if (peer.held.kept != (peer.camera ? kHeldBytesKeptForCamera : 0))
            return "the kept room of " + address.to_string() + " is wrong";
        // An address is in the turns exactly once while it has waiting requests, and not at all
        // otherwise.
        if (peer.waiting.empty() == (std::count(turns.begin(), turns.end(), peers.find(address)) == 1))
            return "the turns of " + address.to_string() + " are not its waiting requests";
        pooledByAll += peer.held.pooled();
        // Whatever an address holds beyond its pooled bytes counts as kept room.
        keptByAll += peer.held.bytes - peer.held.pooled();
        keptConnectionsOfAll += peer.keptConnections;
    }
    if (pooledByAll != held.total || keptByAll != held.keptTotal)
        return "the bytes of the addresses do not add up to the server's";
    if (held.published.load(std::memory_order_relaxed) != held.total + held.keptTotal)
        return "the published bytes are not the server's";
    if (keptConnectionsOfAll != keptConnections)
        return "the kept places do not add up to the server's";
    // Only shared places are bounded by kMaxConnections; kept ones come on top.
    if (connections.size() - keptConnections > kMaxConnections)
        return "more connections than the limit";
    return {};
}

HttpStreamSocketServer::BookkeepingForTests HttpStreamSocketServer::bookkeepingForTests()
{
    BookkeepingForTests result;
    // Runs on the aio thread, so the sums are read without racing the server, and
    // ThreadPacing::ofThisThread refers to that thread's pacing.
    executeInAioThreadSync([&] {
        result.admitted = d->admitted;
        result.connections = d->connections.size();
        result.addresses = d->peers.size();
        for (const auto& [address, peer] : d->peers)
            result.waiting += peer.waiting.size();
        result.readsWaiting = d->otherReadsWaiting.size();
        result.otherWorkWaits = ThreadPacing::ofThisThread().otherWork.waits();
        result.otherWorkCounted = ThreadPacing::ofThisThread().otherWorkCounted;
        result.cameraAddress = d->cameraAddress ? d->cameraAddress->to_string() : std::string();
        result.fault = d->bookkeepingFault();
    });
    return result;
}

} // namespace vorn::network::http
