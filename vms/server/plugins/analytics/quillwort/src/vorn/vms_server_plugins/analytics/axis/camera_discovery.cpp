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

// What one walk of a topic set has kept and left out.
struct TopicSetWalk
{
    std::size_t keptNodes = 0;
    std::size_t skippedNodes = 0;
};

// Recursion follows the element nesting, which the caller has bounded by kMaxXmlDepth. A node beyond the
// catalogue's bounds is counted as skipped and not walked; once kMaxCatalogueNodes are kept, the rest of
// the walk only counts what it leaves.
std::vector<NotificationType> parseTopicSet(const XmlNode* node, const QString& parentTopic, TopicSetWalk* walk)
{
    std::vector<NotificationType> result;
    for (const XmlNode* child = node->first_node(); child; child = child->next_sibling()) {
        if (child->type() != rapidxml::node_element)
            continue;
        // A name longer in UTF-8 bytes than the bound has characters left cannot fit: not even decoded.
        const std::size_t roomLeft = static_cast<std::size_t>(kMaxTopicLength - parentTopic.size());
        if (walk->keptNodes >= kMaxCatalogueNodes || child->name_size() > roomLeft * 4) {
            ++walk->skippedNodes;
            continue;
        }
        NotificationType type;
        type.topic = parentTopic;
        if (!parentTopic.isEmpty())
            type.topic += QLatin1Char('/');
        type.topic += QString::fromUtf8(child->name(), static_cast<int>(child->name_size()));
        if (type.topic.size() > kMaxTopicLength) {
            ++walk->skippedNodes;
            continue;
        }

        if (const XmlAttribute* niceName = findAttribute(child, "aev:NiceName")) {
            type.niceName = boundedName(niceName);
            if (!type.niceName) {
                ++walk->skippedNodes;
                continue;
            }
        } else {
            type.niceName = humanReadableName(type.topic);
        }

        if (const XmlNode* messageInstance = findChild(child, "aev:MessageInstance")) {
            std::optional<std::optional<QString>> stateName = findStateName(messageInstance);
            if (!stateName) {
                ++walk->skippedNodes;
                continue;
            }
            type.stateName = std::move(*stateName);
            ++walk->keptNodes;
            result.push_back(std::move(type));
            continue;
        }
        ++walk->keptNodes; // Counted before its children, which need it kept.
        type.children = parseTopicSet(child, type.topic, walk);
        if (!type.children.empty())
            result.push_back(std::move(type));
        else
            --walk->keptNodes;
    }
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
        result.types = parseTopicSet(topicSet, QString(), &walk);
        result.skippedNodes = walk.skippedNodes;
    }
    return result;
}

} // namespace vorn::vms_server_plugins::analytics::axis
