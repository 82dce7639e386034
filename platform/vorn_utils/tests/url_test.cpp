#include <vorn/utils/url.h>

#include <gtest/gtest.h>

namespace vorn::utils {
namespace {

TEST(Url, LogTextNeverShowsThePassword)
{
    struct Row
    {
        const char* name;
        const char* text;
        const char* expectedLogText;
    };
    const Row rows[] = {
        {"user and password", "http://admin:secret@10.0.0.5:8080/cgi-bin/a.cgi?x=1",
         "http://admin@10.0.0.5:8080/cgi-bin/a.cgi?x=1"},
        {"password only", "http://:secret@camera/", "http://@camera/"},
        {"no credentials", "https://camera.local/", "https://camera.local/"},
        {"password with reserved characters", "http://u:p%40ss%3Aw%2Fd@camera/", "http://u@camera/"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Url url(row.text);
        EXPECT_EQ(toString(url), QString(row.expectedLogText));
        EXPECT_EQ(url.toString(), QString(row.expectedLogText));
        EXPECT_EQ(url.toStdString(), std::string(row.expectedLogText));
    }
}

TEST(Url, PasswordSetLaterIsHiddenButKeptForTheRequest)
{
    Url url("http://10.0.0.5/");
    url.setUserName("root");
    url.setPassword("s3cr%t:@/");
    EXPECT_FALSE(toString(url).contains("s3cr"));
    EXPECT_EQ(url.password(), QString("s3cr%t:@/"));
    EXPECT_EQ(url.toQUrl().password(), QString("s3cr%t:@/"));
    // Asked for explicitly, the full text carries the password, encoded so that it parses back.
    const Url reparsed(url.toStdString(QUrl::None));
    EXPECT_EQ(reparsed.userName(), QString("root"));
    EXPECT_EQ(reparsed.password(), QString("s3cr%t:@/"));
}

TEST(Url, PortsAndSchemes)
{
    struct Row
    {
        const char* text;
        const char* scheme;
        int port;          // port(-1)
        int portOrDefault; // port(80)
    };
    const Row rows[] = {
        {"http://camera/", "http", -1, 80},
        {"http://camera:8080/", "http", 8080, 8080},
        {"https://camera:8443/x", "https", 8443, 8443},
        {"HTTPS://camera/", "https", -1, 80},
        {"rtsp://[fe80::1]:554/stream", "rtsp", 554, 554},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const Url url(row.text);
        EXPECT_TRUE(url.isValid());
        EXPECT_EQ(url.scheme(), QString(row.scheme));
        EXPECT_EQ(url.port(), row.port);
        EXPECT_EQ(url.port(80), row.portOrDefault);
    }
    EXPECT_EQ(Url("rtsp://[fe80::1]:554/stream").host(), QString("fe80::1"));
    EXPECT_FALSE(Url("http://camera:99999/").isValid());
    EXPECT_TRUE(Url(static_cast<const char*>(nullptr)).isEmpty());
}

TEST(Url, PathAndQueryEditing)
{
    Url url("https://u:p@camera:8443/old/path?old=1#frag");
    url.setPath("/cgi-bin/admin/admin.cgi");
    url.setQuery("action=get.system.information");
    EXPECT_EQ(url.toQUrl().toString(QUrl::RemoveFragment),
              QString("https://u:p@camera:8443/cgi-bin/admin/admin.cgi?action=get.system.information"));

    // Decoded mode: the text is taken literally, "%41" is not an escape of "A".
    url.setPath("/a b/%41");
    EXPECT_EQ(url.path(), QString("/a b/%41"));
    EXPECT_EQ(url.path(QUrl::FullyEncoded), QString("/a%20b/%2541"));

    QUrlQuery query;
    query.addQueryItem("action", "set.lpr.settings");
    query.addQueryItem("a", "1");
    url.setQuery(query);
    EXPECT_EQ(url.query(), QString("action=set.lpr.settings&a=1"));
}

TEST(Url, SetPathAndQuery)
{
    struct Row
    {
        const char* text;
        const char* path;
        bool hasQuery;
        const char* query;
    };
    const Row rows[] = {
        {"/local/fflprapp/images/car 1.jpg", "/local/fflprapp/images/car 1.jpg", false, ""},
        {"/local/fflprapp/get.cgi?file=a b.jpg&x=1", "/local/fflprapp/get.cgi", true, "file=a b.jpg&x=1"},
        {"/p?", "/p", true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        Url url("http://camera/old?gone=1");
        url.setPathAndQuery(row.text);
        EXPECT_EQ(url.path(), QString(row.path));
        EXPECT_EQ(url.hasQuery(), row.hasQuery);
        EXPECT_EQ(url.query(QUrl::FullyDecoded), QString(row.query));
    }
}

} // namespace
} // namespace vorn::utils
