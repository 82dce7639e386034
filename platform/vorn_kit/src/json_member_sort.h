// reader::MemberSort: sorts the members of one object of a JSON document by key, keeping equal keys in the
// order of the text, then keeps the last of equal keys, begins each member kept as a Json::member in its
// place, and sets the object's size word to how many there are. Private to the kit library.
//
// A large object is sorted a slice at a time, between the pieces of its text: a merge sort that stops after
// about the work it is given and goes on where it stopped. Its room for the merges is the caller's.
//
//     MemberSort sort;
//     sort.start(sizeWord, room);            // room for *sizeWord members
//     while (!sort.idle())
//         sort.run(kSliceWork);              // units done: a member moved, or 64 bytes of keys compared
//
//     work += MemberSort::sortNow(sizeWord); // a few members, at once
#pragma once

#include <cstddef>

#include "json_access.h"

namespace vorn::kit::detail::json11::reader {

class MemberSort
{
public:
    using RawMember = JsonAccess::RawMember;

    bool idle() const noexcept { return m_phase == Phase::idle; }

    /** Starts on the object of `sizeWord`, with `room` for as many members as it has. */
    void start(std::size_t* sizeWord, RawMember* room) noexcept;
    /** About `work` units more of the sort; returns the units done. */
    std::size_t run(std::size_t work) noexcept;

    /** Sorts a few members at once; returns the units done. */
    static std::size_t sortNow(std::size_t* sizeWord) noexcept;

private:
    enum class Phase { idle, runs, merges, copyBack, unique };

    void startMerges() noexcept;
    void startPair() noexcept;
    void startUnique() noexcept;
    std::size_t merge(std::size_t work) noexcept;
    std::size_t unique(std::size_t work) noexcept;

    Phase m_phase = Phase::idle;
    std::size_t* m_sizeWord = nullptr;
    RawMember* m_members = nullptr;
    RawMember* m_room = nullptr;
    std::size_t m_size = 0;
    std::size_t m_index = 0; //< runs, copyBack: the next member; unique: the next member read
    std::size_t m_kept = 0;  //< unique: members kept so far
    // Merges: runs of m_width members of m_source merge in pairs into m_target.
    std::size_t m_width = 0;
    RawMember* m_source = nullptr;
    RawMember* m_target = nullptr;
    std::size_t m_left = 0;
    std::size_t m_a = 0;
    std::size_t m_aEnd = 0;
    std::size_t m_b = 0;
    std::size_t m_bEnd = 0;
    std::size_t m_out = 0;
};

} // namespace vorn::kit::detail::json11::reader
