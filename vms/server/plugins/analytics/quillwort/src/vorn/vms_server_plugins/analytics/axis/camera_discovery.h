// What an Axis device agent asks its camera when it is created, and how it reads the answers: the image
// size CGI, whose reply becomes the coordinate domain of plate boxes, and the SOAP event-instance request,
// whose topic set becomes the event catalogue.
//
//     const CoordinateDomain domain = parseCoordinateDomain("image width = 1920\r\nimage height = 1080\r\n");
//     std::string reply = ...;                             // the camera's SOAP reply, as received
//     const CatalogueReadResult catalogue = parseNotificationTypes(&reply); // parses the text in place
//
// The readers are plain functions over the reply bytes: they never fail the device agent, they only
// leave the domain unknown or the catalogue empty.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include "bounds.h"
#include "notification_type.h"

namespace vorn::vms_server_plugins::analytics::axis {

inline constexpr char kImageSizePath[] = "/axis-cgi/imagesize.cgi";
inline constexpr char kEventServicePath[] = "/vapix/services";
inline constexpr char kEventServiceNamespace[] = "http://www.axis.com/vapix/ws/event1";

/** The SOAP 1.2 GetEventInstances envelope, byte for byte as the camera expects it; made once. */
const std::string& eventInstancesRequestBody();

/** The request's Content-Type: the SOAP action parameter alone, action="<namespace>/GetEventInstances". */
const std::string& eventInstancesContentType();

/**
 * The "image width" and "image height" lines of the CGI reply ("key = value" per line); a side whose line
 * is missing or unreadable stays -1.
 */
CoordinateDomain parseCoordinateDomain(const QByteArray& body);

// What the device agent keeps of a catalogue for its life stays within kMaxTopicLength, kMaxCatalogueNameLength
// and kMaxCatalogueNodes: a node beyond a bound is not kept, nor anything below it, and what is kept takes no
// room beyond its texts (at most 2 MiB of topics and 2 MiB of names).

struct CatalogueReadResult
{
    std::vector<NotificationType> types;
    std::optional<QString> parseError; //< set when the reply was refused or is not well-formed XML
    std::size_t skippedNodes = 0;      //< elements of the topic set not kept: beyond the bounds above
    bool stoppedAtNodeBound = false;   //< the rest of the topic set, after kMaxCatalogueNodes, was not read
};

/**
 * The catalogue below the reply's first "wstop:TopicSet" (none: an empty catalogue, no error). The text is
 * parsed in place and changed by it. A reply nested deeper than kMaxXmlDepth is refused before parsing.
 * Nodes beyond the catalogue's bounds are left out, and counted; what comes after the node bound is not
 * read at all. Reading costs time in proportion to the reply, whatever the length of its topics.
 */
CatalogueReadResult parseNotificationTypes(std::string* body);

} // namespace vorn::vms_server_plugins::analytics::axis
