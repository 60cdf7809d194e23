#include "catalogueupload.h"

#include "curlhandles.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include <curl/curl.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

using namespace curlhandles;

constexpr int kPollMs = 100;

struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using TextList = std::unique_ptr<curl_slist, ListDeleter>;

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

QByteArray Part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, flags) != CURLUE_OK)
        return {};
    const CurlText text(raw);
    return QByteArray(text.get());
}

// The target as the steps need it: its directory and name both as they stand in the URL and
// decoded, and the temporary name beside it.
struct Address {
    QString shown;
    QByteArray scheme;
    UrlHandle url;
    QByteArray directory; // path up to and including the last "/", as in the URL
    QByteArray name;      // the last path segment, as in the URL
    QByteArray plainDirectory;
    QByteArray plainName;
    QByteArray temporaryName; // as in the URL; plain text, so also decoded
    QByteArray asideName;     // where sftp keeps the old copy during the swap

    QByteArray UrlWithPath(const QByteArray& path, bool withUser = true) const {
        const UrlHandle copy(curl_url_dup(url.get()));
        if (!copy || curl_url_set(copy.get(), CURLUPART_PATH, path.constData(), 0) != CURLUE_OK)
            return {};
        if (!withUser && (curl_url_set(copy.get(), CURLUPART_USER, nullptr, 0) != CURLUE_OK ||
                          curl_url_set(copy.get(), CURLUPART_PASSWORD, nullptr, 0) != CURLUE_OK))
            return {};
        return Part(copy.get(), CURLUPART_URL);
    }
    QByteArray Target() const { return UrlWithPath(directory + name); }
    QByteArray Temporary() const { return UrlWithPath(directory + temporaryName); }
    QByteArray Directory() const { return UrlWithPath(directory); }
};

QString Failure(const Address& address, const QString& reason) {
    return QStringLiteral("не удалось опубликовать %1: %2").arg(address.shown, reason);
}

[[noreturn]] void Refuse(const QString& shown, const QString& reason) {
    throw UploadError(QStringLiteral("адрес %1 не подходит: %2").arg(shown, reason),
                      UploadFailure::BadAddress);
}

Address Parse(const QString& given) {
    Address address;
    address.shown = MaskUrlPassword(given);
    if (!CurlReady())
        Refuse(address.shown, QStringLiteral("библиотека curl не запустилась"));
    // Addresses are typed with blanks ("my catalogue.ini"), which curl refuses.
    const QByteArray url = given.toUtf8().replace(" ", "%20");
    // curl refuses such an address as malformed; the keeper deserves the actual reason.
    static const QRegularExpression remoteFile(QStringLiteral("^file://(?!/|localhost/)"),
                                               QRegularExpression::CaseInsensitiveOption);
    if (remoteFile.match(given).hasMatch())
        Refuse(address.shown, QStringLiteral("file:// ведёт только в файлы этой машины"));
    address.url.reset(curl_url());
    if (!address.url || curl_url_set(address.url.get(), CURLUPART_URL, url.constData(),
                                     CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        Refuse(address.shown, QStringLiteral("это не адрес"));
    address.scheme = Part(address.url.get(), CURLUPART_SCHEME).toLower();
    static const QList<QByteArray> schemes{"ftp", "ftps", "sftp", "http", "https", "file"};
    if (!schemes.contains(address.scheme))
        Refuse(address.shown, QStringLiteral("публикуются адреса ftp://, ftps://, sftp://, "
                                             "http://, https:// и file://"));
    if (!Part(address.url.get(), CURLUPART_PASSWORD).isEmpty())
        Refuse(address.shown, QStringLiteral("пароль в адресе не принимается, он остался бы в "
                                             "истории команд; запишите его в ~/.netrc"));
    const QByteArray path = Part(address.url.get(), CURLUPART_PATH);
    const qsizetype slash = path.lastIndexOf('/');
    address.directory = path.left(slash + 1);
    address.name = path.mid(slash + 1);
    const UrlHandle plain(curl_url());
    if (!plain || curl_url_set(plain.get(), CURLUPART_URL, "file:///", 0) != CURLUE_OK ||
        curl_url_set(plain.get(), CURLUPART_PATH, path.constData(), 0) != CURLUE_OK)
        Refuse(address.shown, QStringLiteral("это не адрес"));
    const QByteArray plainPath = Part(plain.get(), CURLUPART_PATH, CURLU_URLDECODE);
    address.plainDirectory = plainPath.left(plainPath.lastIndexOf('/') + 1);
    address.plainName = plainPath.mid(plainPath.lastIndexOf('/') + 1);
    if (address.plainName.isEmpty() || address.plainName == "." || address.plainName == "..")
        Refuse(address.shown, QStringLiteral("в конце нужно имя файла"));
    // An encoded "/" would make the name seen by the server differ from the one renamed to.
    if (path.contains("%2F") || path.contains("%2f") || address.plainName.contains('\0') ||
        address.plainName.contains('\n') || address.plainName.contains('\r') ||
        address.plainDirectory.contains('\n') || address.plainDirectory.contains('\r'))
        Refuse(address.shown, QStringLiteral("в имени файла недопустимые символы"));
    const QByteArray tag = QByteArray::number(QRandomGenerator::system()->generate(), 16);
    address.temporaryName = ".upload-" + tag + ".tmp";
    address.asideName = ".replaced-" + tag + ".tmp";
    return address;
}

struct Source {
    const QByteArray& bytes;
    std::int64_t offset = 0;
};

size_t ReadBody(char* buffer, size_t size, size_t count, void* context) {
    Source& source = *static_cast<Source*>(context);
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

size_t DiscardBody(char*, size_t size, size_t count, void*) {
    return size * count;
}

using Progress = std::function<void(std::int64_t, std::int64_t)>;

struct Settings {
    UploadLimits limits;
    std::optional<UploadCredentials> credentials;
    Progress progress;
    std::function<bool()> stopRequested;
};

struct Watch {
    const Settings& settings;
    bool stoppable;
};

int ReportProgress(void* context, curl_off_t, curl_off_t, curl_off_t total, curl_off_t sent) {
    const Watch& watch = *static_cast<const Watch*>(context);
    if (watch.stoppable && watch.settings.stopRequested && watch.settings.stopRequested())
        return 1;
    if (watch.settings.progress && total > 0)
        watch.settings.progress(sent, total);
    return 0;
}

template <typename Value> bool Set(CURL* easy, CURLoption option, Value value) {
    return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

// A home-relative SFTP path ("/~/x") is relative in commands, which the server starts at home.
QByteArray SftpCommandPath(const QByteArray& plainPath) {
    QByteArray path = plainPath.startsWith("/~/") ? plainPath.mid(3) : plainPath;
    return '"' + path.replace('\\', "\\\\").replace('"', "\\\"") + '"';
}

// One transfer. Steps run on one multi handle, which keeps the connection from one to the next.
struct Step {
    QByteArray url = {};
    const QByteArray* body = nullptr; // uploaded when set
    QByteArray method = {};           // an HTTP method other than PUT and GET
    std::vector<QByteArray> headers = {};
    std::vector<QByteArray> postQuote = {};
    bool noBody = false;
    // Undoes what a failed step left, so a stop request does not stop it.
    bool cleanup = false;
};

struct Outcome {
    CURLcode code = CURLE_FAILED_INIT;
    long status = 0; // HTTP only
    QString detail;
    bool Ok() const { return code == CURLE_OK && (status == 0 || (status >= 200 && status < 300)); }
};

bool Configure(CURL* easy, const Settings& settings, const Step& step, Source& source,
               const Watch& watch, curl_slist* headers, curl_slist* postQuote, char* errors) {
    const UploadLimits& limits = settings.limits;
    bool ok =
        Set(easy, CURLOPT_URL, step.url.constData()) &&
        Set(easy, CURLOPT_PROTOCOLS_STR, "ftp,ftps,sftp,http,https,file") &&
        Set(easy, CURLOPT_ERRORBUFFER, errors) &&
        Set(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeout.count())) &&
        Set(easy, CURLOPT_LOW_SPEED_LIMIT, 1L) &&
        Set(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stallTime.count())) &&
        Set(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(limits.stallTime.count())) &&
        Set(easy, CURLOPT_USERAGENT, "lovard-catalogue") &&
        Set(easy, CURLOPT_HTTPAUTH, CURLAUTH_ANY) &&
        Set(easy, CURLOPT_WRITEFUNCTION, &DiscardBody) && Set(easy, CURLOPT_NOPROGRESS, 0L) &&
        Set(easy, CURLOPT_XFERINFOFUNCTION, &ReportProgress) &&
        Set(easy, CURLOPT_XFERINFODATA, const_cast<void*>(static_cast<const void*>(&watch)));
    if (settings.credentials)
        ok = ok && Set(easy, CURLOPT_USERNAME, settings.credentials->user.toUtf8().constData()) &&
             Set(easy, CURLOPT_PASSWORD, settings.credentials->password.toUtf8().constData());
    else
        ok = ok && Set(easy, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL));
    // An SSH server is trusted only when its key stands in the user's known_hosts. curl by itself
    // would look for ~/.ssh/id_rsa alone, whose SHA-1 signatures current servers refuse from
    // this libssh2; an agent is asked as well.
    if (const char* const home = std::getenv("HOME")) {
        const QByteArray ssh = QByteArray(home) + "/.ssh/";
        ok = ok && Set(easy, CURLOPT_SSH_KNOWNHOSTS, (ssh + "known_hosts").constData());
        for (const char* const key : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
            if (::access((ssh + key).constData(), R_OK) == 0) {
                ok = ok && Set(easy, CURLOPT_SSH_PRIVATE_KEYFILE, (ssh + key).constData()) &&
                     Set(easy, CURLOPT_SSH_PUBLIC_KEYFILE, "");
                break;
            }
        }
    }
    if (step.body)
        ok = ok && Set(easy, CURLOPT_UPLOAD, 1L) && Set(easy, CURLOPT_READFUNCTION, &ReadBody) &&
             Set(easy, CURLOPT_READDATA, static_cast<void*>(&source)) &&
             Set(easy, CURLOPT_SEEKFUNCTION, &SeekBody) &&
             Set(easy, CURLOPT_SEEKDATA, static_cast<void*>(&source)) &&
             Set(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(step.body->size()));
    if (!step.method.isEmpty())
        ok = ok && Set(easy, CURLOPT_CUSTOMREQUEST, step.method.constData());
    if (step.noBody)
        ok = ok && Set(easy, CURLOPT_NOBODY, 1L);
    if (headers)
        ok = ok && Set(easy, CURLOPT_HTTPHEADER, headers);
    if (postQuote)
        ok = ok && Set(easy, CURLOPT_POSTQUOTE, postQuote);
    return ok;
}

// The multi interface rather than curl_easy_perform: one connection serves every step.
Outcome Run(CURLM* multi, const Settings& settings, const Step& step) {
    Outcome outcome;
    static const QByteArray kEmpty;
    Source source{step.body ? *step.body : kEmpty};
    char errors[CURL_ERROR_SIZE] = {};
    const Watch watch{settings, !step.cleanup};
    const TextList headers = MakeList(step.headers);
    const TextList postQuote = MakeList(step.postQuote);
    const EasyHandle easy(curl_easy_init());
    if (!easy || (!step.headers.empty() && !headers) || (!step.postQuote.empty() && !postQuote) ||
        !Configure(easy.get(), settings, step, source, watch, headers.get(), postQuote.get(),
                   errors) ||
        curl_multi_add_handle(multi, easy.get()) != CURLM_OK)
        return outcome;
    const Attachment attachment(multi, easy.get());
    for (;;) {
        int active = 0;
        if (curl_multi_perform(multi, &active) != CURLM_OK)
            return outcome;
        if (active == 0)
            break;
        if (curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK)
            return outcome;
    }
    int queued = 0;
    const CURLMsg* const message = curl_multi_info_read(multi, &queued);
    if (!message || message->msg != CURLMSG_DONE)
        return outcome;
    outcome.code = message->data.result;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &outcome.status);
    char* scheme = nullptr;
    curl_easy_getinfo(easy.get(), CURLINFO_SCHEME, &scheme);
    if (!scheme || (qstricmp(scheme, "http") != 0 && qstricmp(scheme, "https") != 0))
        outcome.status = 0;
    outcome.detail = QString::fromUtf8(errors).trimmed();
    if (outcome.detail.isEmpty())
        outcome.detail = QString::fromUtf8(curl_easy_strerror(outcome.code));
    return outcome;
}

UploadError StepFailed(const Address& address, CURLcode code, long status, const QString& detail,
                       const QString& cleanupNote = {}) {
    UploadFailure failure = UploadFailure::Transfer;
    QString reason;
    // A status counts only when the exchange ended normally; a stall after a 401 is a stall.
    if (code != CURLE_OK)
        status = 0;
    if (code == CURLE_LOGIN_DENIED || status == 401 || status == 407) {
        failure = UploadFailure::LoginRefused;
        reason = QStringLiteral("сервер не принял имя пользователя или пароль");
    } else if (code == CURLE_UPLOAD_FAILED || code == CURLE_REMOTE_ACCESS_DENIED ||
               code == CURLE_QUOTE_ERROR || code == CURLE_REMOTE_DISK_FULL ||
               code == CURLE_REMOTE_FILE_NOT_FOUND ||
               (address.scheme == "file" && code == CURLE_WRITE_ERROR) || status == 403 ||
               status == 405 || status == 409) {
        failure = UploadFailure::WriteRefused;
        reason = QStringLiteral("сервер не дал записать файл (нет права на запись, нет такой "
                                "папки или места)");
    } else if (code == CURLE_ABORTED_BY_CALLBACK) {
        reason = QStringLiteral("загрузка прервана");
    } else if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST) {
        reason = QStringLiteral("нет соединения с сервером");
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        reason = QStringLiteral("сервер не отвечает или передача остановилась");
    } else if (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE) {
        reason = address.scheme == "sftp"
                     ? QStringLiteral("ключа сервера нет в ~/.ssh/known_hosts (добавьте его: "
                                      "ssh-keyscan сервер >> ~/.ssh/known_hosts)")
                     : QStringLiteral("подлинность сервера не подтверждена");
    } else if (code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR || code == CURLE_PARTIAL_FILE ||
               code == CURLE_GOT_NOTHING || code == CURLE_FTP_COULDNT_RETR_FILE ||
               code == CURLE_WEIRD_SERVER_REPLY || code == CURLE_SSH) {
        reason = QStringLiteral("соединение оборвалось");
    } else if (code == CURLE_OK && status != 0) {
        reason = QStringLiteral("сервер ответил кодом %1").arg(status);
    } else {
        reason = QStringLiteral("ошибка передачи");
    }
    if (!detail.isEmpty() && code != CURLE_OK && code != CURLE_ABORTED_BY_CALLBACK)
        reason += QStringLiteral(" (%1)").arg(detail);
    else if (status != 0 && failure != UploadFailure::Transfer)
        reason += QStringLiteral(" (HTTP %1)").arg(status);
    if (!cleanupNote.isEmpty())
        reason += QStringLiteral("; ") + cleanupNote;
    return UploadError(Failure(address, reason), failure);
}

UploadError StepFailed(const Address& address, const Outcome& outcome,
                       const QString& cleanupNote = {}) {
    return StepFailed(address, outcome.code, outcome.status, outcome.detail, cleanupNote);
}

QString LeftBehind(const Address& address) {
    return QStringLiteral("на сервере мог остаться временный файл %1")
        .arg(QString::fromUtf8(address.plainDirectory + address.temporaryName));
}

} // namespace

struct CatalogueUpload::Impl {
    Settings settings;

    Outcome Run(CURLM* multi, const Step& step) const { return ::Run(multi, settings, step); }
    Replacement UploadFile(const Address& address, const QByteArray& content, CURLM* multi);
    Replacement UploadFtp(const Address& address, const QByteArray& content, CURLM* multi);
    Replacement UploadSftp(const Address& address, const QByteArray& content, CURLM* multi);
    Replacement UploadHttp(const Address& address, const QByteArray& content, CURLM* multi);
};

Replacement CatalogueUpload::Impl::UploadFile(const Address& address, const QByteArray& content,
                                              CURLM* multi) {
    const QByteArray temporary = address.plainDirectory + address.temporaryName;
    const QByteArray target = address.plainDirectory + address.plainName;
    const Outcome written = Run(multi, {.url = address.Temporary(), .body = &content});
    int descriptor = written.Ok() ? ::open(temporary.constData(), O_RDONLY | O_CLOEXEC) : -1;
    // The data must be on disk before the name points at it, or a crash could publish an
    // empty file.
    const bool synced = descriptor >= 0 && ::fsync(descriptor) == 0;
    if (descriptor >= 0)
        ::close(descriptor);
    if (synced && ::rename(temporary.constData(), target.constData()) == 0)
        return Replacement::Renamed;
    const QString why = QString::fromLocal8Bit(std::strerror(errno));
    ::unlink(temporary.constData());
    if (!written.Ok())
        throw StepFailed(address, written);
    throw StepFailed(address, CURLE_WRITE_ERROR, 0, why);
}

Replacement CatalogueUpload::Impl::UploadFtp(const Address& address, const QByteArray& content,
                                             CURLM* multi) {
    // curl has changed into the target's directory by the time these run.
    const Outcome written =
        Run(multi, {.url = address.Temporary(),
                    .body = &content,
                    .postQuote = {"RNFR " + address.temporaryName, "RNTO " + address.plainName}});
    if (written.Ok())
        return Replacement::Renamed;
    // These stop before STOR has created anything.
    if (written.code == CURLE_LOGIN_DENIED || written.code == CURLE_COULDNT_CONNECT ||
        written.code == CURLE_REMOTE_ACCESS_DENIED || written.code == CURLE_UPLOAD_FAILED)
        throw StepFailed(address, written);
    // Some servers will not rename onto an existing file: the old copy goes aside first, as on
    // SFTP.
    if (written.code == CURLE_QUOTE_ERROR &&
        Run(multi, {.url = address.Directory(),
                    .postQuote = {"RNFR " + address.plainName, "RNTO " + address.asideName,
                                  "RNFR " + address.temporaryName, "RNTO " + address.plainName,
                                  "*DELE " + address.asideName},
                    .noBody = true})
            .Ok())
        return Replacement::Renamed;
    // A leading "*" lets the list go on when a file is not there, as after a refused STOR.
    const Outcome removed =
        Run(multi, {.url = address.Directory(),
                    .postQuote = {"*RNFR " + address.asideName, "*RNTO " + address.plainName,
                                  "*DELE " + address.temporaryName},
                    .noBody = true,
                    .cleanup = true});
    throw StepFailed(address, written, removed.Ok() ? QString() : LeftBehind(address));
}

Replacement CatalogueUpload::Impl::UploadSftp(const Address& address, const QByteArray& content,
                                              CURLM* multi) {
    const QByteArray target = SftpCommandPath(address.plainDirectory + address.plainName);
    const QByteArray temporary = SftpCommandPath(address.plainDirectory + address.temporaryName);
    const QByteArray aside = SftpCommandPath(address.plainDirectory + address.asideName);
    const Outcome written =
        Run(multi, {.url = address.Temporary(),
                    .body = &content,
                    .postQuote = {"*rename " + target + ' ' + aside,
                                  "rename " + temporary + ' ' + target, "*rm " + aside}});
    if (written.Ok())
        return Replacement::Renamed;
    if (written.code == CURLE_LOGIN_DENIED || written.code == CURLE_COULDNT_CONNECT ||
        written.code == CURLE_PEER_FAILED_VERIFICATION)
        throw StepFailed(address, written);
    // Puts the old copy back if it had been moved aside, and drops the new one.
    const Outcome restored =
        Run(multi, {.url = address.Directory(),
                    .postQuote = {"*rename " + aside + ' ' + target, "*rm " + temporary},
                    .noBody = true,
                    .cleanup = true});
    throw StepFailed(address, written, restored.Ok() ? QString() : LeftBehind(address));
}

Replacement CatalogueUpload::Impl::UploadHttp(const Address& address, const QByteArray& content,
                                              CURLM* multi) {
    const Outcome put = Run(multi, {.url = address.Temporary(), .body = &content});
    if (!put.Ok()) {
        // nginx and Apache keep a cut PUT's body out of the tree; nothing to remove then.
        throw StepFailed(address, put);
    }
    Step move{.url = address.Temporary(), .method = "MOVE"};
    move.headers = {"Destination: " + address.UrlWithPath(address.directory + address.name, false),
                    "Overwrite: T"};
    const Outcome moved = Run(multi, move);
    if (moved.Ok())
        return Replacement::Renamed;
    const Outcome removed =
        Run(multi, {.url = address.Temporary(), .method = "DELETE", .cleanup = true});
    const QString note = removed.Ok() ? QString() : LeftBehind(address);
    if (moved.code == CURLE_OK && (moved.status == 405 || moved.status == 501)) {
        const Outcome overwritten = Run(multi, {.url = address.Target(), .body = &content});
        if (!overwritten.Ok())
            throw StepFailed(address, overwritten, note);
        return Replacement::OverwrittenInPlace;
    }
    throw StepFailed(address, moved, note);
}

CatalogueUpload::CatalogueUpload(const UploadLimits& limits) : impl_(std::make_unique<Impl>()) {
    impl_->settings.limits = limits;
}

CatalogueUpload::~CatalogueUpload() = default;

void CatalogueUpload::SetCredentials(const UploadCredentials& credentials) {
    impl_->settings.credentials = credentials;
}

void CatalogueUpload::SetStopRequest(std::function<bool()> stopRequested) {
    impl_->settings.stopRequested = std::move(stopRequested);
}

void CatalogueUpload::SetProgress(std::function<void(std::int64_t, std::int64_t)> progress) {
    impl_->settings.progress = std::move(progress);
}

Replacement CatalogueUpload::Upload(const QByteArray& content, const QString& url) {
    const Address address = Parse(url);
    const MultiHandle multi(curl_multi_init());
    if (!multi)
        throw UploadError(Failure(address, QStringLiteral("библиотека curl не запустилась")),
                          UploadFailure::Transfer);
    if (address.scheme == "file")
        return impl_->UploadFile(address, content, multi.get());
    if (address.scheme == "ftp" || address.scheme == "ftps")
        return impl_->UploadFtp(address, content, multi.get());
    if (address.scheme == "sftp")
        return impl_->UploadSftp(address, content, multi.get());
    return impl_->UploadHttp(address, content, multi.get());
}

QString AddressBeside(const QString& url, const QString& suffix) {
    const qsizetype end = [&] {
        const qsizetype query = url.indexOf(QRegularExpression(QStringLiteral("[?#]")));
        return query < 0 ? url.size() : query;
    }();
    const qsizetype slash = url.lastIndexOf(QLatin1Char('/'), end - 1);
    const qsizetype dot = url.lastIndexOf(QLatin1Char('.'), end - 1);
    const qsizetype stem = dot > slash + 1 ? dot : end;
    return url.left(stem) + QLatin1Char('.') + suffix + url.mid(end);
}
