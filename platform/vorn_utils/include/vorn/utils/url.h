// vorn::utils::Url: the camera and request URLs of the plugins, a thin value wrapper around QUrl.
//
// Setters take their texts decoded by default (a "%" in a password is a percent sign, not an escape), the
// query in tolerant mode. The text form is meant for logs and never shows the password:
//
//     vorn::utils::Url url("http://admin:secret@10.0.0.5:8080/cgi-bin/admin.cgi");
//     url.setPath("/cgi-bin/operator/operator.cgi");
//     log(toString(url));                  // "http://admin@10.0.0.5:8080/cgi-bin/operator/operator.cgi"
//     client.doGet(url);                   // the request itself still uses the password
//     packet.setImageUrl(url.toStdString(QUrl::None)); // the full text, asked for explicitly
//
// A Url is a plain value: copy it freely; it is not shared between threads while one of them changes it.
#pragma once

#include <string>

#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

namespace vorn::utils {

class Url
{
public:
    // What the text accessors print unless the caller asks for something else: everything but the
    // password, which must never reach a log file.
    static constexpr QUrl::UrlFormattingOption kSafeFormatting = QUrl::RemovePassword;

    Url() = default;
    Url(const QUrl& url);
    Url(const QString& text);
    // UTF-8 text; a null pointer gives an empty URL.
    Url(const char* text);
    Url(const std::string& text);

    bool isValid() const { return m_url.isValid(); }
    bool isEmpty() const { return m_url.isEmpty(); }

    QString scheme() const { return m_url.scheme(); }
    void setScheme(const QString& scheme) { m_url.setScheme(scheme); }

    QString host(QUrl::ComponentFormattingOptions options = QUrl::FullyDecoded) const { return m_url.host(options); }
    void setHost(const QString& host, QUrl::ParsingMode mode = QUrl::DecodedMode) { m_url.setHost(host, mode); }

    // The port, or defaultPort when the URL names none.
    int port(int defaultPort = -1) const { return m_url.port(defaultPort); }
    // -1 removes the port.
    void setPort(int port) { m_url.setPort(port); }

    QString path(QUrl::ComponentFormattingOptions options = QUrl::FullyDecoded) const { return m_url.path(options); }
    void setPath(const QString& path, QUrl::ParsingMode mode = QUrl::DecodedMode) { m_url.setPath(path, mode); }

    bool hasQuery() const { return m_url.hasQuery(); }
    QString query(QUrl::ComponentFormattingOptions options = QUrl::PrettyDecoded) const { return m_url.query(options); }
    void setQuery(const QString& query, QUrl::ParsingMode mode = QUrl::TolerantMode) { m_url.setQuery(query, mode); }
    void setQuery(const QUrlQuery& query) { m_url.setQuery(query); }

    // The text up to the first "?" becomes the path, the rest the query; both taken as decoded text.
    // Without a "?" the query is removed.
    void setPathAndQuery(const QString& pathAndQuery);

    QString userName(QUrl::ComponentFormattingOptions options = QUrl::FullyDecoded) const
    {
        return m_url.userName(options);
    }
    void setUserName(const QString& userName, QUrl::ParsingMode mode = QUrl::DecodedMode)
    {
        m_url.setUserName(userName, mode);
    }
    QString password(QUrl::ComponentFormattingOptions options = QUrl::FullyDecoded) const
    {
        return m_url.password(options);
    }
    void setPassword(const QString& password, QUrl::ParsingMode mode = QUrl::DecodedMode)
    {
        m_url.setPassword(password, mode);
    }

    // The text form. The default hides the password; options without QUrl::RemovePassword (QUrl::None, for
    // one) print it, for the few places that hand the URL itself to someone who must use it.
    QString toString(QUrl::FormattingOptions options = kSafeFormatting) const { return m_url.toString(options); }
    std::string toStdString(QUrl::FormattingOptions options = kSafeFormatting) const
    {
        return toString(options).toStdString();
    }

    // The complete URL, password included, for the code that sends the request.
    const QUrl& toQUrl() const { return m_url; }

    friend bool operator==(const Url& left, const Url& right) { return left.m_url == right.m_url; }

private:
    QUrl m_url;
};

// The URL as log text, without its password.
QString toString(const Url& url);

} // namespace vorn::utils
