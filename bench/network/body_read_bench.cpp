// A push with its pictures as the receiver reads it: the header and a 4 MiB body fed in the reads a socket
// delivers (64 KiB), each byte counted in the server's held bytes, the body's room growing with what
// arrives, and the request handed over and dropped. Every large push of every camera takes this path on an
// I/O thread. The baseline copies the same body once into a new room of its size.
#include <cstring>
#include <string>
#include <string_view>

#include <vorn/network/http/http_stream_socket_server.h>

#include "bench_support.h"
#include "http/request_reader.h"

namespace {

namespace http = vorn::network::http;
using vorn::bench::AllocationMeter;

std::string pushBytes()
{
    const std::size_t size = vorn::bench::scaled<std::size_t>(4 * 1024 * 1024, 256 * 1024);
    return "POST /LAPI/V1.0/System/Event/Notification/Structure HTTP/1.1\r\nHost: camera\r\nContent-Length: " +
           std::to_string(size) + "\r\n\r\n" + std::string(size, 'p');
}

void readByTheReceiver(benchmark::State& state)
{
    const std::string bytes = pushBytes();
    http::detail::HeldBytes pool;
    http::detail::RequestReader reader(&pool);
    AllocationMeter allocations(state);
    for (auto _ : state) {
        if (reader.start() != http::detail::RequestReader::Status::needMore)
            return state.SkipWithError("the reader did not wait for the push");
        std::string_view rest = bytes;
        if (reader.put(&rest) != http::detail::RequestReader::Status::done)
            return state.SkipWithError("the push was not read whole");
        bool keepAlive = false;
        benchmark::DoNotOptimize(reader.takeRequest(&keepAlive).body.size());
    }
}

void copiedOnce(benchmark::State& state)
{
    const std::string bytes = pushBytes();
    const std::string_view body = std::string_view(bytes).substr(bytes.find("\r\n\r\n") + 4);
    AllocationMeter allocations(state);
    for (auto _ : state) {
        std::string room(body.size(), '\0');
        std::memcpy(room.data(), body.data(), body.size());
        benchmark::DoNotOptimize(room.data());
        benchmark::ClobberMemory();
    }
}

const bool kRegistered = [] {
    vorn::bench::registerComparison(
        {"Push body read", "4 MiB structure push in 64 KiB reads, counted", "the body copied once into its room"},
        readByTheReceiver, copiedOnce);
    return true;
}();

} // namespace
