#include "transfersessionimpl.h"

#include <QString>

using namespace transferdetail;

namespace {

// The value of the named header in the last answer, when it was sent once and is sane.
QByteArray LastHeader(CURL* easy, const char* name) {
    curl_header* header = nullptr;
    if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header ||
        header->amount != 1)
        return {};
    return CopyValidators::Sane(QByteArray(header->value));
}

// The body's length as the server gave it before the body, when over limit: an encoded body's
// length is not the length it decodes to, and is left out.
std::int64_t AnnouncedOverLimit(CURL* easy, CURLcode code, std::int64_t limit) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
        length = -1;
    // curl refuses an HTTP length over MAXFILESIZE before it records it; the header still has it.
    curl_header* header = nullptr;
    if (length < 0 && code == CURLE_FILESIZE_EXCEEDED &&
        curl_easy_header(easy, "Content-Length", 0, CURLH_HEADER, -1, &header) == CURLHE_OK &&
        header->amount == 1) {
        bool read = false;
        const qlonglong value = QByteArray(header->value).trimmed().toLongLong(&read);
        length = read ? static_cast<curl_off_t>(value) : -1;
    }
    if (length <= limit ||
        curl_easy_header(easy, "Content-Encoding", 0, CURLH_HEADER, -1, &header) == CURLHE_OK)
        return -1;
    return static_cast<std::int64_t>(length);
}

TransferFault FaultOf(CURLcode code) {
    switch (code) {
    case CURLE_OK:
        return TransferFault::None;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return TransferFault::BadAddress;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return TransferFault::HostUnknown;
    case CURLE_COULDNT_CONNECT:
        return TransferFault::ConnectRefused;
    case CURLE_LOGIN_DENIED:
        return TransferFault::LoginDenied;
    case CURLE_UPLOAD_FAILED:
        return TransferFault::UploadRefused;
    case CURLE_REMOTE_ACCESS_DENIED:
        return TransferFault::AccessDenied;
    case CURLE_QUOTE_ERROR:
        return TransferFault::CommandRefused;
    case CURLE_REMOTE_DISK_FULL:
        return TransferFault::RemoteDiskFull;
    case CURLE_REMOTE_FILE_NOT_FOUND:
        return TransferFault::RemoteFileMissing;
    case CURLE_WRITE_ERROR:
        return TransferFault::WriteError;
    case CURLE_ABORTED_BY_CALLBACK:
        return TransferFault::Cancelled;
    case CURLE_OPERATION_TIMEDOUT:
        return TransferFault::TimedOut;
    case CURLE_FILESIZE_EXCEEDED:
        return TransferFault::TooLarge;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return TransferFault::PeerUnverified;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_SSH:
        return TransferFault::ConnectionCut;
    default:
        return TransferFault::Other;
    }
}

} // namespace

void TransferSession::Impl::ReadOutcome(CURL* easy, CURLcode code, const TransferRequest& request,
                                        const Body& body, bool askFileTime, const char* errors,
                                        TransferResult& result) const {
    result.fault = body.tooLarge ? TransferFault::TooLarge : FaultOf(code);
    if (result.fault == TransferFault::TooLarge)
        result.announcedLength = AnnouncedOverLimit(easy, code, limits.maxBodyBytes);
    // Before a connection is made there is no scheme yet, which only a fault explains.
    char* scheme = nullptr;
    curl_easy_getinfo(easy, CURLINFO_SCHEME, &scheme);
    if (!scheme) {
        if (code == CURLE_OK)
            result.fault = TransferFault::Other;
    } else if (qstricmp(scheme, "http") == 0 || qstricmp(scheme, "https") == 0) {
        char* effective = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
            result.finalUrl = effective;
        // A 3xx that was not followed (one without a Location) must not pass for the body.
        if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status) != CURLE_OK ||
            (code == CURLE_OK && result.status == 0))
            result.fault = TransferFault::Other;
        if (code == CURLE_OK && (result.status == 200 || result.status == 304)) {
            result.validators.etag = LastHeader(easy, "ETag");
            result.validators.lastModified = LastHeader(easy, "Last-Modified");
        }
    } else if (askFileTime && code == CURLE_OK &&
               (qstricmp(scheme, "ftp") == 0 || qstricmp(scheme, "ftps") == 0 ||
                qstricmp(scheme, "sftp") == 0)) {
        curl_off_t seconds = -1;
        curl_off_t length = -1;
        if (curl_easy_getinfo(easy, CURLINFO_FILETIME_T, &seconds) == CURLE_OK && seconds >= 0)
            result.validators.modifiedNs = static_cast<std::int64_t>(seconds) * 1'000'000'000;
        // What was received is the copy kept; a listing has only the server's SIZE to go by.
        if (request.receive)
            result.validators.size = limits.maxBodyBytes - body.room;
        else if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
                 length >= 0)
            result.validators.size = static_cast<std::int64_t>(length);
    }
    if (code != CURLE_OK) {
        result.detail = QString::fromUtf8(errors).trimmed();
        if (result.detail.isEmpty())
            result.detail = QString::fromUtf8(curl_easy_strerror(code));
    }
}
