// The reader behind Json::parse and JsonParser: Boost.JSON's parser reads the text in pieces, and TreeBuilder
// builds the values straight into a Document of their own. Private to the kit library.
//
// Where the memory goes:
// - A Document is an arena: its values are bits in chunks that it takes from the heap for its first few
//   kilobytes and from the system beyond (whole pages, vorn::utils::MappedBlock), and that it gives back
//   all at once when its last handle goes. Nothing inside it is destroyed one by one.
// - The items of a container wait on a working stack until the container ends, and are then copied into
//   the document. A container with many items (kPromotedItems) gets a mapped block of its own instead, which
//   doubles as it fills and becomes its place in the document: no end of a container copies or sorts more
//   than a bounded number of items at once.
// - The members of an object are sorted by key and the last of equal keys kept: at once for a few members,
//   otherwise by a MemberSort that runs between the pieces of the text, a slice at a time.
// - Texts come whole or in parts; parts gather in a working room of their own, and every text gets a place
//   of its final size, so the document is the same however the text was cut into pieces.
// Every block is charged to the budget before it is taken, and what is given back is refunded.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/basic_parser.hpp>

#include <vorn/kit/json.h>
#include <vorn/utils/input_budget.h>
#include <vorn/utils/mapped_block.h>

#include "json_access.h"

namespace vorn::kit::detail::json11 {
namespace reader {

using vorn::utils::InputBudget;
using vorn::utils::MappedBlock;
using Raw = JsonAccess::Raw;
using RawMember = JsonAccess::RawMember;

/**
 * The size a mapped block of at least `size` bytes gets: a power of two from kMinBlock up to
 * kMaxPowerOfTwoBlock, whole large pages (2 MiB) beyond; 0 when there is no such size. Blocks of a few sizes,
 * so that the pages that one document's blocks give back (kept a moment by MappedBlock) fit the next one's.
 */
inline constexpr std::size_t kMinBlock = 64 * 1024;
inline constexpr std::size_t kMaxPowerOfTwoBlock = 4 * 1024 * 1024;
std::size_t blockSize(std::size_t size) noexcept;

/** A mapped block of a document, with the link to the next one at its own start. */
struct KeptBlock
{
    KeptBlock* next;
    MappedBlock block;
};
inline constexpr std::size_t kKeptHeader = sizeof(KeptBlock);

/** The owner of one text's values: the arena they lie in. */
class Document final : public JsonOwner
{
public:
    /** A document with its first chunk in the same heap block. */
    static Document* make(std::size_t firstChunkSize);
    /** The heap bytes make() takes. */
    static std::size_t madeBytes(std::size_t firstChunkSize) { return sizeof(Document) + firstChunkSize; }

    char* firstChunk() noexcept { return reinterpret_cast<char*>(this + 1); }

    /** Takes a heap chunk of `::operator new`, whose first word is free for the link. */
    void keepHeapChunk(char* chunk) noexcept;
    /** Takes a mapped block whose first kKeptHeader bytes are free for the link; returns what follows them. */
    char* keepBlock(MappedBlock block) noexcept;

private:
    Document() noexcept;
    static void destroy(JsonOwner* owner) noexcept;

    char* m_heapChunks = nullptr;
    KeptBlock* m_blocks = nullptr;
};

/** The charges of one parse: what it takes is charged to the budget before it is taken. */
class Charges
{
public:
    explicit Charges(InputBudget& budget) noexcept
        : m_budget(budget)
    {}

    bool charge(std::size_t bytes) noexcept { return m_budget.chargeBytes(bytes); }
    void refund(std::size_t bytes) noexcept { m_budget.refundBytes(bytes); }

    /**
     * Makes `block` hold at least `size` bytes (blockSize), charging what it grows by and refunding what it
     * shrinks by.
     */
    bool resize(MappedBlock& block, std::size_t size) noexcept;
    /** Gives the block back, refunding it. */
    void release(MappedBlock& block) noexcept;

    /** True once the system refused pages that the budget allowed. */
    bool refusedBySystem() const noexcept { return m_refusedBySystem; }

private:
    InputBudget& m_budget;
    bool m_refusedBySystem = false;
};

/** A working stack whose first entries lie in place, and the rest in a mapped block. */
template <class Entry, std::size_t kInlineEntries>
class EntryStack
{
public:
    EntryStack() = default;
    EntryStack(const EntryStack&) = delete;
    EntryStack& operator=(const EntryStack&) = delete;

    Entry* data() noexcept
    {
        return reinterpret_cast<Entry*>(m_block.empty() ? static_cast<void*>(m_inline) : m_block.data());
    }
    std::size_t size() const noexcept { return m_size; }

    bool push(const Entry& entry, Charges& charges) noexcept
    {
        if (m_size == capacity() && !grow(charges))
            return false;
        data()[m_size++] = entry;
        return true;
    }
    Entry pop() noexcept { return data()[--m_size]; }
    void popTo(std::size_t size) noexcept { m_size = size; }
    void release(Charges& charges) noexcept
    {
        charges.release(m_block);
        m_size = 0;
    }

private:
    std::size_t capacity() const noexcept { return m_block.empty() ? kInlineEntries : m_block.size() / sizeof(Entry); }
    bool grow(Charges& charges) noexcept
    {
        const bool wasInline = m_block.empty();
        if (!charges.resize(m_block, 2 * capacity() * sizeof(Entry)))
            return false;
        if (wasInline)
            std::memcpy(m_block.data(), m_inline, m_size * sizeof(Entry));
        return true;
    }

    // Not initialised: a parse of a small text touches only the entries it uses.
    alignas(Entry) unsigned char m_inline[kInlineEntries * sizeof(Entry)];
    MappedBlock m_block;
    std::size_t m_size = 0;
};

/**
 * Sorts the members of one object by key, keeping equal keys in the order of the text, then keeps the last
 * of equal keys and sets the object's size word to what is left: a merge sort that stops after about the
 * work it is given and goes on where it stopped.
 */
class MemberSort
{
public:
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

/** The handler of Boost.JSON's parser: builds the values of one text into its document. */
class TreeBuilder
{
public:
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

    TreeBuilder(std::size_t inputSize, InputBudget& budget, std::span<ArrayCap> caps) noexcept;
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
    struct Frame
    {
        bool isObject = false;
        std::size_t base = 0;  //< Its first entry on its working stack, while it has no block.
        std::size_t count = 0; //< Items or members so far.
        MappedBlock block;     //< Its own block: kKeptHeader, the size word, the entries.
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
    char* keep(MappedBlock& block) noexcept;

    Charges m_charges;
    std::span<ArrayCap> m_caps;
    const std::size_t m_inputSize;

    Document* m_document = nullptr;
    std::size_t m_documentBytes = 0; //< Charged for the document.
    char* m_cursor = nullptr;
    char* m_end = nullptr;
    std::size_t m_nextChunk = 0;

    Frame& frame(std::size_t index) noexcept { return reinterpret_cast<Frame*>(m_frames)[index]; }
    Frame& top() noexcept { return frame(m_depth - 1); }

    // The open containers, made as they open: a small text touches only the frames it uses.
    alignas(Frame) unsigned char m_frames[(Json::kMaxNestingDepth + 1) * sizeof(Frame)];
    std::size_t m_depth = 0;
    EntryStack<Raw, 64> m_items;
    EntryStack<RawMember, 32> m_members;

    // Skipping an item past its cap: the containers open inside it, or its text.
    std::size_t m_skippedDepth = 0;
    bool m_skippingText = false;
    bool m_textStarted = false; //< A string's first part came, and the string is kept.

    // The parts of the text being read: in place up to kInlineText, then in m_textBlock after its head.
    static constexpr std::size_t kInlineText = 4096;
    char m_inlineText[kInlineText];
    MappedBlock m_textBlock;
    std::size_t m_textSize = 0;
    bool m_textInBlock = false;

    EntryStack<std::size_t*, 16> m_sorts; //< Size words of the objects waiting for a sort.
    MemberSort m_sort;
    MappedBlock m_sortRoom;

    Raw m_value;
    bool m_hasValue = false;
    std::size_t m_work = 0;
};

/**
 * Where the pieces of a text end: never inside an escape of a string. Boost.JSON 1.81, resuming in the middle
 * of an escape, fills its buffer of 4096 bytes with up to 4096 more bytes of the string beside the escape's
 * own, past its end; and it names a fault near a cut at another offset than in the whole text. The text's
 * strings are followed from its start (their quotes and escapes), so a piece ends at its nominal place or
 * right after the escape that spans it, whatever the steps.
 */
class PieceEnds
{
public:
    /** The end of the piece that should end at `nominal` (at least where the last one ended). */
    std::size_t endAt(std::string_view text, std::size_t nominal) noexcept;

private:
    std::size_t next(std::string_view text, char c, std::size_t* cached) const noexcept;

    std::size_t m_position = 0; //< What the text holds before it is known.
    bool m_inString = false;
    std::size_t m_nextQuote = 0; //< The next '"' at or after m_position (the text's size when none), once found.
    std::size_t m_nextBackslash = 0;
};

} // namespace reader

/** One parse: the text fed to Boost.JSON's parser in pieces, and the sorts run between them. */
class JsonReader
{
public:
    JsonReader(std::string_view in, vorn::utils::InputBudget& budget, std::span<ArrayCap> caps);
    ~JsonReader();
    JsonReader(const JsonReader&) = delete;
    JsonReader& operator=(const JsonReader&) = delete;

    bool step(std::size_t work);
    bool done() const noexcept { return m_state != State::reading; }
    Json result(std::string& error);

private:
    enum class State { reading, succeeded, failed };

    void end(State state) noexcept;

    std::string_view m_in;
    vorn::utils::InputBudget& m_budget;
    boost::json::basic_parser<reader::TreeBuilder> m_parser;
    std::size_t m_read = 0;
    reader::PieceEnds m_pieceEnds;
    bool m_inputEnded = false;
    State m_state = State::reading;
    boost::json::error_code m_code;
    std::size_t m_errorOffset = 0;
};

} // namespace vorn::kit::detail::json11
