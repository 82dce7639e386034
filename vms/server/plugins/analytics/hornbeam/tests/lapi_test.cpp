#include <string>

#include <gtest/gtest.h>

#include <vorn/network/http/async_client.h>
#include <vorn/testing/memory_count.h>
#include <vorn/utils/input_budget.h>
#include <vorn/vms_server_plugins/analytics/uniview/lapi.h>

#include "hornbeam_test_support.h"

namespace vorn::vms_server_plugins::analytics::uniview {
namespace {

using Json = vorn::kit::detail::json11::Json;

TEST(UniviewLapi, MakesTheRequestUrlFromTheCameraUrl)
{
    const struct
    {
        const char* cameraUrl;
        const char* relativePath;
        const char* expected;
    } rows[] = {
        {"https://10.0.0.7:8443/web/index.html?lang=en", "System/Time", "http://10.0.0.7:8443/LAPI/V1.0/System/Time"},
        {"http://10.0.0.7", "System/Time", "http://10.0.0.7/LAPI/V1.0/System/Time"}, // No port stays no port.
        {"http://admin:s3cret@cam.local:81/", "Channels/0/Smart/Capabilities",
         "http://admin:s3cret@cam.local:81/LAPI/V1.0/Channels/0/Smart/Capabilities"},
        {"rtsp://10.0.0.7:554/media", "System/Event/Subscription/17",
         "http://10.0.0.7:554/LAPI/V1.0/System/Event/Subscription/17"},
        // The path is taken literally: a percent sign is a percent sign, not an escape.
        {"http://10.0.0.7/", "a%2Fb c", "http://10.0.0.7/LAPI/V1.0/a%252Fb%20c"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.cameraUrl);
        const vorn::utils::Url url = makeLapiUrl(vorn::utils::Url(row.cameraUrl), QString::fromUtf8(row.relativePath));
        EXPECT_EQ(url.toString(QUrl::FullyEncoded).toStdString(), row.expected);
        EXPECT_FALSE(url.hasQuery());
        EXPECT_FALSE(url.toString().endsWith('?'));
    }
}

// Log files travel; the credentials and tokens that cameras take in user information and queries must not.
// The URL is the device description's text, quoted as any text from outside.
TEST(UniviewLapi, UrlsInLogsCarryNeitherUserInformationNorQuery)
{
    const struct
    {
        const char* url;
        QUrl::FormattingOptions options;
        const char* expected;
    } rows[] = {
        {"http://admin:s3cret@10.0.0.7:81/LAPI/V1.0/System/Time?token=abc#x", QUrl::None,
         "http://10.0.0.7:81/LAPI/V1.0/System/Time"},
        {"http://admin@10.0.0.7/", QUrl::None, "http://10.0.0.7/"},
        {"https://admin:s3cret@10.0.0.7:8443/web?user=admin&pwd=s3cret", QUrl::RemoveScheme | QUrl::RemovePath,
         "//10.0.0.7:8443"},
        {"", QUrl::None, ""},
        // Qt shows a path's characters decoded: the ones that break or reorder a line come escaped.
        {"http://10.0.0.7/a\u2028b\u202Ec\u0085d", QUrl::None, "http://10.0.0.7/a\\u2028b\\u202ec\\u0085d"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(urlLogText(vorn::utils::Url(row.url), row.options).toStdString(), row.expected);
    }
}

TEST(UniviewLapi, ReadsTheReplyEnvelope)
{
    using Status = LapiReply::Status;
    const struct
    {
        const char* name;
        const char* body;
        Status status;
        int code;
        const char* text;
        const char* data; //< "Data" as JSON text
    } rows[] = {
        {"success", R"({"Response": {"ResponseCode": 0, "ResponseString": "Succeed", "Data": {"a": 1}}})",
         Status::success, 0, "Succeed", R"({"a":1})"},
        {"no code counts as success", R"({"Response": {"Data": [1]}})", Status::success, 0, "", "[1]"},
        {"no Response counts as success", R"({"Other": 1})", Status::success, 0, "", "null"},
        {"a code that is no number counts as success", R"({"Response": {"ResponseCode": "7"}})", Status::success, 0, "",
         "null"},
        {"device error", R"({"Response": {"ResponseCode": 1, "ResponseString": "Not Supported"}})", Status::deviceError,
         1, "Not Supported", "null"},
        {"device error without text", R"({"Response": {"ResponseCode": -5}})", Status::deviceError, -5, "", "null"},
        {"a code beyond the int range", R"({"Response": {"ResponseCode": 1e30}})", Status::deviceError, 2147483647, "",
         "null"},
        {"not JSON", "<html>", Status::unreadable, 0, "", "null"},
        {"empty", "", Status::unreadable, 0, "", "null"},
        {"an array", R"([{"Response": {}}])", Status::unreadable, 0, "", "null"},
        {"a text", R"("Response")", Status::unreadable, 0, "", "null"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const LapiReply reply = readLapiReply(row.body);
        EXPECT_EQ(reply.status, row.status);
        EXPECT_EQ(reply.code, row.code);
        EXPECT_EQ(reply.text, row.text);
        EXPECT_EQ(reply.data().dump(), row.data);
        if (row.status == Status::unreadable) {
            EXPECT_TRUE(reply.json.is_null());
        }
    }
    EXPECT_FALSE(readLapiReply("{").parseError.empty());
    EXPECT_TRUE(readLapiReply("[]").parseError.empty());
}

TEST(UniviewLapi, AReplyBeyondTheBudgetOfItsSizeIsUnreadableAndCostsAtMostTheBudget)
{
    // A subscription reply, or any other, of the largest size read and of tiny values.
    const std::string body = hornbeam_test::tinyValuesPush(R"("Response":{"ResponseCode":0,"Data":{"ID":7}})",
                                                           vorn::network::http::AsyncClient::kMaxMessageBodySize);
    vorn::testing::MemoryCount count;
    const LapiReply reply = readLapiReply(body);
    count.stop();
    EXPECT_EQ(reply.status, LapiReply::Status::unreadable);
    EXPECT_NE(reply.parseError.find(": memory beyond its budget of "), std::string::npos) << reply.parseError;
    EXPECT_LE(count.peakBytes(), vorn::utils::InputBudget::forInput(body.size()).maxBytes());
    VORN_SKIP_UNLESS_ALLOCATIONS_COUNTED();
}

TEST(UniviewLapi, CodeAndTextOfAParsedReply)
{
    std::string error;
    const Json reply = Json::parse(R"({"Response": {"ResponseCode": 4, "ResponseString": "Busy"}})", error);
    EXPECT_EQ(lapiResponseCode(reply), 4);
    EXPECT_EQ(lapiResponseString(reply), "Busy");
    EXPECT_EQ(lapiResponseCode(Json()), 0);
    EXPECT_EQ(lapiResponseString(Json("text")), "");
}

} // namespace
} // namespace vorn::vms_server_plugins::analytics::uniview
