// What the two HTTP readers of the library share: ReplyReader (the clients' replies) and RequestReader (the
// server's requests) both read with Beast's parser over a read buffer of their own, in the same steps.
// Private to the library.
//
// - CountingAllocator: asks a count before each block it allocates (a parsed header's fields, a read buffer)
//   and throws AllocationRefused when the count refuses; the reader catches it and ends the message.
// - HeaderBound: the bound of a header, its start line included, however the reads cut it. Beast's own
//   header limit counts only the bytes it has not taken yet: what it took in earlier steps is counted here
//   and taken off that limit before each step.
// - GrowingBody: a body that a reader's own room holds, grown before the bytes that need it are put in.
// - putSteps(): puts the buffered bytes into the parser step by step, with the reader's own checks between.
// - putAsReads(): hands a byte range to a reader as reads into its room would.
//
// A reader's step over the bytes read so far:
//
//     const PutEnd end = putSteps(parser, buffer, headerBound, hooks);
//     if (end.how == PutEnd::headerTooLarge) ...    // and the other ends, as the reader reports them
//     room = buffer.prepare(...);                    // PutEnd::wantMore: read on
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional/optional.hpp>
#include <boost/system/errc.hpp>
#include <boost/system/error_code.hpp>

namespace vorn::network::http::detail {

// What CountingAllocator throws when its count refuses a block.
struct AllocationRefused : std::bad_alloc
{
    const char* what() const noexcept override { return "the count refused the allocation"; }
};

// An allocator that asks `Count` before it allocates a block and tells it when it frees one:
// `bool Count::take(std::size_t size)` (false refuses the block) and `void Count::give(std::size_t size)`.
// The count outlives every block.
template <typename T, typename Count>
struct CountingAllocator
{
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_copy_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;

    Count* count = nullptr;

    CountingAllocator() = default;
    explicit CountingAllocator(Count* count)
        : count(count)
    {}
    template <typename U>
    CountingAllocator(const CountingAllocator<U, Count>& other)
        : count(other.count)
    {}

    T* allocate(std::size_t n)
    {
        const std::size_t size = n * sizeof(T);
        if (count && !count->take(size))
            throw AllocationRefused();
        return static_cast<T*>(::operator new(size));
    }

    void deallocate(T* block, std::size_t n) noexcept
    {
        // Counted off before the block goes: nothing runs after the free that the optimiser could take for
        // a use of it.
        if (count)
            count->give(n * sizeof(T));
        ::operator delete(block);
    }

    template <typename U>
    bool operator==(const CountingAllocator<U, Count>& other) const
    {
        return count == other.count;
    }
};

// A Beast body held in `Room`, a room of the reader's own (its value_type), which has:
// - void start(const boost::optional<std::uint64_t>& declaredLength): the body begins; a declared length
//   above the parser's body limit is refused before this;
// - std::size_t size(), and bool makeRoom(std::size_t size): room for `size` bytes in all, false when it
//   cannot be had (the parse then fails with kNoRoom);
// - void append(std::string_view bytes), within the room made.
template <typename Room>
struct GrowingBody
{
    using value_type = Room;

    // What the parse fails with when the room cannot grow.
    static inline const boost::system::error_code kNoRoom =
        boost::system::errc::make_error_code(boost::system::errc::not_enough_memory);

    class reader
    {
    public:
        template <bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields>&, value_type& room)
            : m_room(room)
        {}

        void init(const boost::optional<std::uint64_t>& length, boost::system::error_code& error)
        {
            m_room.start(length);
            error = {};
        }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& error)
        {
            const std::size_t incoming = boost::beast::buffer_bytes(buffers);
            if (!m_room.makeRoom(m_room.size() + incoming)) {
                error = kNoRoom;
                return 0;
            }
            for (const auto buffer : boost::beast::buffers_range_ref(buffers))
                m_room.append(std::string_view(static_cast<const char*>(buffer.data()), buffer.size()));
            error = {};
            return incoming;
        }

        void finish(boost::system::error_code& error) { error = {}; }

    private:
        value_type& m_room;
    };
};

// The bound of one header, counted over the parser's steps.
class HeaderBound
{
public:
    explicit HeaderBound(std::size_t limit)
        : m_limit(limit)
    {}

    // Before a step of `parser` in the header: its own limit is what the bound has left.
    template <typename Parser>
    void limit(Parser& parser) const
    {
        parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(m_limit - m_taken, UINT32_MAX)));
    }
    // After it: the parser took `used` bytes of the header. False when the header passes the bound: one not
    // complete at the bound passes it with its next byte.
    bool took(std::size_t used, bool headerDone)
    {
        m_taken += used;
        return m_taken + (headerDone ? 0 : 1) <= m_limit;
    }

    // What the parser took of the header so far.
    std::size_t taken() const { return m_taken; }
    // The next message's header begins.
    void reset() { m_taken = 0; }

private:
    const std::size_t m_limit;
    std::size_t m_taken = 0;
};

// What a reader says before each step of the parser.
enum class BeforeStep {
    step, //< the parser takes the next step
    wait, //< not before more bytes have come: putSteps() ends with wantMore
    stop, //< the reader ends the message: putSteps() ends with stopped
};

// How putSteps() ended.
struct PutEnd
{
    enum How {
        wantMore,       //< the parser took what it could, and is not done
        done,           //< the message is complete
        stopped,        //< a hook stopped it
        headerTooLarge, //< the header passes its bound
        refused,        //< a CountingAllocator's count refused a block
        failed,         //< the parser failed: `error`
    };
    How how = wantMore;
    boost::system::error_code error;
};

// Puts the bytes of `buffer` into `parser` a step at a time, consuming what it takes, until it is done,
// fails, or takes no more; in the header, within `header`. `hooks` has:
// - BeforeStep beforeStep(): whether the parser takes the next step now;
// - bool onHeader(): once, when the header is complete; false stops;
// - bool stopAtHeader(): true leaves the bytes past the header in the buffer.
template <typename Parser, typename Buffer, typename Hooks>
PutEnd putSteps(Parser& parser, Buffer& buffer, HeaderBound& header, Hooks& hooks)
{
    PutEnd end;
    try {
        while (buffer.size() > 0 && !parser.is_done()) {
            const bool inHeader = !parser.is_header_done();
            if (!inHeader && hooks.stopAtHeader())
                break;
            if (const BeforeStep before = hooks.beforeStep(); before != BeforeStep::step) {
                if (before == BeforeStep::stop)
                    return {PutEnd::stopped, {}};
                break;
            }
            if (inHeader)
                header.limit(parser);
            const std::size_t used = parser.put(buffer.data(), end.error);
            buffer.consume(used);
            if (end.error == boost::beast::http::error::need_more)
                end.error = {};
            if (end.error)
                return {end.error == boost::beast::http::error::header_limit ? PutEnd::headerTooLarge : PutEnd::failed,
                        end.error};
            if (used == 0)
                break;
            if (inHeader) {
                // The parser stops at the header's end: what it took is the header's.
                if (!header.took(used, parser.is_header_done()))
                    return {PutEnd::headerTooLarge, {}};
                if (parser.is_header_done() && !hooks.onHeader())
                    return {PutEnd::stopped, {}};
            }
        }
    } catch (const AllocationRefused&) {
        // The parser is left where it stood, and so is the message.
        return {PutEnd::refused, {}};
    }
    return {parser.is_done() ? PutEnd::done : PutEnd::wantMore, {}};
}

// Copies the front of `*bytes` into the reader's room a read at a time and commits it, as reads into the
// room would, while `reading()`; removes what it took.
template <typename Reader, typename Reading>
void putAsReads(Reader& reader, std::string_view* bytes, Reading reading)
{
    while (!bytes->empty() && reading()) {
        const boost::asio::mutable_buffer room = reader.room();
        const std::size_t size = std::min(room.size(), bytes->size());
        std::memcpy(room.data(), bytes->data(), size);
        bytes->remove_prefix(size);
        reader.commit(size);
    }
}

} // namespace vorn::network::http::detail
