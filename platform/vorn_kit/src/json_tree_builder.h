// reader::TreeBuilder: the handler of Boost.JSON's parser that builds the values of one JSON text straight into
// a Document of their own. Private to the kit library; JsonReader runs it.
//
// Where the memory goes:
// - A Document is an arena: its values lie in chunks that it takes from the heap for its first few kilobytes
//   and from the system beyond (whole pages, vorn::utils::MappedBlock), and that it gives back all at once
//   when its last handle goes.
// - The items of a container wait on a working stack (EntryStack) as their bits until the container ends,
//   and are then copied into the document. A container with many items (kPromotedItems) gets a mapped block
//   of its own instead, which doubles as it fills and becomes its place in the document: no end of a container
//   copies or sorts more than a bounded number of items at once.
// - The members of an object are sorted by key and the last of equal keys kept: at once for a few members,
//   otherwise by a MemberSort that runs between the pieces of the text, a slice at a time.
// - Once a container is final in the document, each of its items (Json) and members (Json::member) begins its
//   life there as an object of its own type (JsonAccess::begin): the items of an array as the array ends, the
//   members of an object as its sort keeps them.
// - Texts come whole or in parts; parts gather in a working room of their own, and every text gets a place
//   of its final size, so the document is the same however the text was cut into pieces.
// Every block is charged to the budget (Charges) before it is taken, and what is given back is refunded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include <boost/container/static_vector.hpp>
#include <boost/json/basic_parser.hpp>

#include <vorn/kit/json.h>
#include <vorn/utils/input_budget.h>
#include <vorn/utils/mapped_block.h>

#include "json_access.h"
#include "json_charges.h"
#include "json_document.h"
#include "json_entry_stack.h"
#include "json_member_sort.h"

namespace vorn::kit::detail::json11::reader {

class TreeBuilder
{
public:
    using Raw = JsonAccess::Raw;
    using RawMember = JsonAccess::RawMember;

    // Boost.JSON's own limits on containers, keys and strings: none, the budget bounds them all.
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);

    // A container of this many items gets a block of its own: 16 KiB of items, 32 KiB of members. Below it,
    // the end of a container copies at most that many, and 64 levels of them end within 2 MiB of copying.
    static constexpr std::size_t kPromotedItems = 1024;
    // An object of at most this many members is sorted at its end; a larger one by a MemberSort.
    static constexpr std::size_t kMembersSortedAtOnce = 16;

    TreeBuilder(std::size_t inputSize, vorn::utils::InputBudget& budget, std::span<ArrayCap> caps) noexcept;
    ~TreeBuilder();
    TreeBuilder(const TreeBuilder&) = delete;
    TreeBuilder& operator=(const TreeBuilder&) = delete;

    bool on_document_begin(boost::json::error_code&) { return true; }
    bool on_document_end(boost::json::error_code&) { return true; }
    bool on_array_begin(boost::json::error_code& ec) { return beginContainer(false, ec); }
    bool on_object_begin(boost::json::error_code& ec) { return beginContainer(true, ec); }
    bool on_array_end(std::size_t, boost::json::error_code& ec) { return endContainer(ec); }
    bool on_object_end(std::size_t, boost::json::error_code& ec) { return endContainer(ec); }
    bool on_string_part(boost::json::string_view part, std::size_t, boost::json::error_code& ec);
    bool on_string(boost::json::string_view last, std::size_t size, boost::json::error_code& ec);
    bool on_key_part(boost::json::string_view part, std::size_t, boost::json::error_code& ec);
    bool on_key(boost::json::string_view last, std::size_t size, boost::json::error_code& ec);
    bool on_number_part(boost::json::string_view, boost::json::error_code&) { return true; }
    bool on_int64(std::int64_t value, boost::json::string_view, boost::json::error_code& ec)
    {
        return addScalar(JsonAccess::raw(Json(static_cast<double>(value))), ec);
    }
    bool on_uint64(std::uint64_t value, boost::json::string_view, boost::json::error_code& ec)
    {
        return addScalar(JsonAccess::raw(Json(static_cast<double>(value))), ec);
    }
    bool on_double(double value, boost::json::string_view, boost::json::error_code& ec)
    {
        return addScalar(JsonAccess::raw(Json(value)), ec);
    }
    bool on_bool(bool value, boost::json::error_code& ec) { return addScalar(JsonAccess::raw(Json(value)), ec); }
    bool on_null(boost::json::error_code& ec) { return addScalar(Raw{}, ec); }
    bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

    /** Objects that wait for their members to be sorted. */
    bool hasSorts() const noexcept { return !m_sort.idle() || m_sorts.size() != 0; }
    /** About `work` units of the waiting sorts; false when their room could not be charged. */
    bool runSorts(std::size_t work, std::size_t* done) noexcept;

    /** The units of work that the callbacks did since the last call beyond reading the text. */
    std::size_t takeWork() noexcept { return std::exchange(m_work, 0); }

    bool refusedBySystem() const noexcept { return m_charges.refusedBySystem(); }

    /** The value read, holding its document; once. */
    Json takeValue() noexcept;
    /** Gives back the working room (and the document, when the parse failed), refunding it. */
    void finish(bool succeeded) noexcept;

private:
    /** A container that is open. */
    struct Frame
    {
        bool isObject = false;
        std::size_t base = 0;           //< Its first entry on its working stack, while it has no block.
        std::size_t count = 0;          //< Items or members so far.
        vorn::utils::MappedBlock block; //< Its own block: kKeptHeader, the size word, the entries.
        ArrayCap* cap = nullptr;
        std::string_view key; //< Objects: the key of the member whose value comes next.
    };

    bool fail(boost::json::error_code& ec) noexcept;

    bool beginContainer(bool isObject, boost::json::error_code& ec) noexcept;
    bool endContainer(boost::json::error_code& ec) noexcept;
    /** The entries of a container that ends, in their place in the document; its size word, or null. */
    template <class Entry, class Stack>
    std::size_t* place(Frame& closed, Stack& stack) noexcept;
    bool closeArray(Frame& frame, Raw* value) noexcept;
    bool closeObject(Frame& frame, Raw* value) noexcept;
    bool addScalar(Raw value, boost::json::error_code& ec) noexcept;
    bool addValue(Raw value, boost::json::error_code& ec) noexcept;
    template <class Entry, class Stack>
    bool append(Frame& frame, Stack& stack, const Entry& entry) noexcept;
    /** Whether the next item of the innermost container is built, counting it for its cap. */
    bool keepsNextItem() noexcept;
    ArrayCap* capOf(std::string_view key) const noexcept;

    bool appendText(std::string_view part) noexcept;
    /** The whole text whose last part is `last`, placed in the document; null when refused. */
    const char* placeText(std::string_view last, std::size_t size, bool isKey) noexcept;

    void* allocate(std::size_t size, std::size_t alignment) noexcept;
    bool makeDocument() noexcept;
    bool addChunk(std::size_t minimum) noexcept;
    void* allocateOwnBlock(std::size_t size) noexcept;
    char* keep(vorn::utils::MappedBlock& block) noexcept;

    Charges m_charges;
    std::span<ArrayCap> m_caps;
    const std::size_t m_inputSize;

    Document* m_document = nullptr;
    std::size_t m_documentBytes = 0; //< Charged for the document.
    char* m_cursor = nullptr;
    char* m_end = nullptr;
    std::size_t m_nextChunk = 0;

    // The open containers, innermost last; made as they open, so a small text touches only the frames it uses.
    boost::container::static_vector<Frame, Json::kMaxNestingDepth + 1> m_frames;
    EntryStack<Raw, 64> m_items;
    EntryStack<RawMember, 32> m_members;

    // Skipping an item past its cap: the containers open inside it, or its text.
    std::size_t m_skippedDepth = 0;
    bool m_skippingText = false;
    bool m_textStarted = false; //< A string's first part came, and the string is kept.

    // The parts of the text being read: in place up to kInlineText, then in m_textBlock after its head.
    static constexpr std::size_t kInlineText = 4096;
    char m_inlineText[kInlineText];
    vorn::utils::MappedBlock m_textBlock;
    std::size_t m_textSize = 0;
    bool m_textInBlock = false;

    EntryStack<std::size_t*, 16> m_sorts; //< Size words of the objects waiting for a sort.
    MemberSort m_sort;
    vorn::utils::MappedBlock m_sortRoom;

    Raw m_value;
    bool m_hasValue = false;
    std::size_t m_work = 0;
};

} // namespace vorn::kit::detail::json11::reader
