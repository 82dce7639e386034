#include "json_document.h"

#include <new>
#include <utility>

namespace vorn::kit::detail::json11::reader {

using vorn::utils::MappedBlock;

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

} // namespace vorn::kit::detail::json11::reader
