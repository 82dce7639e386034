// hostileText and expectHostileTextQuoted: what a plugin's end-to-end test feeds it as a hostile camera
// or device description would (names, values, replies), and the check that the plugin's log shows none of
// it raw. The characters are those that break a log line, hide text or reorder it on a reader's
// terminal; the long run of 'Z' stands for a name far beyond what a quote shows.
//
//     camera.setName(hostileText("name"));
//     ... run vms_plugin_host at --log-level 6, its error output in `log` ...
//     expectHostileTextQuoted(log);
//
// Header only, for test programs, which link Qt Core and GoogleTest.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include <QtCore/QByteArray>

#include <gtest/gtest.h>

namespace vorn::vms_server::testing {

/** Bytes that no log line may show as they are: each one is written as an escape in a quote. */
inline constexpr std::string_view kHostileCharacters[] = {
    "\xE2\x80\xA8", //< U+2028 line separator: starts a line on many terminals and viewers.
    "\xE2\x80\xAE", //< U+202E right-to-left override: shows what follows in reverse.
    "\xC2\x85",     //< U+0085 next line, a C1 control.
    "\x1B",         //< ESC, the start of a terminal's control sequence ("\x1B[31m" below).
};

/** The escapes that a quote writes for kHostileCharacters, in order. */
inline constexpr std::string_view kHostileEscapes[] = {"\\u2028", "\\u202e", "\\u0085", "\\x1b"};

/** The length of the run of 'Z' in a hostile text: far beyond the 1 KiB that a quote shows. */
inline constexpr std::size_t kHostileRunLength = 5000;

/** The most of the run that a quote may show: PeerText's 1 KiB. */
inline constexpr std::size_t kMaxQuotedRun = 1024;

/**
 * `prefix`, every hostile character (the ESC as a colour sequence), then kHostileRunLength bytes of 'Z'.
 * The prefix keeps the text valid where it stands (an XML name, say); the characters come first, so that
 * a quote cut at 1 KiB still shows their escapes.
 */
inline std::string hostileText(std::string_view prefix)
{
    std::string text(prefix);
    for (const std::string_view character : kHostileCharacters)
        text += character;
    text += "[31m";
    text.append(kHostileRunLength, 'Z');
    return text;
}

/** The longest run of `c` in `text`. */
inline std::size_t longestRun(const QByteArray& text, char c)
{
    std::size_t longest = 0;
    std::size_t run = 0;
    for (const char byte : text) {
        run = byte == c ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

/**
 * Fails the test where `log` shows a hostile character raw or more than 1 KiB of the run of 'Z', and
 * where it shows no escape of them at all: then the hostile text never reached the log, and the test
 * would prove nothing.
 */
inline void expectHostileTextQuoted(const QByteArray& log)
{
    for (const std::string_view character : kHostileCharacters) {
        const QByteArray bytes(character.data(), static_cast<int>(character.size()));
        EXPECT_EQ(log.indexOf(bytes), -1) << "raw " << bytes.toHex().toStdString() << " in the log, around:\n"
                                          << log.mid(std::max(0, log.indexOf(bytes) - 300), 600).toStdString();
    }
    EXPECT_LE(longestRun(log, 'Z'), kMaxQuotedRun);
    for (const std::string_view escape : kHostileEscapes)
        EXPECT_TRUE(log.contains(QByteArray(escape.data(), static_cast<int>(escape.size())))) << escape;
}

} // namespace vorn::vms_server::testing
