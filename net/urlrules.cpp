#include "urlrules.h"

#include <QUrl>

#include "curlhandles.h"

#include <QRegularExpression>

using namespace curlhandles;

QString WithoutEndBlanks(const QString& text) {
    const auto isBlank = [](QChar c) { return c == u' ' || c == u'\t'; };
    qsizetype first = 0;
    qsizetype end = text.size();
    while (first < end && isBlank(text[first]))
        ++first;
    while (end > first && isBlank(text[end - 1]))
        --end;
    return text.mid(first, end - first);
}

QByteArray SentForm(const QString& url) {
    return url.toUtf8().replace(" ", "%20");
}

QString MaskUrlPassword(const QString& url) {
    const QString mask = QStringLiteral("***");
    const QByteArray utf8 = url.toUtf8();
    // Parsed as a transfer parses it, so what is masked is what curl would send as a password.
    const UrlHandle parsed(CurlReady() ? curl_url() : nullptr);
    if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, utf8.constData(),
                               CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char* raw = nullptr;
        const CURLUcode got = curl_url_get(parsed.get(), CURLUPART_PASSWORD, &raw, 0);
        const CurlText password(raw);
        if (got == CURLUE_NO_PASSWORD || (got == CURLUE_OK && !*password))
            return url;
        if (got == CURLUE_OK) {
            // curl ends the user-info at the first "@"; nothing before it can hold one.
            const QString secret = QLatin1Char(':') + QString::fromUtf8(password.get());
            const qsizetype at = url.indexOf(QLatin1Char('@'));
            if (at >= 0 && QStringView(url).left(at).endsWith(secret))
                return url.left(at - secret.size() + 1) + mask + url.mid(at);
        }
    }
    const qsizetype lastAt = url.lastIndexOf(QLatin1Char('@'));
    if (lastAt < 0)
        return url;
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    return scheme.match(url.left(lastAt)).captured() + mask + url.mid(lastAt);
}

bool SameOrigin(const QString& first, const QString& second) {
    const QUrl one(first);
    const QUrl other(second);
    if (!one.isValid() || !other.isValid() || one.scheme().isEmpty())
        return false;
    const auto defaultPort = [](const QUrl& url) {
        const QString scheme = url.scheme().toLower();
        return scheme == "https" ? 443 : scheme == "http" ? 80 : scheme == "ftp" ? 21 : -1;
    };
    return one.scheme().compare(other.scheme(), Qt::CaseInsensitive) == 0 &&
           one.host().compare(other.host(), Qt::CaseInsensitive) == 0 &&
           one.port(defaultPort(one)) == other.port(defaultPort(other));
}
