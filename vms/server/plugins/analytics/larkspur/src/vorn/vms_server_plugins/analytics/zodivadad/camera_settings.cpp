/*
 * Reads and writes camera settings over plain HTTP GET requests to the camera's CGI scripts. Each
 * call builds its own client with the caller's credentials, time-outs and deadline, keeps the
 * camera URL but swaps in the CGI path, and puts the action and any settings into the query. A
 * read gives the reply body to parseCameraSettingsReply and returns the parsed map. A write
 * reports only whether the camera accepted the request. Any failure is logged and turned into an
 * empty map or false, so callers never see an exception or a partial error state.
 */
#include "camera_settings.h"

#include <QtCore/QUrlQuery>

#include <vorn/log_support/log.h>
#include <vorn/log_support/peer_text.h>
#include <vorn/network/http/http_client.h>
#include <vorn/network/http/status_code.h>
#include <vorn/network/ssl/certificate_check.h>
#include <vorn/vms_server_plugins/utils/status_line_text.h>

#include "engine.h"

namespace vorn::vms_server_plugins::analytics::zodivadad {

using vorn::log_support::peerLogText;
using vorn::log_support::PeerText;
using vorn::vms_server_plugins::utils::statusLineText;

using namespace vorn::network;

namespace {

QString toQString(std::string_view text)
{
    // A string_view need not end with a zero byte, so the length is passed explicitly rather than
    // read up to a terminator.
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

vorn::utils::Url requestUrl(const vorn::utils::Url& cameraUrl, std::string_view path)
{
    // The copy keeps the camera URL's scheme, host and port; only the path is replaced, and each
    // caller sets the query afterwards.
    vorn::utils::Url url = cameraUrl;
    url.setPath(toQString(path));
    return url;
}

std::unique_ptr<http::HttpClient> makeClient(const http::Credentials& credentials, CameraCallDeadline deadline,
                                             const http::Timeouts& timeouts)
{
    // A new client per call means concurrent calls share no connection or state; the client is
    // destroyed when the calling function returns.
    auto client = std::make_unique<http::HttpClient>(ssl::kDefaultCertificateCheck);
    client->setCredentials(credentials);
    client->setTimeouts(timeouts);
    client->setDeadline(deadline);
    return client;
}

} // namespace

CameraSettings getCameraSettings(const vorn::utils::Url& cameraUrl, const http::Credentials& credentials,
                                 std::string_view path, std::string_view action, CameraCallDeadline deadline,
                                 const http::Timeouts& timeouts)
{
    const auto client = makeClient(credentials, deadline, timeouts);
    vorn::utils::Url url = requestUrl(cameraUrl, path);
    // For example, kGetSystemInformationAction on kAdminCgiPath gives
    // "/cgi-bin/admin/admin.cgi?action=get.system.information".
    url.setQuery(QStringLiteral("action=%1").arg(toQString(action)));

    // An error page is no settings reply, whatever text it holds.
    if (!client->doGet(url) || !http::StatusCode::isSuccessCode(client->statusCode())) {
        VN_LOG(5, typeid(Engine), "Failed to get settings from %1: HTTP code %2 sys code %3",
               peerLogText(url.toString()), statusLineText(client->response()), client->lastSysErrorCode());
        return {};
    }

    // A body that cannot be fetched in full gives the same empty map as a failed request, not a
    // partly parsed one.
    const std::optional<QByteArray> body = client->fetchEntireMessageBody();
    if (!body) {
        VN_LOG(5, typeid(Engine), "Failed to fetch settings from %1", peerLogText(url.toString()));
        return {};
    }

    VN_LOG(6, typeid(Engine), "%1 settings:\n%2", action, PeerText(*body));
    // Hitting the entry limit is only logged: the entries read before the cut are still returned.
    bool cut = false;
    CameraSettings settings =
        parseCameraSettingsReply(std::string_view(body->constData(), static_cast<std::size_t>(body->size())), &cut);
    if (cut) {
        VN_LOG(5, typeid(Engine), "%1 settings from %2: more than %3 entries; the rest is not read", action,
               peerLogText(url.toString()), kMaxCameraSettingsEntries);
    }
    return settings;
}

CameraSettings getSystemInformation(const vorn::utils::Url& cameraUrl, const http::Credentials& credentials,
                                    CameraCallDeadline deadline, const http::Timeouts& timeouts)
{
    // The system-information read always goes through the admin script.
    return getCameraSettings(cameraUrl, credentials, kAdminCgiPath, kGetSystemInformationAction, deadline, timeouts);
}

CameraSettings getLprSettings(const vorn::utils::Url& cameraUrl, const http::Credentials& credentials,
                              CameraCallDeadline deadline, const http::Timeouts& timeouts)
{
    // The LPR-settings read goes through the operator script instead.
    return getCameraSettings(cameraUrl, credentials, kOperatorCgiPath, kGetLprSettingsAction, deadline, timeouts);
}

bool setCameraSettings(const vorn::utils::Url& cameraUrl, const http::Credentials& credentials, std::string_view path,
                       std::string_view action, const CameraSettings& settings, CameraCallDeadline deadline,
                       const http::Timeouts& timeouts)
{
    const auto client = makeClient(credentials, deadline, timeouts);
    vorn::utils::Url url = requestUrl(cameraUrl, path);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("action"), toQString(action));
    // The action goes first; the settings follow in the map's name order. For example, {"a":
    // "1+2"} gives "action=set.lpr.settings&a=1%2B2".
    for (const auto& [name, value] : settings)
        query.addQueryItem(name, value);
    // A query leaves "+" as it is, but CGI scripts read it as a blank, as in an HTML form: a value with a
    // plus sign would arrive changed. Every "+" of the encoded query comes from a name or a value, since
    // the delimiters are "&" and "=", so it is sent as "%2B", which every reader decodes to "+".
    QString encodedQuery = query.query(QUrl::FullyEncoded);
    encodedQuery.replace(QLatin1Char('+'), QLatin1String("%2B"));
    // The text is already fully percent-encoded, so it is set as it stands.
    url.setQuery(encodedQuery, QUrl::StrictMode);

    // A camera that refuses the write (an error status) has not taken the settings.
    const bool result = client->doGet(url) && http::StatusCode::isSuccessCode(client->statusCode());
    // Both outcomes are logged at the same level, so a failed write and a successful one leave the
    // same kind of trace.
    VN_LOG(5, typeid(Engine), "Set settings with %1 result: HTTP code %2 sys code %3 (%4)", peerLogText(url.toString()),
           statusLineText(client->response()), client->lastSysErrorCode(), result ? "success" : "failed");
    return result;
}

} // namespace vorn::vms_server_plugins::analytics::zodivadad
