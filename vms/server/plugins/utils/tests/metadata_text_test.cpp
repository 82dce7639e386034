/*
 * Checks that metadataTextSize and metadataText keep at most kMaxMetadataTextBytes of a camera's
 * text without splitting a UTF-8 character, and that a cut is logged as the header describes. The
 * first test runs a table of texts placed around the bound through both functions. The second
 * captures debug-level log lines and counts the quoted cut line, first without a flag and then
 * across three calls that share one.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vorn/utils/log/log_capture.h>
#include <vorn/vms_server_plugins/utils/metadata_text.h>

namespace vorn::vms_server_plugins::utils {
namespace {

using vorn::utils::log::Level;
using vorn::utils::log::LogCapture;

// Its typeid is the log source handed to metadataText.
struct MetadataTextTag
{
};

TEST(MetadataText, ALongerTextIsCutAtTheBoundNeverInsideACharacter)
{
    constexpr std::size_t bound = kMaxMetadataTextBytes;
    // `before` bytes of "a", then the character, then "z" to well past the bound.
    const auto around = [](std::size_t before, const std::string& character) {
        return std::string(before, 'a') + character + std::string(bound, 'z');
    };
    struct Row
    {
        const char* name;
        std::string text;
        std::size_t kept;
    };
    // In "two bytes across the cut" the byte at the bound is 0xA9, a continuation byte, so the
    // size steps back to bound - 1, where 0xC3 starts the character. With stray 0x80 bytes the
    // steps stop after three, at bound - 3.
    const std::vector<Row> rows = {
        {"empty", "", 0},
        {"at the bound", std::string(bound, 'a'), bound},
        {"one past the bound", std::string(bound + 1, 'a'), bound},
        {"two bytes across the cut", around(bound - 1, "\xC3\xA9"), bound - 1},
        {"three bytes across the cut", around(bound - 2, "\xE2\x82\xAC"), bound - 2},
        {"four bytes, their last past the bound", around(bound - 3, "\xF0\x9F\x9A\x97"), bound - 3},
        {"four bytes ending at the bound", around(bound - 4, "\xF0\x9F\x9A\x97"), bound},
        {"no UTF-8: stray continuation bytes", std::string(2 * bound, '\x80'), bound - 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(metadataTextSize(row.text), row.kept);
        EXPECT_EQ(metadataText(typeid(MetadataTextTag), row.text), row.text.substr(0, row.kept));
    }
}

TEST(MetadataText, ACutIsWrittenOnceAnInputQuotingTheText)
{
    LogCapture capture(Level::debug);
    // The line break checks that the logged quote is escaped, as the expected "line\\nbreak"
    // shows.
    const std::string text = "line\nbreak" + std::string(2 * kMaxMetadataTextBytes, 'x');
    const QString line = QStringLiteral("A text of %1 bytes from the camera is cut to its first %2 bytes: line\\nbreak")
                             .arg(text.size())
                             .arg(kMaxMetadataTextBytes);
    const auto lines = [&] { return capture.logger().texts().filter(line).size(); };

    metadataText(typeid(MetadataTextTag), std::string(kMaxMetadataTextBytes, 'a'));
    EXPECT_EQ(capture.logger().texts().size(), 0) << "nothing cut, nothing written";

    metadataText(typeid(MetadataTextTag), text);
    EXPECT_EQ(lines(), 1) << capture.logger().texts().join('\n').toStdString();

    // Without a flag each cut writes its own line; with one shared flag, only the first of the
    // three calls writes one.
    bool cutLogged = false;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(metadataText(typeid(MetadataTextTag), text, &cutLogged).size(), kMaxMetadataTextBytes);
    EXPECT_TRUE(cutLogged);
    EXPECT_EQ(lines(), 2) << "one line for the three texts of one input";
}

} // namespace
} // namespace vorn::vms_server_plugins::utils
