#include "transfersessionimpl.h"

#include "fileaccess.h"

#include <QFile>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace transferdetail;

namespace {

constexpr long kMaxRedirects = 5;
// A compressed body is a little longer than its content when the content does not compress:
// an announced length up to this much over the limit may still decode to a body within it.
constexpr std::int64_t kEncodingOverheadPerMiB = 1024;

// An exception must not unwind through curl's C frames: it is kept and rethrown afterwards.
size_t WriteBody(char* data, size_t size, size_t count, void* context) {
    Body& body = *static_cast<Body*>(context);
    try {
        const auto length = static_cast<std::int64_t>(size * count);
        return body.Append(data, length) ? static_cast<size_t>(length) : 0;
    } catch (...) {
        body.error = std::current_exception();
        return 0;
    }
}

constexpr qsizetype kLongestReply = 200;

size_t TakeHeader(char* data, size_t size, size_t count, void* context) {
    Body& body = *static_cast<Body*>(context);
    const size_t length = size * count;
    const QByteArrayView line(data, static_cast<qsizetype>(length));
    if (line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
        std::isdigit(static_cast<unsigned char>(line[1])) &&
        std::isdigit(static_cast<unsigned char>(line[2])) && (line[3] == ' ' || line[3] == '-')) {
        QByteArray reply;
        for (const char c : line.first(std::min(line.size(), kLongestReply)))
            if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
                reply += c;
        body.lastReply = reply.trimmed();
    }
    return length;
}

size_t ReadBody(char* buffer, size_t size, size_t count, void* context) {
    Source& source = *static_cast<Source*>(context);
    source.begun = true;
    const auto length = std::min<std::int64_t>(static_cast<std::int64_t>(size * count),
                                               source.bytes.size() - source.offset);
    std::memcpy(buffer, source.bytes.constData() + source.offset, static_cast<size_t>(length));
    source.offset += length;
    return static_cast<size_t>(length);
}

// curl rewinds the body when a server asks for credentials after the first try.
int SeekBody(void* context, curl_off_t offset, int origin) {
    Source& source = *static_cast<Source*>(context);
    if (origin != SEEK_SET || offset < 0 || offset > source.bytes.size())
        return CURL_SEEKFUNC_CANTSEEK;
    source.offset = offset;
    return CURL_SEEKFUNC_OK;
}

int ReportProgress(void* context, curl_off_t, curl_off_t, curl_off_t total, curl_off_t sent) {
    const Watch& watch = *static_cast<const Watch*>(context);
    if (watch.Stopping())
        return 1;
    if (watch.progress && total > 0)
        watch.progress(sent, total);
    return 0;
}

} // namespace

namespace transferdetail {

TextList MakeList(const std::vector<QByteArray>& lines) {
    curl_slist* list = nullptr;
    for (const QByteArray& line : lines) {
        curl_slist* const longer = curl_slist_append(list, line.constData());
        if (!longer) {
            curl_slist_free_all(list);
            return nullptr;
        }
        list = longer;
    }
    return TextList(list);
}

} // namespace transferdetail

bool TransferSession::Impl::Configure(CURL* easy, const TransferRequest& request, Body& body,
                                      Source& source, const Watch& watch, curl_slist* headers,
                                      curl_slist* postQuote, char* errors) const {
    // MAXFILESIZE stops early only a body whose length is announced; WriteBody stops any other,
    // and one that decodes to more than the limit.
    const std::int64_t announcedLimit =
        limits.maxBodyBytes + limits.maxBodyBytes / (1024 * 1024) * kEncodingOverheadPerMiB +
        kEncodingOverheadPerMiB;
    const long stallSeconds = static_cast<long>(limits.stallTime.count());
    bool ok =
        Set(easy, CURLOPT_URL, request.url.constData()) &&
        Set(easy, CURLOPT_PROTOCOLS_STR, options.schemes.constData()) &&
        Set(easy, CURLOPT_ERRORBUFFER, errors) &&
        Set(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeout.count())) &&
        Set(easy, CURLOPT_LOW_SPEED_LIMIT, 1L) && Set(easy, CURLOPT_LOW_SPEED_TIME, stallSeconds) &&
        Set(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, stallSeconds) &&
        // A cancelled transfer must not wait for a name lookup still under way.
        Set(easy, CURLOPT_QUICK_EXIT, 1L) &&
        Set(easy, CURLOPT_USERAGENT, options.userAgent.constData()) &&
        Set(easy, CURLOPT_WRITEFUNCTION, &WriteBody) &&
        Set(easy, CURLOPT_WRITEDATA, static_cast<void*>(&body)) &&
        Set(easy, CURLOPT_HEADERFUNCTION, &TakeHeader) &&
        Set(easy, CURLOPT_HEADERDATA, static_cast<void*>(&body)) &&
        Set(easy, CURLOPT_NOPROGRESS, 0L) && Set(easy, CURLOPT_XFERINFOFUNCTION, &ReportProgress) &&
        Set(easy, CURLOPT_XFERINFODATA, const_cast<void*>(static_cast<const void*>(&watch)));
    if (options.ftpTls)
        ok = ok && Set(easy, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    if (!options.caFile.isEmpty())
        ok = ok && Set(easy, CURLOPT_CAINFO, options.caFile.constData());
    if (options.followRedirects)
        ok = ok && Set(easy, CURLOPT_FOLLOWLOCATION, 1L) &&
             Set(easy, CURLOPT_MAXREDIRS, kMaxRedirects) &&
             Set(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // An empty list asks for every encoding this libcurl can decode.
    if (options.decodeBodies)
        ok = ok && Set(easy, CURLOPT_ACCEPT_ENCODING, "");
    // An error page is no body to keep. FAILONERROR is not fail-safe (a 401 or 407 may slip
    // through while authenticating), which the check of the final status makes up for.
    if (request.receive)
        ok = ok && Set(easy, CURLOPT_FAILONERROR, 1L) &&
             Set(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(announcedLimit));
    if (credentials)
        ok = ok && Set(easy, CURLOPT_USERNAME, credentials->first.constData()) &&
             Set(easy, CURLOPT_PASSWORD, credentials->second.constData());
    else if (options.userCredentials && !NetrcOpenToOthers())
        ok = ok && Set(easy, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL));
    if (options.userCredentials) {
        ok = ok && Set(easy, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
        // An SSH server is trusted only when its key stands in the user's known_hosts. curl by
        // itself would look for ~/.ssh/id_rsa alone, whose SHA-1 signatures current servers
        // refuse from this libssh2; an agent is asked as well.
        if (const char* const home = std::getenv("HOME")) {
            const QByteArray ssh = QByteArray(home) + "/.ssh/";
            ok = ok && Set(easy, CURLOPT_SSH_KNOWNHOSTS, (ssh + "known_hosts").constData());
            for (const char* const key : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
                if (MayRead(QFile::decodeName(ssh + key))) {
                    ok = ok && Set(easy, CURLOPT_SSH_PRIVATE_KEYFILE, (ssh + key).constData()) &&
                         Set(easy, CURLOPT_SSH_PUBLIC_KEYFILE, "");
                    break;
                }
            }
        }
    }
    if (request.upload)
        ok = ok && Set(easy, CURLOPT_UPLOAD, 1L) && Set(easy, CURLOPT_READFUNCTION, &ReadBody) &&
             Set(easy, CURLOPT_READDATA, static_cast<void*>(&source)) &&
             Set(easy, CURLOPT_SEEKFUNCTION, &SeekBody) &&
             Set(easy, CURLOPT_SEEKDATA, static_cast<void*>(&source)) &&
             Set(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.upload->size()));
    if (!request.method.isEmpty())
        ok = ok && Set(easy, CURLOPT_CUSTOMREQUEST, request.method.constData());
    if (request.noBody)
        ok = ok && Set(easy, CURLOPT_NOBODY, 1L);
    if (headers)
        ok = ok && Set(easy, CURLOPT_HTTPHEADER, headers);
    if (postQuote)
        ok = ok && Set(easy, CURLOPT_POSTQUOTE, postQuote);
    return ok;
}
