// The XML helpers: the one parse of camera bytes with the nesting check before it, and the iterative lookups.
#include <vorn/vms_server_plugins/analytics/axis/xml_search.h>

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include <vorn/testing/allocation_count.h>

namespace vorn::vms_server_plugins::analytics::axis {
namespace {

std::string nested(int depth, const std::string& inner = "")
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<e a='>'>";
    text += inner;
    for (int i = 0; i < depth; ++i)
        text += "</e>";
    return text;
}

TEST(AxisXml, NestingCheck)
{
    struct Row
    {
        const char* name;
        std::string text;
        bool within;
    };
    const Row rows[] = {
        {"at the limit", nested(4), true},
        {"one past the limit", nested(5), false},
        {"unclosed at the limit", "<e a='1'><e><e><e>text", true},
        {"unclosed one past the limit", "<e a='1'><e><e><e><e>text", false},
        {"empty elements do not nest", nested(4, "<x/><y/><z />"), true},
        {"siblings do not add up", nested(2, "<a></a><b></b><c></c>") + nested(4), true},
        {"end tags in a comment are not counted", "<r><!-- </r></r></r></r> -->" + nested(4) + "</r>", false},
        {"end tags in CDATA are not counted", "<r><![CDATA[</r></r></r></r>]]>" + nested(4) + "</r>", false},
        {"end tags in a DOCTYPE subset are not counted",
         "<!DOCTYPE r [ <!ENTITY x \"</a></a></a></a>\"> ]><r>" + nested(4) + "</r>", false},
        {"end tags in a processing instruction are not counted", "<r><?pi </r></r></r></r> ?>" + nested(4) + "</r>",
         false},
        {"start tags in a quoted value are not counted", "<r a=\"<b><c><d><e>\"></r>", true},
        {"stops at a zero byte", std::string("<a>\0", 4) + nested(9), true},
        // The parser takes a quote after an element's name for part of the name, never for a value.
        {"a quote in an element's name", "<a\">" + nested(4), false},
        {"a quote in an element's name, closed later", "<a\"><b><c><d><e>\"", false},
        {"a quote in an attribute's name", "<a b\"='1'>" + nested(4), false},
        {"a tag the parser refuses ends the count", "<a b>" + nested(9), true},
        {"an end tag before any start tag ends the count", "</a>" + nested(9), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(isXmlNestingWithin(row.text, 4), row.within);
    }
}

// Whatever a document's quotes, comments, declarations and odd names, the check counts the levels the parser
// itself descends: no fewer (it would go past the limit) and no more (a camera's document refused). Each text
// is one the parser reads whole.
TEST(AxisXml, NestingCheckCountsAsTheParserReads)
{
    struct Row
    {
        const char* text;
        int depth;
    };
    const Row rows[] = {
        {"<a\"><b><c></c></b></a\">", 3},
        {"<a\"><b x=\"1\"><c>\"</c></b></a>", 3},
        {"<a'b><c'><d></d></c'></a'b>", 3},
        {"<a=b><c!d><e></e></c!d></a=b>", 3},
        {"<a<b><c></c></a<b>", 2},
        {"<a b='1'c=\"2\"><d e = '>' ><f>x</f></d></a>", 3},
        {"<a b='<c><d>'><e></e></a>", 2},
        {"<a>text > more<b>&amp;&#x41;<c>&#65;</c></b></a>", 3},
        {"<a><!-- <b><c> --><d><!----><e></e></d></a>", 3},
        {"<a><![CDATA[<b><c>]]><d></d></a>", 2},
        {"<?xml version='1.0'?><?pi <b><c> ?><a><?x?><b></b></a>", 2},
        {"<!DOCTYPE a [ <!ELEMENT a [<b>] > ]><a><b><c></c></b></a>", 3},
        {"<!foo <a><a><!bar <c><b></b></a>", 2},
        {"\xef\xbb\xbf<a><b></b></a>", 2},
        {"<a\t\r\n>\n<b\n>x</b\n>\n</a\n \t>", 2},
        {"<a><b></c  ><d><e></e></d></a>", 3}, // End tags close whatever is open.
        {"<a><b/><c><d><e><f></f></e></d></c></a><g/>", 5},
        {"<a><b><c/></b></a>", 2}, // An element written empty opens no level.
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        std::string copy = row.text;
        XmlDocument document;
        ASSERT_NO_THROW(document.parse<kCameraXmlParseFlags>(copy.data()));
        EXPECT_TRUE(isXmlNestingWithin(row.text, row.depth));
        EXPECT_FALSE(isXmlNestingWithin(row.text, row.depth - 1));
    }
}

// The check first counts "<" a block of bytes at a time: wherever the tags fall against the blocks and the
// runs of blocks summed at once, not one "<" is missed (the unclosed tags below have no others).
TEST(AxisXml, NestingCheckWhereverTheTagsFall)
{
    EXPECT_TRUE(isXmlNestingWithin(std::string_view(), 4));
    for (const std::size_t runStart : {std::size_t{0}, std::size_t{2016}}) {
        for (std::size_t padding = runStart; padding < runStart + 48; ++padding) {
            SCOPED_TRACE(padding);
            const std::string spaces(padding, ' ');
            EXPECT_TRUE(isXmlNestingWithin(spaces + "<e><e><e><e>x", 4));
            EXPECT_FALSE(isXmlNestingWithin(spaces + "<e><e><e><e><e>x", 4));
            EXPECT_FALSE(isXmlNestingWithin("<r><!--" + std::string(padding * 3, '<') + "-->" + nested(4) + "</r>", 4));
        }
    }
}

TEST(AxisXml, CameraTextIsParsedOnlyWithinTheNestingLimit)
{
    struct Row
    {
        const char* name;
        std::string text;
        std::optional<std::string> error;
    };
    const Row rows[] = {
        {"at the limit", nested(kMaxXmlDepth), std::nullopt},
        {"one past the limit", nested(kMaxXmlDepth + 1), "elements nested more than 128 levels deep"},
        {"not well-formed", "<r><a>", "unexpected end of data"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string text = row.text;
        XmlDocument document;
        const std::optional<QString> error = parseCameraXml(&text, &document);
        EXPECT_EQ(error ? std::optional(error->toStdString()) : std::nullopt, row.error);
        EXPECT_EQ(findDescendant(&document, "e") != nullptr, row.error == std::nullopt && row.text.starts_with("<e"));
    }
}

// Documents that nest 100 000 levels as the parser reads them, each of a form that a check reading quotes,
// names or zero bytes otherwise than the parser would let through: refused before the parser takes a node.
TEST(AxisXml, DeepDocumentsOfEveryFormAreRefusedBeforeTheParse)
{
    constexpr std::size_t kLevels = 100'000;
    const auto repeated = [](std::string_view piece, std::size_t times) {
        std::string text;
        for (std::size_t i = 0; i < times; ++i)
            text += piece;
        return text;
    };
    struct Row
    {
        const char* name;
        std::string text;
    };
    const Row rows[] = {
        {"a quote in the first name", "<a\">" + repeated("<b>", kLevels)},
        {"a quote in the first name, closed later", "<a\">" + repeated("<b>", kLevels) + "\"" + repeated("</b>", 9)},
        {"a quote in an attribute's name", "<a b\"='1'>" + repeated("<b>", kLevels)},
        {"names of 16 bytes", repeated("<abcdefghijklmnop>", kLevels)},
        {"padding after a zero byte",
         "<a\">" + repeated("<b>", kLevels) + std::string(1, '\0') + std::string(8 * 1024 * 1024, ' ')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string text = row.text;
        vorn::testing::AllocationCount count;
        std::optional<QString> error;
        {
            XmlDocument document;
            error = parseCameraXml(&text, &document);
        }
        count.stop();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->toStdString(), "elements nested more than 128 levels deep");
        EXPECT_LE(count.handedOutBytes(), 4096u) << "nodes were made";
    }
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
}

TEST(AxisXml, DescendantSearchInDocumentOrder)
{
    std::string text = "<r><a><m id='1'><m id='inner'/></m></a><m id='2'/><b><c><m id='3'/></c></b></r>";
    XmlDocument document;
    document.parse<0>(text.data());

    const XmlNode* first = findDescendant(&document, "m");
    ASSERT_TRUE(first);
    EXPECT_EQ(valueText(findAttribute(first, "id")), "1");

    std::vector<QString> ids;
    for (const XmlNode* m = first; m; m = findNextDescendant(&document, m, "m"))
        ids.push_back(valueText(findAttribute(m, "id")));
    EXPECT_EQ(ids, (std::vector<QString>{"1", "2", "3"})); // not inside a found one
    EXPECT_EQ(findDescendant(&document, "missing"), nullptr);
    EXPECT_EQ(findChild(findDescendant(&document, "r"), "c"), nullptr);
}

TEST(AxisXml, DeepDocumentIsSearchedWithoutRecursion)
{
    constexpr int kDepth = 100'000; // far more frames than a recursive search could take on a small stack
    // Built by hand, not parsed: the parser itself is recursive, which is why the nesting check exists.
    XmlDocument document;
    XmlNode* parent = &document;
    for (int i = 0; i < kDepth; ++i) {
        XmlNode* child = document.allocate_node(rapidxml::node_element, "e");
        parent->append_node(child);
        parent = child;
    }
    parent->append_node(document.allocate_node(rapidxml::node_element, "target"));
    EXPECT_EQ(findDescendant(&document, "target"), parent->first_node());
    EXPECT_EQ(findDescendant(&document, "absent"), nullptr);
}

} // namespace
} // namespace vorn::vms_server_plugins::analytics::axis
