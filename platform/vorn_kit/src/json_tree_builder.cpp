/*
 * Receives Boost.JSON's parse events and builds the values into a Document's arena, charging every
 * byte to the budget. Each open container is a frame whose entries gather on the shared item or
 * member stack, or, from kPromotedItems on, in a mapped block of its own. On close, the entries
 * are placed in the arena behind a size word and become one Raw value of the parent. Strings and
 * keys gather their parts inline or in a growing text block before they are placed. Small objects
 * are sorted at once, and larger ones are queued for MemberSort slices that runSorts does between
 * pieces.
 */
#include "json_tree_builder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <vorn/utils/allocation_footprint.h>

namespace vorn::kit::detail::json11::reader {

using vorn::utils::InputBudget;
using vorn::utils::MappedBlock;

namespace {

// The arena's chunks: the first in the document's own heap block, sized for the text (a camera's alarm
// fits it); then heap chunks that double up to kMaxHeapChunk; beyond, mapped chunks from kFirstMappedChunk,
// doubling up to kMaxMappedChunk, so that what a chunk leaves unused stays below a chunk's size.
constexpr std::size_t kMinFirstChunk = 512;
constexpr std::size_t kMaxHeapChunk = 16 * 1024;
constexpr std::size_t kFirstMappedChunk = 64 * 1024;
constexpr std::size_t kMaxMappedChunk = 2 * 1024 * 1024;
// What takes at least this much gets a mapped block of its own, rather than a chunk's room.
constexpr std::size_t kOwnBlockBytes = 64 * 1024;

// Where the size word and the entries of a block of its own start.
constexpr std::size_t kBlockRepresentation = kKeptHeader;
// keep returns the bytes at kBlockRepresentation, where the size word goes, so entries written at
// kBlockEntries already lie right after it.
constexpr std::size_t kBlockEntries = kKeptHeader + sizeof(std::size_t);

char* alignedUp(char* pointer, std::size_t alignment)
{
    const auto address = reinterpret_cast<std::uintptr_t>(pointer);
    // Rounds up to the next multiple of alignment and leaves an aligned pointer as it is: address
    // 13 with alignment 8 gives 13 + 3 = 16.
    return pointer + ((alignment - address % alignment) % alignment);
}

} // namespace

TreeBuilder::TreeBuilder(std::size_t inputSize, InputBudget& budget, std::span<ArrayCap> caps) noexcept
    : m_charges(budget)
    , m_caps(caps)
    , m_inputSize(inputSize)
{}

TreeBuilder::~TreeBuilder()
{
    // Destruction gives back all working memory, and the document too unless takeValue already
    // took it.
    finish(false);
}

bool TreeBuilder::fail(boost::json::error_code& ec) noexcept
{
    ec = boost::json::error::input_error;
    return false;
}

ArrayCap* TreeBuilder::capOf(std::string_view key) const noexcept
{
    // The first cap that lists the key wins.
    for (ArrayCap& cap : m_caps) {
        if (std::find(cap.keys.begin(), cap.keys.end(), key) != cap.keys.end())
            return &cap;
    }
    return nullptr;
}

bool TreeBuilder::keepsNextItem() noexcept
{
    if (m_frames.empty())
        return true;
    ArrayCap* const cap = m_frames.back().cap;
    if (cap == nullptr)
        return true;
    // Every item seen is counted, kept or not: with keep 2, the third and later items are skipped.
    ++cap->found;
    return cap->found <= cap->keep;
}

bool TreeBuilder::beginContainer(bool isObject, boost::json::error_code&) noexcept
{
    // Inside a skipped container, or for a container that is itself a skipped item, only the depth
    // is counted, so the matching end is found.
    if (m_skippedDepth != 0 || !keepsNextItem()) {
        ++m_skippedDepth;
        return true;
    }
    ArrayCap* cap = nullptr;
    // A cap applies only to an array that is directly the value of a matching key in an object.
    if (!isObject && !m_caps.empty() && !m_frames.empty() && m_frames.back().isObject)
        cap = capOf(m_frames.back().key);
    Frame& opened = m_frames.emplace_back();
    opened.isObject = isObject;
    // base marks where this container's entries start on the shared stack; everything above it
    // belongs to this frame.
    opened.base = isObject ? m_members.size() : m_items.size();
    opened.cap = cap;
    return true;
}

bool TreeBuilder::endContainer(boost::json::error_code& ec) noexcept
{
    if (m_skippedDepth != 0) {
        --m_skippedDepth;
        return true;
    }
    Frame& closed = m_frames.back();
    Raw value;
    // Closing fails only when placing the container was refused, by the budget or by the system;
    // the failure surfaces as input_error.
    const bool made = closed.isObject ? closeObject(closed, &value) : closeArray(closed, &value);
    if (!made)
        return fail(ec);
    m_frames.pop_back();
    // The container's Raw is added to its parent, or becomes the root value.
    return addValue(value, ec);
}

template <class Entry, class Stack>
std::size_t* TreeBuilder::place(Frame& closed, Stack& stack) noexcept
{
    const std::size_t count = closed.count;
    std::size_t* sizeWord;
    if (!closed.block.empty()) {
        // The block is the place: cut to what it holds.
        if (!m_charges.resize(closed.block, kBlockEntries + count * sizeof(Entry)))
            return nullptr;
        sizeWord = reinterpret_cast<std::size_t*>(keep(closed.block));
    } else {
        // A small container is copied from the stack into the arena, and m_work counts one unit
        // per entry copied.
        sizeWord = static_cast<std::size_t*>(allocate(sizeof(std::size_t) + count * sizeof(Entry), alignof(Entry)));
        if (sizeWord != nullptr) {
            std::memcpy(static_cast<void*>(sizeWord + 1), stack.data() + closed.base, count * sizeof(Entry));
            // Popping leaves the parent's entries on top of the stack again.
            stack.popTo(closed.base);
            m_work += count;
        }
    }
    // The result is null when either placement was refused.
    if (sizeWord != nullptr)
        *sizeWord = count;
    return sizeWord;
}

bool TreeBuilder::closeArray(Frame& closed, Raw* value) noexcept
{
    // Empty arrays share one empty representation and hold no document.
    if (closed.count == 0) {
        *value = JsonAccess::raw(Json::ARRAY, JsonAccess::emptyRepresentation(), nullptr);
        return true;
    }
    std::size_t* const sizeWord = place<Raw>(closed, m_items);
    if (sizeWord == nullptr)
        return false;
    // The items are final: each begins as a Json where its bits lie.
    Raw* const items = reinterpret_cast<Raw*>(sizeWord + 1);
    // Entries were pushed as bare bits; each is begun in place only now, when it will no longer
    // move.
    for (std::size_t i = 0; i < *sizeWord; ++i)
        JsonAccess::begin(items + i, items[i]);
    *value = JsonAccess::raw(Json::ARRAY, sizeWord, m_document);
    return true;
}

bool TreeBuilder::closeObject(Frame& closed, Raw* value) noexcept
{
    if (closed.count == 0) {
        *value = JsonAccess::raw(Json::OBJECT, JsonAccess::emptyRepresentation(), nullptr);
        return true;
    }
    std::size_t* const sizeWord = place<RawMember>(closed, m_members);
    if (sizeWord == nullptr)
        return false;
    // Large objects wait in m_sorts, and their value already points at the size word that the sort
    // later rewrites.
    if (*sizeWord <= kMembersSortedAtOnce)
        m_work += MemberSort::sortNow(sizeWord);
    else if (!m_sorts.push(sizeWord, m_charges))
        return false;
    *value = JsonAccess::raw(Json::OBJECT, sizeWord, m_document);
    return true;
}

bool TreeBuilder::addScalar(Raw value, boost::json::error_code& ec) noexcept
{
    if (m_skippedDepth != 0 || !keepsNextItem())
        return true;
    return addValue(value, ec);
}

bool TreeBuilder::addValue(Raw value, boost::json::error_code& ec) noexcept
{
    if (m_frames.empty()) {
        // With no open frame, the value is the root.
        m_value = value;
        m_hasValue = true;
        return true;
    }
    Frame& open = m_frames.back();
    const bool added =
        open.isObject ? append(open, m_members, RawMember{open.key, value}) : append(open, m_items, value);
    return added || fail(ec);
}

template <class Entry, class Stack>
bool TreeBuilder::append(Frame& open, Stack& stack, const Entry& entry) noexcept
{
    if (!open.block.empty()) {
        // room is the number of entries the block holds after its header; when the block is full
        // it doubles, so room 100 asks for the header plus 200 entries, and blockSize rounds that
        // up.
        const std::size_t room = (open.block.size() - kBlockEntries) / sizeof(Entry);
        if (open.count == room && !m_charges.resize(open.block, kBlockEntries + 2 * room * sizeof(Entry)))
            return false;
        new (open.block.data() + kBlockEntries + open.count++ * sizeof(Entry)) Entry(entry);
        return true;
    }
    if (!stack.push(entry, m_charges))
        return false;
    // Until kPromotedItems, entries stay on the shared stack.
    if (++open.count < kPromotedItems)
        return true;
    // Many items: from here on in a block of their own, which grows without copying them.
    if (!m_charges.resize(open.block, kBlockEntries + 2 * open.count * sizeof(Entry)))
        return false;
    // The entries are copied once; later appends go straight to the block.
    std::memcpy(static_cast<void*>(open.block.data() + kBlockEntries), stack.data() + open.base,
                open.count * sizeof(Entry));
    stack.popTo(open.base);
    m_work += open.count;
    return true;
}

bool TreeBuilder::on_string_part(boost::json::string_view part, std::size_t, boost::json::error_code& ec)
{
    // m_skippingText lasts across a string's parts, so a string refused at its first part is
    // skipped whole.
    if (m_skippedDepth != 0 || m_skippingText)
        return true;
    // keepsNextItem runs once per string, at its first part, so a string that arrives in parts
    // counts as one item.
    if (!m_textStarted) {
        if (!keepsNextItem()) {
            m_skippingText = true;
            return true;
        }
        m_textStarted = true;
    }
    return appendText(part) || fail(ec);
}

bool TreeBuilder::on_string(boost::json::string_view last, std::size_t size, boost::json::error_code& ec)
{
    if (m_skippedDepth != 0)
        return true;
    if (m_skippingText) {
        m_skippingText = false;
        return true;
    }
    // exchange clears the started flag for the next string; a string that arrives in one part is
    // counted here.
    if (!std::exchange(m_textStarted, false) && !keepsNextItem())
        return true;
    if (size == 0)
        return addValue(JsonAccess::raw(Json::STRING, JsonAccess::emptyRepresentation(), nullptr), ec);
    const char* const chars = placeText(last, size, false);
    if (chars == nullptr)
        return fail(ec);
    // placeText puts the size word right before the characters, so the value points at that word.
    const auto* const sizeWord = reinterpret_cast<const std::size_t*>(chars) - 1;
    return addValue(JsonAccess::raw(Json::STRING, sizeWord, m_document), ec);
}

bool TreeBuilder::on_key_part(boost::json::string_view part, std::size_t, boost::json::error_code& ec)
{
    // Keys are not items and are never capped; only the skipped depth matters.
    if (m_skippedDepth != 0)
        return true;
    return appendText(part) || fail(ec);
}

bool TreeBuilder::on_key(boost::json::string_view last, std::size_t size, boost::json::error_code& ec)
{
    if (m_skippedDepth != 0)
        return true;
    // An empty key takes no room.
    if (size == 0) {
        m_frames.back().key = std::string_view();
        return true;
    }
    const char* const chars = placeText(last, size, true);
    if (chars == nullptr)
        return fail(ec);
    // A key is placed without a size word; the frame's view holds its size.
    m_frames.back().key = std::string_view(chars, size);
    return true;
}

bool TreeBuilder::appendText(std::string_view part) noexcept
{
    const std::size_t size = m_textSize + part.size();
    // Up to kInlineText bytes gather in the builder itself; once the text has spilled to the
    // block, later parts go there until placeText clears the flag.
    if (!m_textInBlock && size <= kInlineText) {
        std::memcpy(m_inlineText + m_textSize, part.data(), part.size());
        m_textSize = size;
        return true;
    }
    // The room grows by an eighth (mapped pages move without being copied), so that it never takes much more
    // than the text.
    if (kBlockEntries + size > m_textBlock.size()) {
        // For example, a 1 MiB block asks for at least 1 MiB plus 128 KiB, which blockSize then
        // rounds; small blocks grow by at least kOwnBlockBytes.
        const std::size_t grown = m_textBlock.size() + std::max(m_textBlock.size() / 8, kOwnBlockBytes);
        if (!m_charges.resize(m_textBlock, std::max(kBlockEntries + size, grown)))
            return false;
    }
    char* const text = m_textBlock.data() + kBlockEntries;
    if (!m_textInBlock) {
        // The inline parts move into the block once, at the first spill.
        std::memcpy(text, m_inlineText, m_textSize);
        m_textInBlock = true;
    }
    std::memcpy(text + m_textSize, part.data(), part.size());
    m_textSize = size;
    return true;
}

const char* TreeBuilder::placeText(std::string_view last, std::size_t size, bool isKey) noexcept
{
    std::string_view text = last;
    // A text that arrives in one part is copied straight from the parser's buffer; gathered parts
    // are first completed with the last one.
    if (m_textSize != 0 || m_textInBlock) {
        if (!appendText(last))
            return nullptr;
        text = std::string_view(m_textInBlock ? m_textBlock.data() + kBlockEntries : m_inlineText, m_textSize);
        m_textSize = 0;
        if (m_textInBlock && size >= kOwnBlockBytes) {
            // A large text stays where its parts gathered: that room is its place in the document.
            m_textInBlock = false;
            // The block is cut to the text, and the bytes after its link take the size word and
            // then the characters.
            if (!m_charges.resize(m_textBlock, kBlockEntries + size))
                return nullptr;
            auto* const sizeWord = reinterpret_cast<std::size_t*>(keep(m_textBlock));
            if (sizeWord == nullptr)
                return nullptr;
            *sizeWord = size;
            return reinterpret_cast<const char*>(sizeWord + 1);
        }
        // Otherwise the gathered text is copied into the arena, and the text block stays as room
        // for the next text.
        m_textInBlock = false;
    }
    char* place = nullptr;
    if (isKey) {
        // Keys have no size word; their size lives in the frame's key view.
        place = static_cast<char*>(allocate(size, 1));
    } else if (auto* const sizeWord =
                   static_cast<std::size_t*>(allocate(sizeof(std::size_t) + size, alignof(std::size_t)))) {
        *sizeWord = size;
        place = reinterpret_cast<char*>(sizeWord + 1);
    }
    if (place != nullptr)
        std::memcpy(place, text.data(), size);
    return place;
}

void* TreeBuilder::allocate(std::size_t size, std::size_t alignment) noexcept
{
    // The document is made only when something first needs room, so a root number or empty string
    // needs none.
    if (m_document == nullptr && !makeDocument())
        return nullptr;
    // The place of a large value does not depend on the room left in a chunk, so that a text that came
    // whole and one that came in parts lie alike.
    if (size >= kOwnBlockBytes)
        return allocateOwnBlock(size);
    char* place = alignedUp(m_cursor, alignment);
    // After aligning near a chunk's end, place may lie past m_end, so that is checked before the
    // difference is taken.
    if (place > m_end || size > static_cast<std::size_t>(m_end - place)) {
        // Asking for size plus alignment leaves room after aligning the new chunk's cursor.
        if (!addChunk(size + alignment))
            return nullptr;
        place = alignedUp(m_cursor, alignment);
    }
    m_cursor = place + size;
    return place;
}

bool TreeBuilder::makeDocument() noexcept
{
    // Three times the text is about what a camera's small document takes; a larger one goes on in chunks.
    const std::size_t wanted = m_inputSize < kMaxHeapChunk ? 3 * m_inputSize + 256 : kMaxHeapChunk;
    // A 100-byte text wants 3 * 100 + 256 = 556 bytes, rounded to 560 within [512, 16 KiB]; texts
    // of 16 KiB or more start at 16 KiB.
    const std::size_t size = std::clamp((wanted + 7) / 8 * 8, kMinFirstChunk, kMaxHeapChunk);
    // The charge covers what the allocator takes for the whole heap block: the document and its
    // first chunk.
    const std::size_t bytes = vorn::utils::allocationFootprint(Document::madeBytes(size));
    if (!m_charges.charge(bytes))
        return false;
    // m_documentBytes is what finish refunds if the document goes.
    m_documentBytes += bytes;
    m_document = Document::make(size);
    m_cursor = m_document->firstChunk();
    m_end = m_cursor + size;
    m_nextChunk = 2 * size;
    return true;
}

bool TreeBuilder::addChunk(std::size_t minimum) noexcept
{
    // A request larger than the doubled size gets a chunk of exactly its own size.
    std::size_t size = std::max(m_nextChunk, minimum);
    if (size <= kMaxHeapChunk) {
        // The link to the next chunk before the room.
        const std::size_t bytes = vorn::utils::allocationFootprint(sizeof(char*) + size);
        if (!m_charges.charge(bytes))
            return false;
        m_documentBytes += bytes;
        char* const chunk = static_cast<char*>(::operator new(sizeof(char*) + size));
        // The chunk's first word now links to the previous chunk, and the room starts after it.
        m_document->keepHeapChunk(chunk);
        m_cursor = chunk + sizeof(char*);
        m_end = m_cursor + size;
        m_nextChunk = 2 * size;
        return true;
    }
    size = std::max(size, kFirstMappedChunk);
    MappedBlock block;
    // blockSize may round the block up; room counts what was actually given.
    if (!m_charges.resize(block, std::max(size, minimum + kKeptHeader)))
        return false;
    const std::size_t room = block.size() - kKeptHeader;
    char* const place = keep(block);
    if (place == nullptr)
        return false;
    m_cursor = place;
    m_end = m_cursor + room;
    // Mapped chunks double, from 64 KiB up to kMaxMappedChunk.
    m_nextChunk = std::min(2 * size, kMaxMappedChunk);
    return true;
}

void* TreeBuilder::allocateOwnBlock(std::size_t size) noexcept
{
    MappedBlock block;
    if (!m_charges.resize(block, kBlockRepresentation + size))
        return nullptr;
    return keep(block);
}

char* TreeBuilder::keep(MappedBlock& block) noexcept
{
    // A block is given back and refunded here if the document cannot be made, so callers have
    // nothing to undo.
    if (m_document == nullptr && !makeDocument()) {
        m_charges.release(block);
        return nullptr;
    }
    // The document now holds the block, so its bytes count toward what finish refunds.
    m_documentBytes += block.size();
    return m_document->keepBlock(std::move(block));
}

bool TreeBuilder::runSorts(std::size_t work, std::size_t* done) noexcept
{
    *done = 0;
    while (*done < work) {
        if (m_sort.idle()) {
            if (m_sorts.size() == 0)
                return true;
            // The most recently closed large object is sorted first.
            std::size_t* const sizeWord = m_sorts.pop();
            // The room is reused from sort to sort and only grows, so it fits the largest object
            // so far.
            if (m_sortRoom.size() < *sizeWord * sizeof(RawMember) &&
                !m_charges.resize(m_sortRoom, *sizeWord * sizeof(RawMember)))
                return false;
            m_sort.start(sizeWord, reinterpret_cast<RawMember*>(m_sortRoom.data()));
        }
        *done += m_sort.run(work - *done);
    }
    return true;
}

Json TreeBuilder::takeValue() noexcept
{
    if (!m_hasValue)
        return Json();
    m_hasValue = false;
    // The value adopts the document's first reference when it holds the document.
    if (m_document != nullptr && JsonAccess::owner(m_value) == m_document) {
        m_document = nullptr;
        m_documentBytes = 0;
    }
    return JsonAccess::adopt(m_value);
}

void TreeBuilder::finish(bool succeeded) noexcept
{
    // Containers still open when the parse stops give back their blocks.
    for (Frame& open : m_frames)
        m_charges.release(open.block);
    m_frames.clear();
    m_items.release(m_charges);
    m_members.release(m_charges);
    m_sorts.release(m_charges);
    m_charges.release(m_textBlock);
    m_charges.release(m_sortRoom);
    if (!succeeded)
        m_hasValue = false;
    // Once the value is taken, m_document is null and nothing more goes here.
    if (m_document != nullptr && !m_hasValue) {
        // A value that holds no document (a number, an empty string), or none at all: the document goes.
        m_document->release();
        m_document = nullptr;
        m_charges.refund(std::exchange(m_documentBytes, 0));
    }
}

} // namespace vorn::kit::detail::json11::reader
