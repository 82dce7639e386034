// reader::PieceEnds: where the pieces of a JSON text that the reader feeds to Boost.JSON's parser end: never
// inside an escape of a string. Private to the kit library.
//
// Boost.JSON 1.81, resuming in the middle of an escape, fills its buffer of 4096 bytes with up to 4096 more
// bytes of the string beside the escape's own, past its end; and it names a fault near a cut at another
// offset than in the whole text. The text's strings are followed from its start (their quotes and escapes),
// so a piece ends at its nominal place or right after the escape that spans it, whatever the steps.
//
//     PieceEnds ends;
//     const std::size_t end = ends.endAt(text, std::min(text.size(), read + kPiece));  // at least the nominal
#pragma once

#include <cstddef>
#include <string_view>

#include <boost/version.hpp>

// The workaround follows how Boost.JSON 1.81 resumes inside an escape. Another version may resume otherwise:
// check what it does with a piece that ends inside an escape (JsonParser.ReadsAnEscapeAcrossTheEndOfAPieceWhole
// under the address sanitizer), whether PieceEnds is still needed, then change the version here.
static_assert(BOOST_VERSION == 108100, "PieceEnds is written for Boost.JSON 1.81: see json_piece_ends.h");

namespace vorn::kit::detail::json11::reader {

class PieceEnds
{
public:
    /** The end of the piece that should end at `nominal` (at least where the last one ended). */
    std::size_t endAt(std::string_view text, std::size_t nominal) noexcept;

private:
    std::size_t next(std::string_view text, char c, std::size_t* cached) const noexcept;

    std::size_t m_position = 0; //< What the text holds before it is known.
    bool m_inString = false;
    std::size_t m_nextQuote = 0; //< The next '"' at or after m_position (the text's size when none), once found.
    std::size_t m_nextBackslash = 0;
};

} // namespace vorn::kit::detail::json11::reader
