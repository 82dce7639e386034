// The XML helpers of the Axis plugin: the one parse of camera bytes, which checks their nesting before
// RapidXML sees them, and the lookups that the readers of notifications, catalogues and plate records share.
//
//     XmlDocument document;                                // its first nodes come from a pool on the stack
//     if (const std::optional<QString> error = parseCameraXml(&text, &document))
//         return fail(*error);                             // text: zero-terminated, parsed in place
//     const auto* topicSet = findDescendant(&document, "wstop:TopicSet");
//
// Names are compared byte for byte with their prefixes as the camera writes them; nothing resolves
// namespaces.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <QtCore/QString>

#include <rapidxml/rapidxml.hpp>

#include "bounds.h"

namespace vorn::vms_server_plugins::analytics::axis {

using XmlNode = rapidxml::xml_node<char>;
using XmlAttribute = rapidxml::xml_attribute<char>;
using XmlDocument = rapidxml::xml_document<char>;

// What the nodes of one camera document may take: InputBudget::forInput() of the text the parser reads (up to
// its first zero byte), as the parser's node pool takes its blocks. A node costs about a hundred bytes whatever
// its text (16 MiB of "<a/>" would make 400 MiB of nodes), while a camera's documents need a few tens of KiB.
// Beyond it the parse stops with "memory beyond its budget of N bytes".

/**
 * RapidXML's default flags but two: names and values are not zero-terminated in the text, a write per name
 * and value saved on every packet; and text makes no nodes of its own (an element's text is its value),
 * which halves the nodes of a document. Read names and values by their sizes (nameOf(), valueText(), the
 * lookups here and RapidXML's own name lookups do), never as C strings.
 */
inline constexpr int kCameraXmlParseFlags = rapidxml::parse_no_string_terminators | rapidxml::parse_no_data_nodes;

/**
 * Whether no element of the zero-terminated (or ending) text nests deeper than maxDepth as RapidXML reads
 * it with kCameraXmlParseFlags, names, quotes, comments, CDATA sections, processing instructions and DOCTYPE
 * declarations included: it never counts fewer levels than the parser would descend before it stops. An
 * element written empty ("<e/>") opens no level. Stops at the first zero byte, as the parser does. Takes no
 * memory, and time in proportion to the text.
 */
bool isXmlNestingWithin(std::string_view text, int maxDepth);

/**
 * Parses the camera's text in place (the parser writes into the text, which the document's nodes point
 * into afterwards) once isXmlNestingWithin(kMaxXmlDepth) allows it, its nodes within the memory budget of
 * the text (above), with kCameraXmlParseFlags. None when the document is ready; otherwise why not:
 * "elements nested more than 128 levels deep", "memory beyond its budget of N bytes", or the parser's
 * message. The document is the caller's and new, so that its first block of nodes stays on the caller's
 * stack.
 */
std::optional<QString> parseCameraXml(std::string* text, XmlDocument* document);

/** The first element below node (not node itself) named name, depth first in document order; or null. */
const XmlNode* findDescendant(const XmlNode* node, std::string_view name);

/**
 * The next element named name after `previous` in document order, not looking inside `previous`, and
 * staying below root; or null. With findDescendant() it walks every such element without recursion.
 */
const XmlNode* findNextDescendant(const XmlNode* root, const XmlNode* previous, std::string_view name);

/** The node's first attribute of that name, or null. */
const XmlAttribute* findAttribute(const XmlNode* node, std::string_view name);

/** The first direct child element of that name, or null. */
const XmlNode* findChild(const XmlNode* node, std::string_view name);

std::string_view nameOf(const XmlNode* node);
/** The element's text (its first data child), decoded as UTF-8. */
QString valueText(const XmlNode* node);
QString valueText(const XmlAttribute* attribute);

} // namespace vorn::vms_server_plugins::analytics::axis
