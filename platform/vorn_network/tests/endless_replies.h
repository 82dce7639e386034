// Replies that never end, for the clients' tests: what a hostile or broken camera can answer, each a peer
// that sends for as long as the client reads.
#pragma once

#include <string>
#include <vector>

#include <vorn/testing/fake_http_server.h>

namespace vorn::network::http::test {

inline const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

struct EndlessReply
{
    const char* name;
    testing::FakeHttpServer::Reply reply;
    bool headerArrives; //< the header is whole, the body never is
};

// Each passes a limit of the clients, which must end it with EMSGSIZE.
inline std::vector<EndlessReply> repliesPastALimit()
{
    using Reply = testing::FakeHttpServer::Reply;
    return {
        {"a header that never ends", Reply::endless("HTTP/1.1 200 OK\r\n", "X-Pad: aaaaaaaaaaaaaaaa\r\n"), false},
        {"a chunk line that never ends", Reply::endless(kChunkedHead + "1;", std::string(64 * 1024, 'e')), true},
        {"a trailer that never ends", Reply::endless(kChunkedHead + "0\r\nX-Trailer: ", std::string(64 * 1024, 't')),
         true},
        {"a body past the limit chunk by chunk",
         Reply::endless(kChunkedHead, "1000\r\n" + std::string(4096, 'b') + "\r\n"), true},
    };
}

// Bytes that never pass a limit before a time-out can end them: chunks of one byte of body each, with its size
// padded to 16 digits, so that the body's limit would take 21 times its size to reach. Many of them to a
// write, so that a client finds bytes waiting at every read.
inline testing::FakeHttpServer::Reply streamingReply()
{
    std::string chunks;
    for (int i = 0; i < 3000; ++i)
        chunks += "0000000000000001\r\nx\r\n";
    return testing::FakeHttpServer::Reply::endless(kChunkedHead, chunks);
}

} // namespace vorn::network::http::test
