// vorn::network::http::detail::ChunkFraming: checks a chunk line of a chunked body, or the last chunk's line
// with the trailer, while Beast's parser holds it back. Private to the library.
//
// The parser takes a chunk line only once its line end has come, and the last one only with the whole
// trailer: until then it neither bounds nor checks what it holds. ReplyReader scans those bytes as they
// arrive, so that a line that never ends, or breaks the framing, ends the reply at once, whatever the reads:
//
//     framing.start(/*afterData*/ true);                      // the parser took a chunk's line
//     ...
//     switch (framing.scan(heldBackBytes, allowance)) { ... } // before each step of the parser there,
//     if (framing.complete()) ...                              // which takes the line once it is whole
//
// Rules of use:
// - scan() is given the same bytes again and more of them, from the line's start, until start() names the
//   next line; it goes on where it stopped, so a line read a byte at a time costs its length, not its square.
// - What it charges (the extensions, a chunk line's bytes after its size, and the trailer, all of its bytes)
//   is what the caller counts against its bound; the size's digits are at most kMaxSizeDigits.
// - A line ends with a carriage return and a line feed, and nothing else: a bare one of the two is malformed.
#pragma once

#include <cstddef>
#include <string_view>

namespace vorn::network::http::detail {

class ChunkFraming
{
public:
    // A chunk size of more digits is malformed: 16 hexadecimal digits hold any 64-bit size, leading zeros of
    // a server that pads the size included, and a line of endless digits ends here.
    static constexpr std::size_t kMaxSizeDigits = 16;

    enum class Result {
        fine,      //< nothing wrong yet
        malformed, //< the bytes break the framing
        tooLarge,  //< the charge passes the allowance
    };

    // The next chunk line begins; `afterData`: with the line end of a chunk's data before it.
    void start(bool afterData);
    // Scans `heldBack` (the bytes from the line's start) up to its end or the end of the trailer;
    // `allowance`: what the charge may reach.
    Result scan(std::string_view heldBack, std::size_t allowance);
    // The line has come whole (the last one's with the trailer): the parser takes it from here.
    bool complete() const { return m_state == State::complete; }

private:
    enum class State {
        dataEnd,      //< the carriage return after a chunk's data
        dataLineEnd,  //< and its line feed
        size,         //< the size's digits
        extension,    //< up to the line's end
        lineEnd,      //< the line feed after its carriage return
        trailerStart, //< a trailer field, or the empty line that ends the body
        trailerLine,  //< up to the line's end
        trailerEnd,   //< the line feed after its carriage return
        lastLineEnd,  //< the line feed of the empty line
        complete,     //< the parser takes it from here
    };

    State m_state = State::size;
    std::size_t m_scanned = 0; //< of the bytes held back
    std::size_t m_digits = 0;
    bool m_lastChunk = true; //< all of the size's digits so far are 0
    std::size_t m_charged = 0;
};

} // namespace vorn::network::http::detail
