#include "camera_discovery.h"

#include <algorithm>
#include <string_view>

#include "notifications.h"
#include "xml_search.h"

namespace vorn::vms_server_plugins::analytics::axis {

namespace {

// The attribute's text, when it is within the catalogue's bound on names.
std::optional<QString> boundedName(const XmlAttribute* attribute)
{
    if (attribute->value_size() > static_cast<std::size_t>(kMaxCatalogueNameLength) * 4)
        return std::nullopt; // More UTF-8 bytes than the bound has characters can take: not decoded.
    QString name = valueText(attribute);
    if (name.size() > kMaxCatalogueNameLength)
        return std::nullopt;
    return name;
}

// The data item of a message instance that holds the state of a prolonged event, if one is flagged.
// std::nullopt inside: no state item; none outside: its name is beyond the bound.
std::optional<std::optional<QString>> findStateName(const XmlNode* messageInstance)
{
    for (const XmlNode* data = messageInstance->first_node(); data; data = data->next_sibling()) {
        if (data->type() != rapidxml::node_element || nameOf(data) != "aev:DataInstance")
            continue;
        for (const XmlNode* item = data->first_node(); item; item = item->next_sibling()) {
            if (item->type() != rapidxml::node_element || nameOf(item) != "aev:SimpleItemInstance")
                continue;
            const XmlAttribute* flag = findAttribute(item, "isPropertyState");
            if (!flag)
                continue;
            const std::string_view value(flag->value(), flag->value_size());
            if (value != "true" && value != "1")
                continue;
            if (const XmlAttribute* name = findAttribute(item, "Name")) {
                if (std::optional<QString> text = boundedName(name))
                    return std::optional<QString>(std::move(*text));
                return std::nullopt;
            }
        }
    }
    return std::optional<QString>();
}

// A text the catalogue keeps for the device agent's life, in a block of its own size: a decoded name or a
// topic may come with room to spare.
QString kept(QString text)
{
    if (text.capacity() > text.size())
        text.squeeze();
    return text;
}

bool hasChildElement(const XmlNode* node)
{
    for (const XmlNode* child = node->first_node(); child; child = child->next_sibling()) {
        if (child->type() == rapidxml::node_element)
            return true;
    }
    return false;
}

// One walk of a topic set: the names from the topic set down to the element being walked, and what it has
// kept and left out.
struct TopicSetWalk
{
    std::vector<QString> names; //< decoded, one per level above the element being walked
    int topicLength = 0;        //< of those names joined with "/"
    std::size_t keptNodes = 0;
    std::size_t skippedNodes = 0;
    bool stopped = false; //< kMaxCatalogueNodes were kept: the rest of the topic set is not walked

    // The topic of a child named `name` of the element being walked, in a block of its own size.
    QString topicOf(const QString& name) const
    {
        QString topic(topicLength + (names.empty() ? 0 : 1) + name.size(), Qt::Uninitialized);
        QChar* out = topic.data();
        for (const QString& part : names) {
            out = std::copy(part.cbegin(), part.cend(), out);
            *out++ = QLatin1Char('/');
        }
        std::copy(name.cbegin(), name.cend(), out);
        return topic;
    }
};

// The work of each element is bounded by its own names, never by the length of its topic, and an element
// that can give no node (no message instance, no child element) costs only the look at its children: the
// topics and display names are made only for the nodes that are kept. Recursion follows the element
// nesting, which the caller has bounded by kMaxXmlDepth. A node beyond the catalogue's bounds is counted as
// skipped and not walked; once kMaxCatalogueNodes are kept, the walk stops.
std::vector<NotificationType> parseTopicSet(const XmlNode* node, TopicSetWalk* walk)
{
    std::vector<NotificationType> result;
    for (const XmlNode* child = node->first_node(); child && !walk->stopped; child = child->next_sibling()) {
        if (child->type() != rapidxml::node_element)
            continue;
        const XmlNode* messageInstance = findChild(child, "aev:MessageInstance");
        if (!messageInstance && !hasChildElement(child))
            continue; // Neither a leaf nor above one.
        if (walk->keptNodes >= kMaxCatalogueNodes) {
            walk->stopped = true;
            break;
        }
        // A name longer in UTF-8 bytes than the bound has characters left cannot fit: not even decoded.
        const int separator = walk->names.empty() ? 0 : 1;
        const int roomLeft = kMaxTopicLength - walk->topicLength - separator;
        if (roomLeft < 0 || child->name_size() > static_cast<std::size_t>(roomLeft) * 4) {
            ++walk->skippedNodes;
            continue;
        }
        QString name = QString::fromUtf8(child->name(), static_cast<int>(child->name_size()));
        if (name.size() > roomLeft) {
            ++walk->skippedNodes;
            continue;
        }
        std::optional<QString> niceName;
        if (const XmlAttribute* attribute = findAttribute(child, "aev:NiceName")) {
            niceName = boundedName(attribute);
            if (!niceName) {
                ++walk->skippedNodes;
                continue;
            }
        }

        NotificationType type;
        if (messageInstance) {
            std::optional<std::optional<QString>> stateName = findStateName(messageInstance);
            if (!stateName) {
                ++walk->skippedNodes;
                continue;
            }
            if (*stateName)
                type.stateName = kept(std::move(**stateName));
            ++walk->keptNodes;
        } else {
            ++walk->keptNodes; // Counted before its children, which need it kept.
            const int nameLength = separator + static_cast<int>(name.size());
            walk->names.push_back(name);
            walk->topicLength += nameLength;
            type.children = parseTopicSet(child, walk);
            walk->names.pop_back();
            walk->topicLength -= nameLength;
            if (type.children.empty()) {
                --walk->keptNodes;
                continue;
            }
        }
        type.topic = walk->topicOf(name);
        type.niceName = kept(niceName ? std::move(*niceName) : humanReadableName(name));
        result.push_back(std::move(type));
    }
    result.shrink_to_fit();
    return result;
}

} // namespace

const std::string& eventInstancesRequestBody()
{
    static const std::string body =
        std::string("\n") + "        <s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"> \n" +
        "          <s:Body\n" + "            xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" \n" +
        "            xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"\n" + "          >\n" +
        "            <GetEventInstances xmlns=\"" + kEventServiceNamespace + "\"/>\n" + "          </s:Body>\n" +
        "        </s:Envelope>\n" + "    ";
    return body;
}

const std::string& eventInstancesContentType()
{
    static const std::string contentType = std::string("action=\"") + kEventServiceNamespace + "/GetEventInstances\"";
    return contentType;
}

// Read in place, a line at a time: a reply of millions of lines makes no list of them.
CoordinateDomain parseCoordinateDomain(const QByteArray& body)
{
    // The white space that QByteArray::trimmed() takes off.
    const auto trimmed = [](std::string_view text) {
        constexpr std::string_view kSpace = " \t\n\v\f\r";
        const std::size_t first = text.find_first_not_of(kSpace);
        if (first == std::string_view::npos)
            return std::string_view();
        return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
    };
    CoordinateDomain domain;
    const std::string_view text(body.constData(), static_cast<std::size_t>(body.size()));
    for (std::size_t lineStart = 0; lineStart <= text.size();) {
        const std::size_t lineEnd = std::min(text.find('\n', lineStart), text.size());
        const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;

        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || line.find('=', equals + 1) != std::string_view::npos)
            continue; // Not exactly two parts.
        const std::string_view number = trimmed(line.substr(equals + 1));
        bool ok = false;
        const float value = QByteArray(number.data(), static_cast<int>(number.size())).toFloat(&ok);
        if (!ok)
            continue;
        const std::string_view key = trimmed(line.substr(0, equals));
        if (key == "image width")
            domain.width = value;
        else if (key == "image height")
            domain.height = value;
    }
    return domain;
}

CatalogueReadResult parseNotificationTypes(std::string* body)
{
    CatalogueReadResult result;
    // The document's memory pool starts with a static block on the stack, so a catalogue of ordinary
    // size is read without allocating nodes on the heap.
    XmlDocument document;
    result.parseError = parseCameraXml(body, &document);
    if (result.parseError)
        return result;
    if (const XmlNode* topicSet = findDescendant(&document, "wstop:TopicSet")) {
        TopicSetWalk walk;
        walk.names.reserve(kMaxXmlDepth);
        result.types = parseTopicSet(topicSet, &walk);
        result.skippedNodes = walk.skippedNodes;
        result.stoppedAtNodeBound = walk.stopped;
    }
    return result;
}

} // namespace vorn::vms_server_plugins::analytics::axis
