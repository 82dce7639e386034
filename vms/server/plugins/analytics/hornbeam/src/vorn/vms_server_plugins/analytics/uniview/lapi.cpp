/*
 * Helpers for the camera's LAPI: they build request URLs, read the code and text of a reply, and
 * make URLs fit for the log.
 */
#include "lapi.h"

#include <vorn/log_support/peer_text.h>
#include <vorn/network/url/builder.h>

namespace vorn::vms_server_plugins::analytics::uniview {

using vorn::kit::detail::json11::Json;

vorn::utils::Url makeLapiUrl(const vorn::utils::Url& cameraUrl, const QString& relativePath)
{
    // Keeps the rest of the camera URL but forces the http scheme, replaces the path with
    // kLapiPathFormat filled with relativePath, and drops the query.
    return vorn::network::url::Builder(cameraUrl)
        .setScheme(QStringLiteral("http"))
        .setPath(QString::fromLatin1(kLapiPathFormat).arg(relativePath))
        .setQuery(QString())
        .toUrl();
}

int lapiResponseCode(const Json& reply)
{
    // A missing "Response" or code gives 0 through json11's null, and readLapiReply() counts 0 as
    // success.
    return reply["Response"]["ResponseCode"].int_value();
}

std::string lapiResponseString(const Json& reply)
{
    return std::string(reply["Response"]["ResponseString"].string_value());
}

QString urlLogText(const vorn::utils::Url& url, QUrl::FormattingOptions options)
{
    // User info, query and fragment are always removed, whatever options the caller passes.
    return vorn::log_support::peerLogText(
        url.toString(options | QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment));
}

LapiReply readLapiReply(std::string_view body)
{
    LapiReply reply;
    Json json = Json::parse(body, reply.parseError);
    // Anything but a JSON object returns the default reply, with parseError as the parser left it.
    if (!json.is_object())
        return reply;

    reply.json = std::move(json);
    reply.code = lapiResponseCode(reply.json);
    reply.text = lapiResponseString(reply.json);
    // Only code 0 counts as success. An object without "Response" succeeds too: {} gives code 0.
    reply.status = reply.code == 0 ? LapiReply::Status::success : LapiReply::Status::deviceError;
    return reply;
}

} // namespace vorn::vms_server_plugins::analytics::uniview
