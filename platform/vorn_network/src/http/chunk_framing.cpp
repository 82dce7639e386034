/*
 * Scans the bytes that Beast's parser holds back for one chunk line, or for the last chunk's line
 * with its trailer, moving through one state per expected part of the line. start() resets for the
 * next line. Each scan() resumes at m_scanned and charges extension and trailer bytes against the
 * caller's allowance. It stops at the first malformed byte, at a charge past the allowance, or
 * once the line is complete.
 */
#include "chunk_framing.h"

#include <algorithm>

namespace vorn::network::http::detail {

namespace {

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

void ChunkFraming::start(bool afterData)
{
    // With afterData, the CR LF that ends the previous chunk's data is checked before the size's
    // digits.
    m_state = afterData ? State::dataEnd : State::size;
    m_scanned = 0;
    m_digits = 0;
    // Each digit keeps this true only if it is '0': "000" marks the last chunk, while "0a" does
    // not.
    m_lastChunk = true;
    m_charged = 0;
}

ChunkFraming::Result ChunkFraming::scan(std::string_view heldBack, std::size_t allowance)
{
    const char* p = heldBack.data() + m_scanned;
    const char* const end = heldBack.data() + heldBack.size();
    // m_charged is reset only in start(), so the charge adds up across calls. With an allowance of
    // 10, 6 bytes and then 5 more fail.
    const auto charge = [&](std::size_t bytes) {
        m_charged += bytes;
        return m_charged <= allowance;
    };
    Result result = Result::fine;
    while (p < end && result == Result::fine && m_state != State::complete) {
        const char c = *p;
        switch (m_state) {
        case State::dataEnd:
            m_state = State::dataLineEnd;
            result = c == '\r' ? Result::fine : Result::malformed;
            ++p;
            break;
        case State::dataLineEnd:
            m_state = State::size;
            result = c == '\n' ? Result::fine : Result::malformed;
            ++p;
            break;
        case State::size:
            if (isHexDigit(c)) {
                m_lastChunk = m_lastChunk && c == '0';
                result = ++m_digits > kMaxSizeDigits ? Result::malformed : Result::fine;
                ++p;
            } else if (m_digits == 0 || (c != '\r' && c != ';' && c != ' ' && c != '\t')) {
                result = Result::malformed;
            } else {
                // p does not advance, so the same byte is handled again as the extension's first
                // byte.
                m_state = State::extension; // counted from its first byte
            }
            break;
        case State::extension:
        case State::trailerLine: {
            // A whole run up to CR or LF is charged in one step; a run that reaches the end is
            // charged now, and the next call resumes after it.
            const char* runEnd = std::find_if(p, end, [](char b) { return b == '\r' || b == '\n'; });
            if (!charge(static_cast<std::size_t>(runEnd - p))) {
                result = Result::tooLarge;
                break;
            }
            p = runEnd;
            if (p == end)
                break;
            if (*p == '\n') {
                result = Result::malformed;
                break;
            }
            // Only the trailer's CR is charged; an extension's line end is not.
            if (m_state == State::trailerLine && !charge(1)) {
                result = Result::tooLarge;
                break;
            }
            m_state = m_state == State::extension ? State::lineEnd : State::trailerEnd;
            ++p;
            break;
        }
        case State::lineEnd:
            if (c != '\n') {
                result = Result::malformed;
                break;
            }
            ++p;
            // A chunk with data is the parser's from here; the last one's trailer follows.
            m_state = m_lastChunk ? State::trailerStart : State::complete;
            break;
        case State::trailerStart:
            if (!charge(1))
                result = Result::tooLarge;
            else if (c == '\n')
                result = Result::malformed;
            m_state = c == '\r' ? State::lastLineEnd : State::trailerLine;
            ++p;
            break;
        case State::trailerEnd:
        case State::lastLineEnd:
            if (!charge(1))
                result = Result::tooLarge;
            else if (c != '\n')
                result = Result::malformed;
            m_state = m_state == State::lastLineEnd ? State::complete : State::trailerStart;
            ++p;
            break;
        case State::complete:
            break;
        }
    }
    // Saved so that the next call, given the same bytes and more, skips what was already checked.
    m_scanned = static_cast<std::size_t>(p - heldBack.data());
    return result;
}

} // namespace vorn::network::http::detail
