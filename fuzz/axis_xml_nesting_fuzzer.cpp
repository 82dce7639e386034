// The nesting check that guards every parse of an Axis camera's XML (isXmlNestingWithin): it must count the
// levels that RapidXML itself descends, whatever the text's quotes, names, comments or zero bytes.
//
// Input: byte 0 is the depth limit (its low five bits), so that small inputs reach past it; the rest is the
// text.
//
// Beyond "no crash": when the check lets a text through at the limit, the parser (with the flags of
// parseCameraXml) builds no element deeper than one level below it (an element written empty, "<e/>",
// opens no level of its own); and of a tree D levels deep the check counts at least D - 1 levels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <vorn/vms_server_plugins/analytics/axis/xml_search.h>

#include "fuzz_support.h"

namespace axis = vorn::vms_server_plugins::analytics::axis;

namespace {

// The deepest element of the tree, found without recursion.
int depthOf(const axis::XmlDocument& document)
{
    int deepest = 0;
    int depth = 0;
    const axis::XmlNode* node = document.first_node();
    while (node) {
        if (++depth > deepest)
            deepest = depth;
        if (const axis::XmlNode* child = node->first_node()) {
            node = child;
            continue;
        }
        while (node && !node->next_sibling()) {
            node = node->parent() == &document ? nullptr : node->parent();
            --depth;
        }
        if (node) {
            node = node->next_sibling();
            --depth;
        }
    }
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vorn::fuzz::FuzzInput input(data, size);
    vorn::fuzz::prepare(/*assertionAnswer*/ false);
    const int limit = input.takeByte() & 31;
    std::string text(input.rest());
    if (!axis::isXmlNestingWithin(text, limit))
        return 0;
    axis::XmlDocument document;
    try {
        document.parse<axis::kCameraXmlParseFlags>(text.data());
    } catch (const rapidxml::parse_error&) {
        return 0;
    }
    const int depth = depthOf(document);
    if (depth > limit + 1)
        std::abort();
    if (depth >= 2 && axis::isXmlNestingWithin(input.rest(), depth - 2))
        std::abort();
    return 0;
}
