#include <vorn/network/url/builder.h>

#include <gtest/gtest.h>

namespace vorn::network::url {
namespace {

TEST(UrlBuilder, ReplacesSchemePathAndQueryKeepingTheRest)
{
    const utils::Url camera("https://admin:pa%25ss@camera.local:8443/web/index.html?lang=en#top");
    const utils::Url built =
        Builder(camera).setScheme("http").setPath("/LAPI/V1.0/System/Time").setQuery(QString()).toUrl();
    EXPECT_EQ(built.scheme(), "http");
    EXPECT_EQ(built.host(), "camera.local");
    EXPECT_EQ(built.port(), 8443);
    EXPECT_EQ(built.userName(), "admin");
    EXPECT_EQ(built.password(), "pa%ss");
    EXPECT_EQ(built.path(), "/LAPI/V1.0/System/Time");
    EXPECT_FALSE(built.hasQuery());

    // Without a port in the camera URL, none is added: the scheme's default applies.
    EXPECT_EQ(Builder(utils::Url("https://camera/")).setScheme("http").toUrl().port(), -1);

    // The path is taken literally: "%41" stays three characters.
    EXPECT_EQ(Builder(camera).setPath("/a%41 b").toUrl().path(), "/a%41 b");

    QUrlQuery query;
    query.addQueryItem("timestampFrom", "-5");
    EXPECT_EQ(Builder(camera).setQuery(query).toUrl().query(), "timestampFrom=-5");
    EXPECT_FALSE(Builder(camera).setQuery(QUrlQuery()).toUrl().hasQuery());
}

} // namespace
} // namespace vorn::network::url
