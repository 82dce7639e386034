// What the targets of the HTTP readers share: Beast's own parser as the twin that a reader of ours is checked
// against, fed the same bytes at once.
#pragma once

#include <cstddef>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/system/error_code.hpp>

namespace vorn::fuzz {

// Puts `bytes` into `parser` until it is done, fails or takes no more; how many bytes it took. `error` is the
// failure, none when the parser only wants more.
template <typename Parser>
std::size_t putAtOnce(Parser& parser, std::string_view bytes, boost::system::error_code& error)
{
    std::size_t used = 0;
    error = {};
    while (!parser.is_done() && used < bytes.size()) {
        const std::size_t size = parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), error);
        used += size;
        if (error == boost::beast::http::error::need_more)
            error = {};
        if (error || size == 0)
            break;
    }
    return used;
}

} // namespace vorn::fuzz
