#include "xml_search.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <vorn/utils/input_budget.h>

namespace vorn::vms_server_plugins::analytics::axis {

namespace {

// RapidXML's own character classes: the check reads names, attributes and text as the parser does.
using ParserTables = rapidxml::internal::lookup_tables<0>;

// Follows the parser's reading of a text (which ends where the parser stops: at its first zero byte) with
// the parse flags of parseCameraXml(), keeping only the count of elements open. It steps over what the
// parser steps over (declarations, processing instructions, comments, CDATA, a DOCTYPE and its subset,
// other "<!" constructs, quoted attribute values, text), reads element and attribute names with the
// parser's own tables (so a quote or a "<" may be part of a name, as it is to the parser) and stops where the
// parser would stop with an error. It never recurses and takes no memory.
//
// The parser stops at a malformed character reference ("&#65" without its ";") that the check steps over:
// there the check may count further than the parser reads, never less.
class NestingScan
{
public:
    explicit NestingScan(std::string_view text)
        : m_text(text)
    {}

    bool isWithin(int maxDepth)
    {
        if (m_text.starts_with("\xef\xbb\xbf"))
            m_at = 3; // The parser skips a UTF-8 byte order mark.
        int depth = 0;
        for (;;) {
            skipWhitespace();
            if (depth > 0 && !isAt('<') && !isAtEnd()) {
                // An element's text: up to the next "<" (the parser stops at the end of the text).
                if (!skipTo("<"))
                    return true;
            }
            if (!isAt('<'))
                return true; // The end of the text, or text outside the root element: the parser stops.
            if (depth > 0 && at(m_at + 1) == '/') {
                m_at += 2;
                skipWhile(ParserTables::lookup_node_name); // End tag names are not checked against their start.
                skipWhitespace();
                if (!isAt('>'))
                    return true;
                ++m_at;
                --depth;
                continue;
            }
            ++m_at;
            switch (stepOverNode()) {
            case Node::malformed:
                return true;
            case Node::complete:
                break;
            case Node::opened:
                if (++depth > maxDepth)
                    return false;
                break;
            }
        }
    }

private:
    enum class Node {
        malformed, //< the parser stops here
        complete,  //< an empty element, or something else that holds no elements
        opened,    //< a start tag: what follows is the element's content
    };

    // Right after a "<" that does not begin an end tag.
    Node stepOverNode()
    {
        if (isAt('?')) {
            ++m_at;                                                   // "<?>" does not end itself.
            return skipPast("?>") ? Node::complete : Node::malformed; // A declaration or processing instruction.
        }
        if (isAt('!')) {
            if (m_text.substr(m_at).starts_with("!--")) {
                m_at += 3;
                return skipPast("-->") ? Node::complete : Node::malformed;
            }
            if (m_text.substr(m_at).starts_with("![CDATA[")) {
                m_at += 8;
                return skipPast("]]>") ? Node::complete : Node::malformed;
            }
            if (m_text.substr(m_at).starts_with("!DOCTYPE") && isWhitespace(at(m_at + 8))) {
                m_at += 9;
                return skipDoctype() ? Node::complete : Node::malformed;
            }
            return skipPast(">") ? Node::complete : Node::malformed; // Other "<!" constructs are skipped whole.
        }

        const std::size_t nameStart = m_at;
        skipWhile(ParserTables::lookup_node_name);
        if (m_at == nameStart)
            return Node::malformed;
        skipWhitespace();
        while (ParserTables::lookup_attribute_name[static_cast<unsigned char>(at(m_at))]) {
            ++m_at;
            skipWhile(ParserTables::lookup_attribute_name);
            skipWhitespace();
            if (!isAt('='))
                return Node::malformed;
            ++m_at;
            skipWhitespace();
            const char quote = at(m_at);
            if (quote != '"' && quote != '\'')
                return Node::malformed;
            ++m_at;
            if (!skipPast(std::string_view(&quote, 1)))
                return Node::malformed;
            skipWhitespace();
        }
        if (isAt('>')) {
            ++m_at;
            return Node::opened;
        }
        if (isAt('/') && at(m_at + 1) == '>') {
            m_at += 2;
            return Node::complete;
        }
        return Node::malformed;
    }

    // "<!DOCTYPE " as the parser reads it: up to the next ">" outside (nested) brackets.
    bool skipDoctype()
    {
        int brackets = 0;
        for (; m_at < m_text.size(); ++m_at) {
            const char c = m_text[m_at];
            if (c == '[')
                ++brackets;
            else if (c == ']' && brackets > 0)
                --brackets;
            else if (c == '>' && brackets == 0)
                break;
        }
        if (isAtEnd())
            return false;
        ++m_at;
        return true;
    }

    char at(std::size_t i) const { return i < m_text.size() ? m_text[i] : '\0'; }
    bool isAt(char c) const { return m_at < m_text.size() && m_text[m_at] == c; }
    bool isAtEnd() const { return m_at >= m_text.size(); }
    static bool isWhitespace(char c) { return ParserTables::lookup_whitespace[static_cast<unsigned char>(c)]; }

    void skipWhile(const unsigned char (&table)[256])
    {
        while (m_at < m_text.size() && table[static_cast<unsigned char>(m_text[m_at])])
            ++m_at;
    }
    void skipWhitespace() { skipWhile(ParserTables::lookup_whitespace); }

    // To the marker's first byte; false when the text ends before it.
    bool skipTo(std::string_view marker)
    {
        const std::size_t found = m_text.find(marker, m_at);
        m_at = found == std::string_view::npos ? m_text.size() : found;
        return found != std::string_view::npos;
    }

    // Just past the marker; false when the text ends before it.
    bool skipPast(std::string_view marker)
    {
        if (!skipTo(marker))
            return false;
        m_at += marker.size();
        return true;
    }

    const std::string_view m_text;
    std::size_t m_at = 0;
};

// Sixteen bytes compared at once: GCC and Clang turn these into the processor's vector instructions
// where it has them. A comparison gives -1 in each byte that matches.
using ByteBlock = signed char __attribute__((vector_size(16)));

// Counts "<" in a text without zero bytes, a block of bytes at a time: the check runs on every packet of every
// camera, and going from one "<" to the next (a library call each) costs as much as a large share of the
// parse itself.
std::size_t countOpenAngles(std::string_view text)
{
    std::size_t count = 0;
    // A byte lane counts down from 0 by one per match: 127 blocks at most before it is added up.
    constexpr std::size_t kBlocksPerSum = 127;
    const char* at = text.data();
    const char* const end = at + text.size();
    while (static_cast<std::size_t>(end - at) >= sizeof(ByteBlock)) {
        const std::size_t blocks = std::min(static_cast<std::size_t>(end - at) / sizeof(ByteBlock), kBlocksPerSum);
        const char* const stop = at + blocks * sizeof(ByteBlock);
        ByteBlock matches{};
        for (; at != stop; at += sizeof(ByteBlock)) {
            ByteBlock block;
            std::memcpy(&block, at, sizeof(block));
            matches += block == '<';
        }
        for (std::size_t i = 0; i < sizeof(ByteBlock); ++i)
            count += static_cast<std::size_t>(-matches[i]);
    }
    for (; at != end; ++at) {
        if (*at == '<')
            ++count;
    }
    return count;
}

// The text the parser reads: up to its first zero byte.
std::string_view readablePart(std::string_view text)
{
    const void* zero = text.empty() ? nullptr : std::memchr(text.data(), '\0', text.size());
    return zero ? text.substr(0, static_cast<std::size_t>(static_cast<const char*>(zero) - text.data())) : text;
}

bool isReadablePartWithin(std::string_view text, int maxDepth)
{
    // Every level the parser descends begins with a "<": a text with no more of them than the limit cannot
    // go deeper, and a count is far cheaper than the scan. Real notifications pass here.
    if (countOpenAngles(text) <= static_cast<std::size_t>(maxDepth))
        return true;
    return NestingScan(text).isWithin(maxDepth);
}

// Every node of a search passes here: the length and the first byte turn most of them away before a
// comparison of the whole name.
inline bool isElementNamed(const XmlNode* node, std::string_view name)
{
    return node->type() == rapidxml::node_element && node->name_size() == name.size() &&
           (name.empty() || (node->name()[0] == name[0] && std::memcmp(node->name(), name.data(), name.size()) == 0));
}

// The node after `current` in pre-order below root; its children are skipped when skipChildren is set.
const XmlNode* nextInPreorder(const XmlNode* root, const XmlNode* current, bool skipChildren)
{
    if (!skipChildren) {
        if (const XmlNode* child = current->first_node())
            return child;
    }
    while (current != root) {
        if (const XmlNode* sibling = current->next_sibling())
            return sibling;
        current = current->parent();
    }
    return nullptr;
}

// The budget of the parse running on this thread, charged by the node pool's allocation function: RapidXML
// takes plain functions, with nothing to carry the budget to them.
thread_local vorn::utils::InputBudget* t_parseBudget = nullptr;

struct BudgetExceeded
{
};

// The budget that the pool charges while one parse runs on this thread.
class ParseBudgetScope
{
public:
    explicit ParseBudgetScope(vorn::utils::InputBudget* budget) { t_parseBudget = budget; }
    ~ParseBudgetScope() { t_parseBudget = nullptr; }
    ParseBudgetScope(const ParseBudgetScope&) = delete;
    ParseBudgetScope& operator=(const ParseBudgetScope&) = delete;
};

// The node pool's blocks: charged to the budget of the running parse before they are taken. RapidXML wants
// an exception, never a null, from an allocation function that cannot give a block.
void* allocateNodeBlock(std::size_t size)
{
    if (t_parseBudget && !t_parseBudget->chargeBytes(size))
        throw BudgetExceeded();
    return ::operator new(size);
}

void freeNodeBlock(void* block)
{
    ::operator delete(block);
}

} // namespace

std::optional<QString> parseCameraXml(std::string* text, XmlDocument* document)
{
    // The parser reads up to the first zero byte: what lies after it is never read, and earns no budget.
    const std::string_view read = readablePart(*text);
    if (!isReadablePartWithin(read, kMaxXmlDepth))
        return QStringLiteral("elements nested more than %1 levels deep").arg(kMaxXmlDepth);
    vorn::utils::InputBudget budget = vorn::utils::InputBudget::forInput(read.size());
    document->set_allocator(&allocateNodeBlock, &freeNodeBlock);
    try {
        const ParseBudgetScope scope(&budget);
        document->parse<kCameraXmlParseFlags>(text->data());
    } catch (const rapidxml::parse_error& error) {
        return QString::fromUtf8(error.what());
    } catch (const BudgetExceeded&) {
        document->clear(); // Its blocks go back now, not when the caller's document goes.
        return QString::fromStdString(budget.exceededText());
    }
    return std::nullopt;
}

bool isXmlNestingWithin(std::string_view text, int maxDepth)
{
    return isReadablePartWithin(readablePart(text), maxDepth);
}

const XmlNode* findDescendant(const XmlNode* node, std::string_view name)
{
    if (!node)
        return nullptr;
    for (const XmlNode* current = node->first_node(); current;
         current = nextInPreorder(node, current, /*skipChildren*/ false)) {
        if (isElementNamed(current, name))
            return current;
    }
    return nullptr;
}

const XmlNode* findNextDescendant(const XmlNode* root, const XmlNode* previous, std::string_view name)
{
    if (!root || !previous)
        return nullptr;
    for (const XmlNode* current = nextInPreorder(root, previous, /*skipChildren*/ true); current;
         current = nextInPreorder(root, current, /*skipChildren*/ false)) {
        if (isElementNamed(current, name))
            return current;
    }
    return nullptr;
}

const XmlAttribute* findAttribute(const XmlNode* node, std::string_view name)
{
    if (!node)
        return nullptr;
    for (const XmlAttribute* attribute = node->first_attribute(); attribute; attribute = attribute->next_attribute()) {
        if (std::string_view(attribute->name(), attribute->name_size()) == name)
            return attribute;
    }
    return nullptr;
}

const XmlNode* findChild(const XmlNode* node, std::string_view name)
{
    if (!node)
        return nullptr;
    for (const XmlNode* child = node->first_node(); child; child = child->next_sibling()) {
        if (isElementNamed(child, name))
            return child;
    }
    return nullptr;
}

std::string_view nameOf(const XmlNode* node)
{
    return std::string_view(node->name(), node->name_size());
}

QString valueText(const XmlNode* node)
{
    return QString::fromUtf8(node->value(), static_cast<int>(node->value_size()));
}

QString valueText(const XmlAttribute* attribute)
{
    return QString::fromUtf8(attribute->value(), static_cast<int>(attribute->value_size()));
}

} // namespace vorn::vms_server_plugins::analytics::axis
