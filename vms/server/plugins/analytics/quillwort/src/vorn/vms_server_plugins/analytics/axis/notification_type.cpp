/*
 * Turns the camera's notification types into log text: each type becomes a "- topic:" line
 * followed by its optional nice and state names, and its children are written recursively beneath
 * it, two spaces deeper per level. A coordinate domain is written as "width x height".
 */
#include "notification_type.h"

#include <QtCore/QStringList>

#include <vorn/log_support/log_text.h>
#include <vorn/log_support/peer_text.h>

namespace vorn::vms_server_plugins::analytics::axis {

using vorn::log_support::peerLogText;

namespace {

// Every name comes from the camera's catalogue, so each is quoted: a name must not break or reorder its line.
void appendLines(const std::vector<NotificationType>& types, const QString& indent, QStringList* lines)
{
    for (const NotificationType& type : types) {
        lines->append(QStringLiteral("%1- topic: %2").arg(indent, peerLogText(type.topic)));
        if (type.niceName)
            lines->append(QStringLiteral("%1  niceName: %2").arg(indent, peerLogText(*type.niceName)));
        if (type.stateName)
            lines->append(QStringLiteral("%1  stateName: %2").arg(indent, peerLogText(*type.stateName)));
        if (!type.children.empty()) {
            lines->append(QStringLiteral("%1  children:").arg(indent));
            // Example: with indent "" a child of a top-level type is written as "  - topic: …",
            // under that type's "  children:" line.
            appendLines(type.children, indent + QStringLiteral("  "), lines);
        }
    }
}

} // namespace

QString toString(const CoordinateDomain& domain)
{
    return QStringLiteral("%1 x %2").arg(vorn::log_support::toLogText(domain.width),
                                         vorn::log_support::toLogText(domain.height));
}

QString toString(const std::vector<NotificationType>& types, const QString& indent)
{
    QStringList lines;
    appendLines(types, indent, &lines);
    // An empty list gives an empty string, with no line at all.
    return lines.join(QLatin1Char('\n'));
}

} // namespace vorn::vms_server_plugins::analytics::axis
