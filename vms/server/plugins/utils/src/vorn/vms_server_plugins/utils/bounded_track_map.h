// BoundedTrackMap: the live object tracks of one camera, by the camera's key of an object, at most
// kMaxObjectTracks of them: seeing a track beyond that drops the one seen longest ago.
//
//     BoundedTrackMap<uint32_t, sdk::Uuid> tracks;
//     sdk::Uuid& trackId = tracks.see(number, [&](const uint32_t& dropped) { log("dropped", dropped); });
//     if (trackId.isNull())
//         trackId = sdk::makeRandomUuid();                 // a new track starts value-initialised
//     ...
//     tracks.eraseUnseenFor(30s, [&](const uint32_t& key) { log("expired", key); });
//
// A camera names its objects with numbers of its own, and whoever feeds it (a metadata stream, a push
// receiver that anyone may reach) can make up a new one for every object. The bound keeps what that costs
// to a few hundred kilobytes, far above what a real scene needs. A dropped track that shows up again is a
// new track.
//
// Rules:
// - A plain value with no lock: its owner uses it from one thread at a time.
// - The time of each sighting is taken on the ScaledClock (ElapsedTimer), so tests drive expiry with
//   FakeMonotonicTime.
// - The track to drop is found without a walk over all tracks, and keeping the order of sightings costs no
//   allocation: the tracks are linked in that order through themselves.
#pragma once

#include <cstddef>
#include <map>
#include <utility>

#include <boost/intrusive/list.hpp>

#include <vorn/utils/elapsed_timer.h>

namespace vorn::vms_server_plugins::utils {

// 4096 tracks: a scene holds at most a few hundred objects at a time, and a track lives until a sweep
// finds it unseen (about a minute and a half), so a real camera stays far below this.
constexpr std::size_t kMaxObjectTracks = 4096;

template <typename Key, typename Value>
class BoundedTrackMap
{
public:
    BoundedTrackMap() = default;
    // The order of sightings links the entries of the map.
    BoundedTrackMap(const BoundedTrackMap&) = delete;
    BoundedTrackMap& operator=(const BoundedTrackMap&) = delete;

    /**
     * The track of the key, made value-initialised when there is none; it is now the one seen last. When
     * that makes one track too many, `onDrop` gets the key of the one seen longest ago (never this one)
     * before it goes.
     */
    template <typename OnDrop>
    Value& see(Key key, OnDrop&& onDrop)
    {
        const auto [entry, isNew] = m_entries.try_emplace(std::move(key));
        if (isNew)
            entry->second.key = &entry->first;
        else
            m_seenOrder.erase(m_seenOrder.iterator_to(entry->second));
        m_seenOrder.push_back(entry->second);
        entry->second.lastSeen.restart();

        if (m_entries.size() > kMaxObjectTracks) {
            const auto oldest = m_entries.find(*m_seenOrder.front().key);
            onDrop(std::as_const(oldest->first));
            erase(oldest);
        }
        return entry->second.value;
    }

    /**
     * Drops every track unseen for longer than `timeout`, in key order; `onErase` gets the key of each
     * before it goes.
     */
    template <typename Duration, typename OnErase>
    void eraseUnseenFor(Duration timeout, OnErase&& onErase)
    {
        for (auto entry = m_entries.begin(); entry != m_entries.end();) {
            if (entry->second.lastSeen.hasExpired(timeout)) {
                onErase(std::as_const(entry->first));
                entry = erase(entry);
            } else {
                ++entry;
            }
        }
    }

    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }

private:
    struct Entry
    {
        Value value{};
        vorn::utils::ElapsedTimer lastSeen;
        const Key* key = nullptr; //< The entry's own key in the map.
        boost::intrusive::list_member_hook<> seenOrderHook;
    };
    using Entries = std::map<Key, Entry>;
    using SeenOrder = boost::intrusive::list<
        Entry, boost::intrusive::member_hook<Entry, boost::intrusive::list_member_hook<>, &Entry::seenOrderHook>>;

    typename Entries::iterator erase(typename Entries::iterator entry)
    {
        m_seenOrder.erase(m_seenOrder.iterator_to(entry->second));
        return m_entries.erase(entry);
    }

    Entries m_entries;
    // The entries of m_entries, the one seen longest ago first. Declared after m_entries, so that it unlinks
    // them before they are destroyed.
    SeenOrder m_seenOrder;
};

} // namespace vorn::vms_server_plugins::utils
