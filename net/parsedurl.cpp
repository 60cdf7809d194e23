/*
 * Wraps a curl URL handle: Parse fills it once, and the accessors read parts back from it through
 * Part, which turns curl's error codes into an empty optional. Operations that must change a part
 * work on a handle of their own, so a parsed address stays as it was.
 */
#include "parsedurl.h"

#include "curlhandles.h"

using namespace curlhandles;

namespace {

std::optional<QByteArray> Part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
    char* raw = nullptr;
    const CURLUcode got = curl_url_get(url, part, &raw, flags);
    // Owns curl's string before the code is checked, so it is freed on both returns.
    const CurlText text(raw);
    if (got != CURLUE_OK)
        return std::nullopt;
    return QByteArray(text.get());
}

} // namespace

struct ParsedUrl::Impl {
    UrlHandle url;
};

ParsedUrl::ParsedUrl(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete, as unique_ptr needs to delete it. A moved-from object
// has a null impl_ that the accessors would dereference: only destroy it or assign to it.
ParsedUrl::~ParsedUrl() = default;
ParsedUrl::ParsedUrl(ParsedUrl&&) noexcept = default;
ParsedUrl& ParsedUrl::operator=(ParsedUrl&&) noexcept = default;

std::optional<ParsedUrl> ParsedUrl::Parse(const QByteArray& url, Schemes schemes) {
    auto impl = std::make_unique<Impl>();
    impl->url.reset(CurlReady() ? curl_url() : nullptr);
    const unsigned int flags =
        CURLU_NON_SUPPORT_SCHEME | (schemes == Schemes::Guessed ? CURLU_GUESS_SCHEME : 0u);
    if (!impl->url ||
        curl_url_set(impl->url.get(), CURLUPART_URL, url.constData(), flags) != CURLUE_OK ||
        !Part(impl->url.get(), CURLUPART_SCHEME))
        return std::nullopt;
    return ParsedUrl(std::move(impl));
}

QByteArray ParsedUrl::Scheme() const {
    return Part(impl_->url.get(), CURLUPART_SCHEME).value_or(QByteArray()).toLower();
}

QByteArray ParsedUrl::Password() const {
    return Part(impl_->url.get(), CURLUPART_PASSWORD).value_or(QByteArray());
}

QByteArray ParsedUrl::Path() const {
    return Part(impl_->url.get(), CURLUPART_PATH).value_or(QByteArray());
}

std::optional<QByteArray> ParsedUrl::DecodedPath() const {
    // curl refuses a decoded path holding a control character.
    return Part(impl_->url.get(), CURLUPART_PATH, CURLU_URLDECODE);
}

QByteArray ParsedUrl::WithPath(const QByteArray& path, bool withUser) const {
    const UrlHandle copy(curl_url_dup(impl_->url.get()));
    if (!copy || curl_url_set(copy.get(), CURLUPART_PATH, path.constData(), 0) != CURLUE_OK)
        return {};
    // Setting a part to nullptr removes it.
    if (!withUser && (curl_url_set(copy.get(), CURLUPART_USER, nullptr, 0) != CURLUE_OK ||
                      curl_url_set(copy.get(), CURLUPART_PASSWORD, nullptr, 0) != CURLUE_OK))
        return {};
    return Part(copy.get(), CURLUPART_URL).value_or(QByteArray());
}

std::optional<QByteArray> ParsedUrl::DecodePath(const QByteArray& path) {
    const UrlHandle plain(CurlReady() ? curl_url() : nullptr);
    if (!plain || curl_url_set(plain.get(), CURLUPART_URL, "file:///", 0) != CURLUE_OK ||
        curl_url_set(plain.get(), CURLUPART_PATH, path.constData(), 0) != CURLUE_OK)
        return std::nullopt;
    // The two failures stay apart: nullopt above for a path curl will not set, empty here for one
    // it will not decode. "/a%20b" gives "/a b", "/a%00b" gives empty.
    return Part(plain.get(), CURLUPART_PATH, CURLU_URLDECODE).value_or(QByteArray());
}
