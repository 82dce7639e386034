/*
 * Follows a JSON text's strings from its start across calls with growing nominal ends. It tracks
 * whether the position is inside a string, jumps from quote to quote, and skips escapes whole. A
 * nominal end that falls inside an escape is thus moved just past it.
 */
#include "json_piece_ends.h"

#include <algorithm>

namespace vorn::kit::detail::json11::reader {

std::size_t PieceEnds::next(std::string_view text, char c, std::size_t* cached) const noexcept
{
    // A cached find is reused while it is still at or after the position; 0 stands for not yet
    // searched.
    if (*cached < m_position || *cached == 0) {
        const std::size_t found = text.find(c, m_position);
        *cached = found == std::string_view::npos ? text.size() : found;
    }
    return *cached;
}

std::size_t PieceEnds::endAt(std::string_view text, std::size_t nominal) noexcept
{
    while (m_position < nominal) {
        if (!m_inString) {
            const std::size_t quote = next(text, '"', &m_nextQuote);
            if (quote >= nominal) {
                m_position = nominal;
                break;
            }
            m_inString = true;
            m_position = quote + 1;
            continue;
        }
        const std::size_t quote = next(text, '"', &m_nextQuote);
        const std::size_t backslash = next(text, '\\', &m_nextBackslash);
        // When neither character is found, both equal the text's size, which is at least nominal,
        // so the loop ends.
        if (quote < backslash) {
            if (quote >= nominal) {
                m_position = nominal;
                break;
            }
            m_inString = false;
            m_position = quote + 1;
            continue;
        }
        if (backslash >= nominal) {
            m_position = nominal;
            break;
        }
        // An escape: a backslash and one character, or \uXXXX; a leading surrogate goes with the escape that
        // follows it. Its characters are skipped whole, an escaped quote or backslash with them.
        std::size_t end = backslash + 2;
        if (end <= text.size() && text[backslash + 1] == 'u') {
            end = backslash + 6;
            const std::string_view digits = text.substr(backslash + 2, 4);
            const bool leading = digits.size() == 4 && (digits[0] == 'd' || digits[0] == 'D') &&
                                 std::string_view("89abAB").find(digits[1]) != std::string_view::npos;
            if (leading && backslash + 8 <= text.size() && text.substr(backslash + 6, 2) == "\\u")
                end = backslash + 12;
        }
        // The position is capped at the text's size when the text ends inside the escape.
        m_position = std::min(end, text.size());
    }
    // The result is never less than nominal; anything more means an escape spanned the nominal
    // end.
    return std::max(m_position, nominal);
}

} // namespace vorn::kit::detail::json11::reader
