// What the HTTP servers hold for requests not yet complete, counted as it is allocated. Private to the
// library.
//
// - ProcessHeldBytes: the count of every server of the process beyond what each keeps for itself.
// - HeldBytes: the count of one server, bounded on its own and within the process's count.
// - HeldAccount: what one connection, and one peer address, holds of it; an address may keep room of its own
//   outside the bounds (the server's camera).
// - HeldShare: one holder's part (a connection's read buffer, its parsed header, its body), and
//   HeldAllocator, which counts what a container allocates in a share before it allocates it.
//
// A holder counts its bytes before it reserves them, and reserves nothing that the count refused:
//
//     HeldShare share{&pool, &connectionAccount};
//     if (!share.resize(allocationFootprint(room)))
//         return close();           // the bytes would take a count past its bound
//     buffer.reserve(room);
//     ...
//     share.release();              // the holder lets go of its bytes, or hands them on
//
// Rules of use:
// - A server's count, its shares and accounts live on one thread (the server's); `published` is a copy for
//   other threads. The process's count is shared by the servers' threads.
// - Bytes are counted as malloc takes them (allocationFootprint()), so that the bound is one of memory.
// - When a growth would pass a bound, the count asks its owner to make room (`makeRoom`): the server closes
//   a stalled holder of another peer address that holds more than the one that asks. Only when no such
//   holder is left is the growth refused.
// - The pool outlives every share that holds bytes. A share at 0 does not touch the pool, and a share
//   that was released for good (detach()) never again does, so a holder whose bytes went back (a closed
//   connection) may be destroyed after it.
// - Bodies above HttpStreamSocketServer::kMaxSmallBodySize count against largeBodyBound, which leaves
//   kHeldBytesKeptForSmallRequests of the bound (all of a bound smaller than that) to the rest.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <new>
#include <utility>

#include <vorn/network/http/http_stream_socket_server.h>
#include <vorn/utils/allocation_footprint.h>

#include "message_reading.h"

namespace vorn::network::http::detail {

using utils::allocationFootprint;
using utils::largestBlockWithin;

// The count of every server of the process beyond HttpStreamSocketServer::kHeldBytesKeptPerServer of each.
class ProcessHeldBytes
{
public:
    constexpr explicit ProcessHeldBytes(std::size_t bound)
        : m_bound(bound)
    {}

    ProcessHeldBytes(const ProcessHeldBytes&) = delete;
    ProcessHeldBytes& operator=(const ProcessHeldBytes&) = delete;

    // The one every server counts in by default, bounded at kMaxProcessHeldRequestBytes.
    static ProcessHeldBytes& shared();

    // False, and nothing changes, when `bytes` more would take the count past its bound.
    bool tryAdd(std::size_t bytes)
    {
        std::size_t total = m_total.load(std::memory_order_relaxed);
        do {
            if (bytes > m_bound - std::min(total, m_bound))
                return false;
        } while (!m_total.compare_exchange_weak(total, total + bytes, std::memory_order_relaxed));
        return true;
    }
    void remove(std::size_t bytes) { m_total.fetch_sub(bytes, std::memory_order_relaxed); }

    std::size_t left() const
    {
        const std::size_t total = m_total.load(std::memory_order_relaxed);
        return m_bound - std::min(total, m_bound);
    }
    std::size_t total() const { return m_total.load(std::memory_order_relaxed); }

private:
    const std::size_t m_bound;
    std::atomic<std::size_t> m_total{0};
};

// What one holder (a connection) holds, added up into its parent (the peer address it came from).
struct HeldAccount
{
    std::size_t bytes = 0;
    HeldAccount* parent = nullptr;
    // Of an account without a parent: what it holds outside the bounds of the pool (and of the process), in
    // room of its own (what a server keeps for its camera's address). Fixed while it holds bytes.
    std::size_t kept = 0;

    void add(std::size_t added, std::size_t removed)
    {
        for (HeldAccount* account = this; account; account = account->parent)
            account->bytes = account->bytes + added - removed;
    }
    const HeldAccount* root() const
    {
        const HeldAccount* account = this;
        while (account->parent)
            account = account->parent;
        return account;
    }
    // What the pool counts of it: the bytes beyond what it keeps.
    std::size_t pooled() const { return bytes - std::min(bytes, kept); }
    std::size_t keptLeft() const { return kept - std::min(bytes, kept); }
};

struct HeldBytes
{
    // `process`: the count of the process that the bytes beyond `keptFromProcess` go to as well; none for a
    // count of its own.
    explicit HeldBytes(std::size_t bound = HttpStreamSocketServer::kMaxHeldRequestBytes,
                       ProcessHeldBytes* process = nullptr,
                       std::size_t keptFromProcess = HttpStreamSocketServer::kHeldBytesKeptPerServer)
        : bound(bound)
        , largeBodyBound(bound - std::min(bound, HttpStreamSocketServer::kHeldBytesKeptForSmallRequests))
        , process(process)
        , keptFromProcess(keptFromProcess)
    {}

    HeldBytes(const HeldBytes&) = delete;
    HeldBytes& operator=(const HeldBytes&) = delete;

    ~HeldBytes()
    {
        if (process)
            process->remove(beyondKept(total));
    }

    // What every holder together may hold.
    const std::size_t bound;
    // What a body's room beyond kMaxSmallBodySize counts against: the bound less what it keeps for others.
    const std::size_t largeBodyBound;
    ProcessHeldBytes* const process;
    const std::size_t keptFromProcess;

    // What the holders hold within the bound, and outside it in room of their own (HeldAccount::kept).
    std::size_t total = 0;
    std::size_t keptTotal = 0;
    // total + keptTotal, for other threads.
    std::atomic<std::size_t> published{0};

    // Asked, when `growth` more bytes of `requester` would take a count past its bound, to free bytes of
    // other holders; false when it freed none. Called on the count's thread, from within the growth.
    std::function<bool(const HeldAccount* requester, std::size_t growth)> makeRoom;

    // Moves `share` to `bytes`: false, and nothing changes, when that would take the total past `limit` (or
    // the process's count past its bound) and no room could be made.
    //
    // Three bounds hold: `limit` (the pool's bound, or what large bodies may hold of it), the process's, and
    // the room the account's root keeps of its own, which the first two do not count. A growth they refuse
    // asks makeRoom() to free other holders' bytes, and is tried again, until it fits or nothing is freed.
    bool resize(std::size_t* share, HeldAccount* account, std::size_t bytes, std::size_t limit)
    {
        const HeldAccount* const root = account ? account->root() : nullptr;
        // Whatever makeRoom() frees goes from the total and from the shares of no one but others: the pooled
        // bytes are read anew for each try.
        while (
            !admit(pooled(root, *share, *share), pooled(root, *share, bytes), bytes == *share && bytes != 0, limit)) {
            const std::size_t growth = pooled(root, *share, bytes) - pooled(root, *share, *share);
            if (!makeRoom || !makeRoom(account, growth))
                return false;
        }
        apply(share, account, root, bytes);
        return true;
    }
    // The most that a share of `share` bytes of `account` may grow to under `limit` without making room.
    std::size_t mostFor(std::size_t share, std::size_t limit, const HeldAccount* account = nullptr) const
    {
        std::size_t left = total >= limit ? 0 : limit - total;
        if (process)
            left = std::min(left, process->left() + (keptFromProcess - std::min(total, keptFromProcess)));
        return share + left + (account ? account->root()->keptLeft() : 0);
    }

private:
    std::size_t beyondKept(std::size_t bytes) const { return bytes - std::min(bytes, keptFromProcess); }

    // What `root` (the account a share counts in; none for a share of no account) would hold with a share of
    // `shareBytes` in place of one of `share`: the bytes the pool counts (pooled) and those its kept room
    // holds.
    static HeldAccount after(const HeldAccount* root, std::size_t share, std::size_t shareBytes)
    {
        return HeldAccount{root ? root->bytes - share + shareBytes : shareBytes, nullptr, root ? root->kept : 0};
    }
    static std::size_t pooled(const HeldAccount* root, std::size_t share, std::size_t shareBytes)
    {
        return after(root, share, shareBytes).pooled();
    }

    // Whether the pooled bytes may move from `before` to `after` within `limit` and the process's bound;
    // takes the process's part when they may. A share that stays as it is (`unchanged`) is checked too: a
    // body's room may pass into another class (a large body's) without a byte more.
    bool admit(std::size_t before, std::size_t after, bool unchanged, std::size_t limit)
    {
        if (after <= before && !(unchanged && after != 0 && total > limit))
            return true;
        const std::size_t next = total - before + after;
        const std::size_t charged = beyondKept(next) - beyondKept(total);
        return next <= limit && (!process || charged == 0 || process->tryAdd(charged));
    }

    // Moves the share, admitted, to `bytes`: in its accounts, the totals and the process's count.
    void apply(std::size_t* share, HeldAccount* account, const HeldAccount* root, std::size_t bytes)
    {
        const HeldAccount before = after(root, *share, *share);
        const HeldAccount next = after(root, *share, bytes);
        const std::size_t nextTotal = total - before.pooled() + next.pooled();
        if (process && nextTotal < total)
            process->remove(beyondKept(total) - beyondKept(nextTotal));
        if (account)
            account->add(bytes, *share);
        total = nextTotal;
        keptTotal = keptTotal - (before.bytes - before.pooled()) + (next.bytes - next.pooled());
        *share = bytes;
        published.store(total + keptTotal, std::memory_order_relaxed);
    }
};

// One holder's part of HeldBytes.
struct HeldShare
{
    HeldBytes* pool = nullptr;
    HeldAccount* account = nullptr;
    std::size_t bytes = 0;

    // `limit`: the pool's bound, or its largeBodyBound for the room of a large body.
    bool resize(std::size_t newBytes) { return resize(newBytes, pool ? pool->bound : 0); }
    bool resize(std::size_t newBytes, std::size_t limit)
    {
        if (!pool) // released for good: nothing is counted any more
            return newBytes <= bytes;
        return pool->resize(&bytes, account, newBytes, limit);
    }
    std::size_t most(std::size_t limit) const { return pool ? pool->mostFor(bytes, limit, account) : bytes; }
    void release()
    {
        if (bytes != 0 && pool)
            resize(0);
    }
    // Hands what it holds to `other`, a share of the same pool and account: the count stays as it is, and
    // what this share frees later is not counted again.
    void moveTo(HeldShare* other)
    {
        other->bytes += bytes;
        bytes = 0;
    }
    // A block of `size` bytes, counted as malloc takes it (CountingAllocator's count).
    bool take(std::size_t size) { return resize(bytes + allocationFootprint(size)); }
    void give(std::size_t size)
    {
        if (pool)
            resize(bytes - std::min(bytes, allocationFootprint(size)));
    }
    // Releases the bytes and leaves the pool for good: what is allocated or freed later is not counted.
    void detach()
    {
        release();
        pool = nullptr;
        account = nullptr;
    }
};

// An allocator that counts each block in a HeldShare before it allocates it and throws AllocationRefused
// when the count refuses. The share outlives every block (a detached one counts nothing).
template <typename T>
using HeldAllocator = CountingAllocator<T, HeldShare>;

} // namespace vorn::network::http::detail
