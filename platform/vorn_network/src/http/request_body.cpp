#include <vorn/network/http/request_body.h>

#include <cassert>
#include <cstdint>
#include <cstring>
#include <utility>

#include <sys/mman.h>

namespace vorn::network::http {

namespace {

// Has the system map the pages that `size` bytes written at `data`, right after the bytes written so far,
// are about to take, in one call rather than a fault for each: the pages of a read as it comes, and not
// those of the whole room at once, which would hold the reading thread for as long as a large room takes.
// The page that `data` is within is mapped already when the bytes before it are.
void populate(char* data, std::size_t size)
{
    const std::size_t page = utils::MappedBlock::pageSize();
    const auto first = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto end = reinterpret_cast<std::uintptr_t>(data) + size;
    if (end > first)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

} // namespace

RequestBody::RequestBody(std::string_view bytes)
{
    if (reserve(bytes.size()))
        append(bytes);
}

RequestBody::RequestBody(const RequestBody& other)
    : RequestBody(other.view())
{}

RequestBody& RequestBody::operator=(const RequestBody& other)
{
    if (this != &other)
        *this = RequestBody(other.view());
    return *this;
}

RequestBody::RequestBody(RequestBody&& other) noexcept
    : m_text(std::move(other.m_text))
    , m_block(std::move(other.m_block))
    , m_size(std::exchange(other.m_size, 0))
{
    other.m_text.clear();
}

RequestBody& RequestBody::operator=(RequestBody&& other) noexcept
{
    if (this != &other) {
        m_text = std::move(other.m_text);
        other.m_text.clear();
        m_block = std::move(other.m_block);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

bool RequestBody::reserve(std::size_t room, std::size_t most)
{
    if (room <= capacity())
        return true;
    if (room <= kMappedFrom) {
        std::string grown;
        grown.reserve(room);
        grown.append(m_text);
        m_text.swap(grown);
        return true;
    }
    if (isMapped())
        return m_block.resize(room);
    utils::MappedBlock block(room, most);
    if (block.empty())
        return false;
    populate(block.data(), m_size);
    std::memcpy(block.data(), m_text.data(), m_size);
    m_block = std::move(block);
    std::string().swap(m_text);
    return true;
}

void RequestBody::append(std::string_view bytes)
{
    assert(bytes.size() <= capacity() - m_size);
    if (isMapped()) {
        populate(m_block.data() + m_size, bytes.size());
        std::memcpy(m_block.data() + m_size, bytes.data(), bytes.size());
    } else
        m_text.append(bytes);
    m_size += bytes.size();
}

} // namespace vorn::network::http
