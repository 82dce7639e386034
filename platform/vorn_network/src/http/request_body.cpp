#include <vorn/network/http/request_body.h>

#include <cassert>
#include <cstring>
#include <utility>

#include <sys/mman.h>

namespace vorn::network::http {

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

bool RequestBody::reserve(std::size_t room)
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
    if (isMapped()) {
        const std::size_t before = m_block.size();
        if (!m_block.resize(room))
            return false;
        madvise(m_block.data() + before, m_block.size() - before, MADV_POPULATE_WRITE);
        return true;
    }
    utils::MappedBlock block(room);
    if (block.empty())
        return false;
    madvise(block.data(), block.size(), MADV_POPULATE_WRITE);
    std::memcpy(block.data(), m_text.data(), m_size);
    m_block = std::move(block);
    std::string().swap(m_text);
    return true;
}

void RequestBody::append(std::string_view bytes)
{
    assert(bytes.size() <= capacity() - m_size);
    if (isMapped())
        std::memcpy(m_block.data() + m_size, bytes.data(), bytes.size());
    else
        m_text.append(bytes);
    m_size += bytes.size();
}

} // namespace vorn::network::http
