/*
 * Sorts one object's members by key with a stable merge sort that can stop and resume, then drops
 * all but the last member of each run of equal keys. run drives a phase machine. First it
 * insertion-sorts runs of kSortRun members in place. Then bottom-up merges pass back and forth
 * between the members and the caller's room, with a copy back when the result ends in the room.
 * Last, the unique pass begins the kept members and writes their count to the size word. Every
 * step reports its work units, so a caller can stop between slices.
 */
#include "json_member_sort.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace vorn::kit::detail::json11::reader {

namespace {

using RawMember = JsonAccess::RawMember;

// A sort does a unit of work for each member it moves, and one more for each 64 bytes of keys it compares.
constexpr std::size_t kKeyBytesPerUnit = 64;
// Runs of this many members are sorted in place before the merges.
constexpr std::size_t kSortRun = 16;

std::size_t compareWork(const RawMember& a, const RawMember& b)
{
    // Each comparison costs one unit plus one unit for each 64 bytes of the shorter key: keys of
    // 130 and 200 bytes cost 1 + 130/64 = 3.
    return 1 + std::min(a.key.size(), b.key.size()) / kKeyBytesPerUnit;
}

RawMember* membersOf(std::size_t* sizeWord)
{
    // The members lie right after the object's size word.
    return reinterpret_cast<RawMember*>(sizeWord + 1);
}

// Sorts `count` members by key, equal keys in the order they came; returns the work done.
std::size_t insertionSort(RawMember* members, std::size_t count)
{
    std::size_t work = 0;
    for (std::size_t i = 1; i < count; ++i) {
        const RawMember member = members[i];
        std::size_t j = i;
        for (; j > 0; --j) {
            work += compareWork(member, members[j - 1]);
            // The loop stops at the first earlier key that is not greater than this one, so equal
            // keys keep their text order.
            if (!(member.key < members[j - 1].key))
                break;
            members[j] = members[j - 1];
        }
        members[j] = member;
    }
    // One unit for each member put in place, on top of the comparisons.
    return work + count;
}

} // namespace

// The count is read from the size word now; the unique pass writes the kept count back there only
// at its end.
void MemberSort::start(std::size_t* sizeWord, RawMember* room) noexcept
{
    m_sizeWord = sizeWord;
    m_members = membersOf(sizeWord);
    m_room = room;
    m_size = *sizeWord;
    m_index = 0;
    m_phase = Phase::runs;
}

std::size_t MemberSort::run(std::size_t work) noexcept
{
    std::size_t done = 0;
    // A slice can overrun work by one step, because a run of up to kSortRun members is always
    // sorted whole.
    while (done < work && m_phase != Phase::idle) {
        switch (m_phase) {
        case Phase::idle:
            break;
        case Phase::runs: {
            if (m_index >= m_size) {
                startMerges();
                break;
            }
            const std::size_t end = std::min(m_index + kSortRun, m_size);
            done += insertionSort(m_members + m_index, end - m_index);
            m_index = end;
            break;
        }
        case Phase::merges:
            done += merge(work - done);
            break;
        case Phase::copyBack: {
            const std::size_t count = std::min(m_size - m_index, work - done);
            std::copy_n(m_source + m_index, count, m_members + m_index);
            m_index += count;
            done += count;
            if (m_index == m_size)
                startUnique();
            break;
        }
        case Phase::unique:
            done += unique(work - done);
            break;
        }
    }
    return done;
}

std::size_t MemberSort::sortNow(std::size_t* sizeWord) noexcept
{
    MemberSort sort;
    sort.m_sizeWord = sizeWord;
    sort.m_members = membersOf(sizeWord);
    sort.m_size = *sizeWord;
    const std::size_t work = insertionSort(sort.m_members, sort.m_size);
    sort.startUnique();
    return work + sort.unique(std::numeric_limits<std::size_t>::max());
}

void MemberSort::startMerges() noexcept
{
    m_width = kSortRun;
    m_source = m_members;
    m_target = m_room;
    // With kSortRun or fewer members, the single run is already sorted, so the merges are skipped.
    if (m_width >= m_size) {
        startUnique();
        return;
    }
    m_left = 0;
    startPair();
    m_phase = Phase::merges;
}

void MemberSort::startPair() noexcept
{
    m_a = m_left;
    // The right run may be short or empty at the end: with 40 members and width 16, the second
    // pair is [32,40) and [40,40).
    m_aEnd = std::min(m_left + m_width, m_size);
    m_b = m_aEnd;
    m_bEnd = std::min(m_left + 2 * m_width, m_size);
    m_out = m_left;
}

std::size_t MemberSort::merge(std::size_t work) noexcept
{
    std::size_t done = 0;
    while (done < work) {
        // When both runs are empty, it moves to the next pair; at the end of a pass it swaps
        // source and target and doubles the width.
        if (m_a == m_aEnd && m_b == m_bEnd) {
            m_left += 2 * m_width;
            if (m_left >= m_size) {
                std::swap(m_source, m_target);
                m_width *= 2;
                if (m_width >= m_size) {
                    // After an odd number of passes the sorted members lie in the room and must be
                    // copied back before the unique pass.
                    if (m_source == m_members) {
                        startUnique();
                    } else {
                        m_index = 0;
                        m_phase = Phase::copyBack;
                    }
                    return done;
                }
                m_left = 0;
            }
            startPair();
            continue;
        }
        // Of equal keys the one of the left run goes first: equal keys stay in the order of the text.
        if (m_a < m_aEnd && (m_b == m_bEnd || !(m_source[m_b].key < m_source[m_a].key))) {
            // Taking from a run whose partner is used up is a plain move of one unit.
            done += m_b < m_bEnd ? compareWork(m_source[m_a], m_source[m_b]) : 1;
            m_target[m_out++] = m_source[m_a++];
        } else {
            done += m_a < m_aEnd ? compareWork(m_source[m_a], m_source[m_b]) : 1;
            m_target[m_out++] = m_source[m_b++];
        }
    }
    return done;
}

void MemberSort::startUnique() noexcept
{
    m_index = 0;
    m_kept = 0;
    m_phase = Phase::unique;
}

std::size_t MemberSort::unique(std::size_t work) noexcept
{
    std::size_t done = 0;
    while (done < work && m_index < m_size) {
        // Each member is compared only with the next one: sorting puts equal keys side by side,
        // with the last one in the text last.
        const RawMember member = m_members[m_index++];
        if (m_index < m_size) {
            done += compareWork(member, m_members[m_index]);
            if (member.key == m_members[m_index].key)
                continue; // A later member of the same key replaces this one.
        } else {
            ++done;
        }
        // Its place is behind those read: no member still to be read is overwritten.
        JsonAccess::begin(m_members + m_kept++, member);
    }
    // The size word changes only after every member is read, so a paused pass leaves the object's
    // stated size as it was.
    if (m_index == m_size) {
        *m_sizeWord = m_kept;
        m_phase = Phase::idle;
    }
    return done;
}

} // namespace vorn::kit::detail::json11::reader
