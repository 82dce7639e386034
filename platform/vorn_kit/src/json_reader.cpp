#include "json_reader.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <new>

#include <sys/mman.h>

#include <boost/json/basic_parser_impl.hpp>

#include <vorn/kit/json_parser.h>

namespace vorn::kit::detail::json11 {
namespace reader {

namespace {

// What a heap block costs beside the bytes asked for: glibc's header and the rounding of the size, at most
// two words.
constexpr std::size_t heapBlockBytes(std::size_t size)
{
    return size + 2 * sizeof(void*);
}

// The arena's chunks: the first in the document's own heap block, sized for the text (a camera's alarm
// fits it); then heap chunks that double up to kMaxHeapChunk; beyond, mapped chunks from kFirstMappedChunk,
// doubling up to kMaxMappedChunk, so that what a chunk leaves unused stays below a chunk's size.
constexpr std::size_t kMinFirstChunk = 512;
constexpr std::size_t kMaxHeapChunk = 16 * 1024;
constexpr std::size_t kFirstMappedChunk = 64 * 1024;
constexpr std::size_t kMaxMappedChunk = 2 * 1024 * 1024;
// Blocks of at least this size ask the system for pages of this size: one fault fills 2 MiB, where small
// pages fault 512 times, which on a virtual machine costs some 20 µs each.
constexpr std::size_t kLargePage = 2 * 1024 * 1024;
// What takes at least this much gets a mapped block of its own, rather than a chunk's room.
constexpr std::size_t kOwnBlockBytes = 64 * 1024;

// Where the size word and the entries of a block of its own start.
constexpr std::size_t kBlockRepresentation = kKeptHeader;
constexpr std::size_t kBlockEntries = kKeptHeader + sizeof(std::size_t);

// A sort does a unit of work for each member it moves, and one more for each 64 bytes of keys it compares.
constexpr std::size_t kKeyBytesPerUnit = 64;
// Runs of this many members are sorted in place before the merges.
constexpr std::size_t kSortRun = 16;

// The reader's pieces of text, at fixed places whatever the work of a step: Boost.JSON reads a text cut
// between pieces as it reads it whole, but may name a fault near a cut at another offset, so a parse in steps
// and one in a single call cut alike and fail alike. The sorts of a text run between its pieces.
constexpr std::size_t kPiece = JsonParser::kStepWork;

char* alignedUp(char* pointer, std::size_t alignment)
{
    const auto address = reinterpret_cast<std::uintptr_t>(pointer);
    return pointer + ((alignment - address % alignment) % alignment);
}

std::size_t compareWork(const RawMember& a, const RawMember& b)
{
    return 1 + std::min(a.key.size(), b.key.size()) / kKeyBytesPerUnit;
}

RawMember* membersOf(std::size_t* sizeWord)
{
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
            if (!(member.key < members[j - 1].key))
                break;
            members[j] = members[j - 1];
        }
        members[j] = member;
    }
    return work + count;
}

} // namespace

// Document

Document::Document() noexcept
    : JsonOwner(&Document::destroy)
{}

Document* Document::make(std::size_t firstChunkSize)
{
    return new (::operator new(madeBytes(firstChunkSize))) Document();
}

void Document::keepHeapChunk(char* chunk) noexcept
{
    *reinterpret_cast<char**>(chunk) = m_heapChunks;
    m_heapChunks = chunk;
}

char* Document::keepBlock(MappedBlock block) noexcept
{
    char* const data = block.data();
    m_blocks = new (data) KeptBlock{m_blocks, std::move(block)};
    return data + kKeptHeader;
}

void Document::destroy(JsonOwner* owner) noexcept
{
    Document* const document = static_cast<Document*>(owner);
    // Each block holds its own link: the link is read, and the block taken out of it, before it goes.
    for (KeptBlock* kept = document->m_blocks; kept != nullptr;) {
        KeptBlock* const next = kept->next;
        MappedBlock block = std::move(kept->block); // given back as it goes
        kept->~KeptBlock();
        kept = next;
    }
    for (char* chunk = document->m_heapChunks; chunk != nullptr;) {
        char* const next = *reinterpret_cast<char**>(chunk);
        ::operator delete(chunk);
        chunk = next;
    }
    document->~Document();
    ::operator delete(document);
}

// Charges

std::size_t blockSize(std::size_t size) noexcept
{
    if (size > kMaxPowerOfTwoBlock)
        return size > std::numeric_limits<std::size_t>::max() - kLargePage
                   ? 0
                   : (size + kLargePage - 1) / kLargePage * kLargePage;
    return std::max(kMinBlock, std::bit_ceil(size));
}

// Charges

bool Charges::resize(MappedBlock& block, std::size_t size) noexcept
{
    const std::size_t old = block.size();
    const std::size_t rounded = blockSize(size);
    if (rounded == 0) {
        m_refusedBySystem = true;
        return false;
    }
    if (rounded == old)
        return true;
    if (rounded > old && !m_budget.chargeBytes(rounded - old))
        return false;
    if (!block.resize(rounded)) {
        if (rounded > old)
            m_budget.refundBytes(rounded - old);
        m_refusedBySystem = true;
        return false;
    }
    if (rounded >= kLargePage && rounded > old)
        madvise(block.data(), block.size(), MADV_HUGEPAGE); // A hint: the block works without it.
    if (rounded < old)
        m_budget.refundBytes(old - rounded);
    return true;
}

void Charges::release(MappedBlock& block) noexcept
{
    m_budget.refundBytes(block.size());
    block.reset();
}

// MemberSort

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
    m_aEnd = std::min(m_left + m_width, m_size);
    m_b = m_aEnd;
    m_bEnd = std::min(m_left + 2 * m_width, m_size);
    m_out = m_left;
}

std::size_t MemberSort::merge(std::size_t work) noexcept
{
    std::size_t done = 0;
    while (done < work) {
        if (m_a == m_aEnd && m_b == m_bEnd) {
            m_left += 2 * m_width;
            if (m_left >= m_size) {
                std::swap(m_source, m_target);
                m_width *= 2;
                if (m_width >= m_size) {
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
        const std::size_t index = m_index++;
        if (m_index < m_size) {
            done += compareWork(m_members[index], m_members[m_index]);
            if (m_members[index].key == m_members[m_index].key)
                continue; // A later member of the same key replaces this one.
        } else {
            ++done;
        }
        m_members[m_kept++] = m_members[index];
    }
    if (m_index == m_size) {
        *m_sizeWord = m_kept;
        m_phase = Phase::idle;
    }
    return done;
}

// TreeBuilder

TreeBuilder::TreeBuilder(std::size_t inputSize, InputBudget& budget, std::span<ArrayCap> caps) noexcept
    : m_charges(budget)
    , m_caps(caps)
    , m_inputSize(inputSize)
{}

TreeBuilder::~TreeBuilder()
{
    finish(false);
}

bool TreeBuilder::fail(boost::json::error_code& ec) noexcept
{
    ec = boost::json::error::input_error;
    return false;
}

ArrayCap* TreeBuilder::capOf(std::string_view key) const noexcept
{
    for (ArrayCap& cap : m_caps) {
        if (std::find(cap.keys.begin(), cap.keys.end(), key) != cap.keys.end())
            return &cap;
    }
    return nullptr;
}

bool TreeBuilder::keepsNextItem() noexcept
{
    if (m_depth == 0)
        return true;
    ArrayCap* const cap = top().cap;
    if (cap == nullptr)
        return true;
    ++cap->found;
    return cap->found <= cap->keep;
}

bool TreeBuilder::beginContainer(bool isObject, boost::json::error_code&) noexcept
{
    if (m_skippedDepth != 0 || !keepsNextItem()) {
        ++m_skippedDepth;
        return true;
    }
    ArrayCap* cap = nullptr;
    if (!isObject && !m_caps.empty() && m_depth != 0 && top().isObject)
        cap = capOf(top().key);
    Frame* const opened = new (m_frames + m_depth * sizeof(Frame)) Frame();
    ++m_depth;
    opened->isObject = isObject;
    opened->base = isObject ? m_members.size() : m_items.size();
    opened->cap = cap;
    return true;
}

bool TreeBuilder::endContainer(boost::json::error_code& ec) noexcept
{
    if (m_skippedDepth != 0) {
        --m_skippedDepth;
        return true;
    }
    Frame& closed = top();
    Raw value;
    const bool made = closed.isObject ? closeObject(closed, &value) : closeArray(closed, &value);
    if (!made)
        return fail(ec);
    closed.~Frame();
    --m_depth;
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
        sizeWord = static_cast<std::size_t*>(allocate(sizeof(std::size_t) + count * sizeof(Entry), alignof(Entry)));
        if (sizeWord != nullptr) {
            std::memcpy(static_cast<void*>(sizeWord + 1), stack.data() + closed.base, count * sizeof(Entry));
            stack.popTo(closed.base);
            m_work += count;
        }
    }
    if (sizeWord != nullptr)
        *sizeWord = count;
    return sizeWord;
}

bool TreeBuilder::closeArray(Frame& closed, Raw* value) noexcept
{
    if (closed.count == 0) {
        *value = JsonAccess::raw(Json::ARRAY, JsonAccess::emptyRepresentation(), nullptr);
        return true;
    }
    std::size_t* const sizeWord = place<Raw>(closed, m_items);
    if (sizeWord == nullptr)
        return false;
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
    if (m_depth == 0) {
        m_value = value;
        m_hasValue = true;
        return true;
    }
    Frame& open = top();
    const bool added =
        open.isObject ? append(open, m_members, RawMember{open.key, value}) : append(open, m_items, value);
    return added || fail(ec);
}

template <class Entry, class Stack>
bool TreeBuilder::append(Frame& open, Stack& stack, const Entry& entry) noexcept
{
    if (!open.block.empty()) {
        const std::size_t room = (open.block.size() - kBlockEntries) / sizeof(Entry);
        if (open.count == room && !m_charges.resize(open.block, kBlockEntries + 2 * room * sizeof(Entry)))
            return false;
        reinterpret_cast<Entry*>(open.block.data() + kBlockEntries)[open.count++] = entry;
        return true;
    }
    if (!stack.push(entry, m_charges))
        return false;
    if (++open.count < kPromotedItems)
        return true;
    // Many items: from here on in a block of their own, which grows without copying them.
    if (!m_charges.resize(open.block, kBlockEntries + 2 * open.count * sizeof(Entry)))
        return false;
    std::memcpy(static_cast<void*>(open.block.data() + kBlockEntries), stack.data() + open.base,
                open.count * sizeof(Entry));
    stack.popTo(open.base);
    m_work += open.count;
    return true;
}

bool TreeBuilder::on_string_part(boost::json::string_view part, std::size_t, boost::json::error_code& ec)
{
    if (m_skippedDepth != 0 || m_skippingText)
        return true;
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
    if (!std::exchange(m_textStarted, false) && !keepsNextItem())
        return true;
    if (size == 0)
        return addValue(JsonAccess::raw(Json::STRING, JsonAccess::emptyRepresentation(), nullptr), ec);
    const char* const chars = placeText(last, size, false);
    if (chars == nullptr)
        return fail(ec);
    const auto* const sizeWord = reinterpret_cast<const std::size_t*>(chars) - 1;
    return addValue(JsonAccess::raw(Json::STRING, sizeWord, m_document), ec);
}

bool TreeBuilder::on_key_part(boost::json::string_view part, std::size_t, boost::json::error_code& ec)
{
    if (m_skippedDepth != 0)
        return true;
    return appendText(part) || fail(ec);
}

bool TreeBuilder::on_key(boost::json::string_view last, std::size_t size, boost::json::error_code& ec)
{
    if (m_skippedDepth != 0)
        return true;
    if (size == 0) {
        top().key = std::string_view();
        return true;
    }
    const char* const chars = placeText(last, size, true);
    if (chars == nullptr)
        return fail(ec);
    top().key = std::string_view(chars, size);
    return true;
}

bool TreeBuilder::appendText(std::string_view part) noexcept
{
    const std::size_t size = m_textSize + part.size();
    if (!m_textInBlock && size <= kInlineText) {
        std::memcpy(m_inlineText + m_textSize, part.data(), part.size());
        m_textSize = size;
        return true;
    }
    // The room grows by an eighth (mapped pages move without being copied), so that it never takes much more
    // than the text.
    if (kBlockEntries + size > m_textBlock.size()) {
        const std::size_t grown = m_textBlock.size() + std::max(m_textBlock.size() / 8, kOwnBlockBytes);
        if (!m_charges.resize(m_textBlock, std::max(kBlockEntries + size, grown)))
            return false;
    }
    char* const text = m_textBlock.data() + kBlockEntries;
    if (!m_textInBlock) {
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
    if (m_textSize != 0 || m_textInBlock) {
        if (!appendText(last))
            return nullptr;
        text = std::string_view(m_textInBlock ? m_textBlock.data() + kBlockEntries : m_inlineText, m_textSize);
        m_textSize = 0;
        if (m_textInBlock && size >= kOwnBlockBytes) {
            // A large text stays where its parts gathered: that room is its place in the document.
            m_textInBlock = false;
            if (!m_charges.resize(m_textBlock, kBlockEntries + size))
                return nullptr;
            auto* const sizeWord = reinterpret_cast<std::size_t*>(keep(m_textBlock));
            if (sizeWord == nullptr)
                return nullptr;
            *sizeWord = size;
            return reinterpret_cast<const char*>(sizeWord + 1);
        }
        m_textInBlock = false;
    }
    char* place = nullptr;
    if (isKey) {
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
    if (m_document == nullptr && !makeDocument())
        return nullptr;
    // The place of a large value does not depend on the room left in a chunk, so that a text that came
    // whole and one that came in parts lie alike.
    if (size >= kOwnBlockBytes)
        return allocateOwnBlock(size);
    char* place = alignedUp(m_cursor, alignment);
    if (place > m_end || size > static_cast<std::size_t>(m_end - place)) {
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
    const std::size_t size = std::clamp((wanted + 7) / 8 * 8, kMinFirstChunk, kMaxHeapChunk);
    const std::size_t bytes = heapBlockBytes(Document::madeBytes(size));
    if (!m_charges.charge(bytes))
        return false;
    m_documentBytes += bytes;
    m_document = Document::make(size);
    m_cursor = m_document->firstChunk();
    m_end = m_cursor + size;
    m_nextChunk = 2 * size;
    return true;
}

bool TreeBuilder::addChunk(std::size_t minimum) noexcept
{
    std::size_t size = std::max(m_nextChunk, minimum);
    if (size <= kMaxHeapChunk) {
        // The link to the next chunk before the room.
        const std::size_t bytes = heapBlockBytes(sizeof(char*) + size);
        if (!m_charges.charge(bytes))
            return false;
        m_documentBytes += bytes;
        char* const chunk = static_cast<char*>(::operator new(sizeof(char*) + size));
        m_document->keepHeapChunk(chunk);
        m_cursor = chunk + sizeof(char*);
        m_end = m_cursor + size;
        m_nextChunk = 2 * size;
        return true;
    }
    size = std::max(size, kFirstMappedChunk);
    MappedBlock block;
    if (!m_charges.resize(block, std::max(size, minimum + kKeptHeader)))
        return false;
    const std::size_t room = block.size() - kKeptHeader;
    char* const place = keep(block);
    if (place == nullptr)
        return false;
    m_cursor = place;
    m_end = m_cursor + room;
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
    if (m_document == nullptr && !makeDocument()) {
        m_charges.release(block);
        return nullptr;
    }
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
            std::size_t* const sizeWord = m_sorts.pop();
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
    while (m_depth != 0) {
        m_charges.release(top().block);
        top().~Frame();
        --m_depth;
    }
    m_items.release(m_charges);
    m_members.release(m_charges);
    m_sorts.release(m_charges);
    m_charges.release(m_textBlock);
    m_charges.release(m_sortRoom);
    if (!succeeded)
        m_hasValue = false;
    if (m_document != nullptr && !m_hasValue) {
        // A value that holds no document (a number, an empty string), or none at all: the document goes.
        m_document->release();
        m_document = nullptr;
        m_charges.refund(std::exchange(m_documentBytes, 0));
    }
}

// PieceEnds

std::size_t PieceEnds::next(std::string_view text, char c, std::size_t* cached) const noexcept
{
    if (*cached < m_position || *cached == 0) {
        const std::size_t found = text.find(c, m_position);
        *cached = found == std::string_view::npos ? text.size() : found;
    }
    return *cached;
}

std::size_t PieceEnds::endAt(std::string_view text, std::size_t nominal) noexcept
{
    while (m_position < nominal) {
        if (!m_inString) {
            const std::size_t quote = next(text, '"', &m_nextQuote);
            if (quote >= nominal) {
                m_position = nominal;
                break;
            }
            m_inString = true;
            m_position = quote + 1;
            continue;
        }
        const std::size_t quote = next(text, '"', &m_nextQuote);
        const std::size_t backslash = next(text, '\\', &m_nextBackslash);
        if (quote < backslash) {
            if (quote >= nominal) {
                m_position = nominal;
                break;
            }
            m_inString = false;
            m_position = quote + 1;
            continue;
        }
        if (backslash >= nominal) {
            m_position = nominal;
            break;
        }
        // An escape: a backslash and one character, or \uXXXX; a leading surrogate goes with the escape that
        // follows it. Its characters are skipped whole, an escaped quote or backslash with them.
        std::size_t end = backslash + 2;
        if (end <= text.size() && text[backslash + 1] == 'u') {
            end = backslash + 6;
            const std::string_view digits = text.substr(backslash + 2, 4);
            const bool leading = digits.size() == 4 && (digits[0] == 'd' || digits[0] == 'D') &&
                                 std::string_view("89abAB").find(digits[1]) != std::string_view::npos;
            if (leading && backslash + 8 <= text.size() && text.substr(backslash + 6, 2) == "\\u")
                end = backslash + 12;
        }
        m_position = std::min(end, text.size());
    }
    return std::max(m_position, nominal);
}

} // namespace reader

// JsonReader

JsonReader::JsonReader(std::string_view in, vorn::utils::InputBudget& budget, std::span<ArrayCap> caps)
    : m_in(in)
    , m_budget(budget)
    , m_parser(
          [] {
              boost::json::parse_options options;
              options.max_depth = Json::kMaxNestingDepth;
              options.allow_invalid_utf8 = true;
              return options;
          }(),
          in.size(), budget, caps)
{}

JsonReader::~JsonReader() = default;

bool JsonReader::step(std::size_t work)
{
    std::size_t spent = 0;
    reader::TreeBuilder& builder = m_parser.handler();
    while (m_state == State::reading) {
        if (spent >= work)
            return false;
        if (builder.hasSorts()) {
            std::size_t done = 0;
            if (!builder.runSorts(work - spent, &done)) {
                m_code = boost::json::error::input_error;
                m_errorOffset = m_read;
                end(State::failed);
            }
            spent += done;
            continue;
        }
        if (m_inputEnded) {
            end(State::succeeded);
            break;
        }
        const std::size_t piece = m_pieceEnds.endAt(m_in, std::min(m_in.size(), m_read + reader::kPiece)) - m_read;
        const bool more = m_read + piece < m_in.size();
        boost::json::error_code code;
        const std::size_t consumed = m_parser.write_some(more, m_in.data() + m_read, piece, code);
        spent += piece + builder.takeWork();
        if (!code && consumed < piece)
            code = boost::json::error::extra_data;
        m_read += consumed;
        if (code) {
            m_code = code;
            m_errorOffset = m_read;
            end(State::failed);
        } else if (!more) {
            m_inputEnded = true;
        }
    }
    return true;
}

void JsonReader::end(State state) noexcept
{
    m_state = state;
    m_parser.handler().finish(state == State::succeeded);
}

Json JsonReader::result(std::string& error)
{
    if (m_state == State::succeeded) {
        error.clear();
        return m_parser.handler().takeValue();
    }
    std::string reason;
    if (m_budget.exceeded()) {
        reason = m_budget.exceededText();
    } else if (m_parser.handler().refusedBySystem()) {
        reason = "memory refused by the system";
    } else if (m_code == boost::json::error::too_deep) {
        reason = "nesting deeper than " + std::to_string(Json::kMaxNestingDepth) + " levels";
    } else {
        reason = m_code.message();
    }
    error = "JSON parse error at offset " + std::to_string(m_errorOffset) + ": " + reason;
    return Json();
}

// Json::parse and JsonParser

Json Json::parse(std::string_view in, std::string& error, vorn::utils::InputBudget& budget, std::span<ArrayCap> caps)
{
    JsonReader reader(in, budget, caps);
    reader.step(std::numeric_limits<std::size_t>::max());
    return reader.result(error);
}

JsonParser::JsonParser(std::string_view in, vorn::utils::InputBudget& budget, std::span<ArrayCap> caps)
    : m_reader(std::make_unique<JsonReader>(in, budget, caps))
{}

JsonParser::~JsonParser() = default;

bool JsonParser::step(std::size_t work)
{
    return m_reader->step(work);
}

bool JsonParser::done() const
{
    return m_reader->done();
}

void JsonParser::releaseReserve()
{
    utils::MappedBlock::releaseKeptPages();
}

Json JsonParser::result(std::string& error)
{
    return m_reader->result(error);
}

} // namespace vorn::kit::detail::json11
