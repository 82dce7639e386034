// reader::Document: the owner of one parsed text's values, the arena they lie in. Private to the kit library.
//
// The arena is chunks of memory that the document takes and gives back all at once, when its last handle goes:
// heap chunks (its first one in the document's own heap block) and mapped blocks (vorn::utils::MappedBlock),
// each linked from its own first bytes. Nothing inside it is destroyed one by one: the values begun there
// hold no reference of their own to the document, and what a Json copied out of it holds is its own.
//
//     Document* const document = Document::make(firstChunkSize);   // one reference: its maker's
//     char* const room = document->keepBlock(std::move(block));      // the block's bytes after the link
//     ...
//     document->release();                                           // with its last holder, all of it goes
#pragma once

#include <cstddef>

#include <vorn/kit/json.h>
#include <vorn/utils/mapped_block.h>

namespace vorn::kit::detail::json11::reader {

/** A mapped block of a document, with the link to the next one at its own start. */
struct KeptBlock
{
    KeptBlock* next;
    vorn::utils::MappedBlock block;
};
/** What a mapped block of a document holds before the bytes it is taken for. */
inline constexpr std::size_t kKeptHeader = sizeof(KeptBlock);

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
    char* keepBlock(vorn::utils::MappedBlock block) noexcept;

private:
    Document() noexcept;
    static void destroy(JsonOwner* owner) noexcept;

    char* m_heapChunks = nullptr;
    KeptBlock* m_blocks = nullptr;
};

} // namespace vorn::kit::detail::json11::reader
