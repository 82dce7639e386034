// vorn::network::http::RequestBody: the body of a request that the HTTP server received, as its processor
// gets it (RequestContext::body).
//
// A body of up to kMappedFrom bytes lives on the heap. A larger one lives in pages mapped for it alone
// (vorn::utils::MappedBlock): its room grows where it is, up to the length the body declared, and its pages
// go back the moment the body is dropped, whatever else the process holds, with no walk of the heap (kept
// a moment for other blocks, then the system's again):
//
//     [](RequestContext request, RequestProcessedHandler done) {
//         handle(request.body.view());       // or data() and size(), writable in place
//         done(RequestResult(StatusCode::ok));
//     }                                      // a large body's pages go back here
//
// A body is a value: a copy copies the bytes, a move takes the room along. No synchronisation: one thread
// at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <vorn/utils/mapped_block.h>

namespace vorn::network::http {

class RequestBody
{
public:
    // A room above this is mapped: a push with pictures is, an alarm of a few hundred bytes stays on the
    // heap, where it costs no system call.
    static constexpr std::size_t kMappedFrom = 64 * 1024;

    RequestBody() = default;
    // A body of these bytes (a copy), in the room reserve() would give it.
    explicit RequestBody(std::string_view bytes);
    RequestBody(const RequestBody& other);
    RequestBody& operator=(const RequestBody& other);
    RequestBody(RequestBody&& other) noexcept;
    RequestBody& operator=(RequestBody&& other) noexcept;
    ~RequestBody() = default;

    std::string_view view() const { return {data(), m_size}; }
    const char* data() const { return isMapped() ? m_block.data() : m_text.data(); }
    char* data() { return isMapped() ? m_block.data() : m_text.data(); }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    // What it holds without growing: whole pages once it is mapped.
    std::size_t capacity() const { return isMapped() ? m_block.size() : m_text.capacity(); }
    bool isMapped() const { return !m_block.empty(); }

    // Makes room for at least `room` bytes in all, keeping the bytes. A room up to kMappedFrom stays on the
    // heap (in a new block: the room is what was asked, not twice the old one); a larger one is mapped, the
    // heap's bytes copied over once, with the address space to grow up to `most` bytes (the declared length)
    // where it is, so that it grows without a move or a copy; beyond that it moves its pages. False, with the
    // body as it was, when the system refuses the pages.
    bool reserve(std::size_t room, std::size_t most = 0);
    // Appends within the room: at most capacity() - size() bytes.
    void append(std::string_view bytes);

private:
    std::string m_text;         //< a body on the heap: all of it
    utils::MappedBlock m_block; //< a mapped body: its first m_size bytes
    std::size_t m_size = 0;
};

} // namespace vorn::network::http
