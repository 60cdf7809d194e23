#include "catalogueupload.h"

#include "parsedurl.h"
#include "staleuploads.h"
#include "systemreason.h"
#include "transfersession.h"
#include "urlrules.h"

#include "fileaccess.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace {

// The target as the steps need it: its directory and name both as they stand in the URL and
// decoded, and the temporary name beside it.
struct Address {
    QString shown;
    QByteArray scheme;
    std::optional<ParsedUrl> url;
    QByteArray directory; // path up to and including the last "/", as in the URL
    QByteArray name;      // the last path segment, as in the URL
    QByteArray plainDirectory;
    QByteArray plainName;
    QByteArray temporaryName; // as in the URL; plain text, so also decoded
    QByteArray asideName;     // where sftp keeps the old copy during the swap

    QByteArray UrlWithPath(const QByteArray& path, bool withUser = true) const {
        return url->WithPath(path, withUser);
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
    const QByteArray url = SentForm(given);
    // curl refuses such an address as malformed; the keeper deserves the actual reason.
    static const QRegularExpression remoteFile(QStringLiteral("^file://(?!/|localhost/)"),
                                               QRegularExpression::CaseInsensitiveOption);
    if (remoteFile.match(given).hasMatch())
        Refuse(address.shown, QStringLiteral("file:// ведёт только в файлы этой машины"));
    address.url = ParsedUrl::Parse(url);
    if (!address.url)
        Refuse(address.shown, QStringLiteral("это не адрес"));
    address.scheme = address.url->Scheme();
    static const QList<QByteArray> schemes{"ftp", "ftps", "sftp", "http", "https", "file"};
    if (!schemes.contains(address.scheme))
        Refuse(address.shown, QStringLiteral("публикуются адреса ftp://, ftps://, sftp://, "
                                             "http://, https:// и file://"));
    if (!address.url->Password().isEmpty())
        Refuse(address.shown, QStringLiteral("пароль в адресе не принимается, он остался бы в "
                                             "истории команд; запишите его в ~/.netrc"));
    const QByteArray path = address.url->Path();
    const qsizetype slash = path.lastIndexOf('/');
    address.directory = path.left(slash + 1);
    address.name = path.mid(slash + 1);
    const std::optional<QByteArray> plainPath = ParsedUrl::DecodePath(path);
    if (!plainPath)
        Refuse(address.shown, QStringLiteral("это не адрес"));
    address.plainDirectory = plainPath->left(plainPath->lastIndexOf('/') + 1);
    address.plainName = plainPath->mid(plainPath->lastIndexOf('/') + 1);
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

using Outcome = TransferResult;

UploadError StepFailed(const Address& address, TransferFault fault, long status,
                       const QString& detail, const QString& cleanupNote = {}) {
    using enum TransferFault;
    UploadFailure failure = UploadFailure::Transfer;
    QString reason;
    // A status counts only when the exchange ended normally; a stall after a 401 is a stall.
    if (fault != None)
        status = 0;
    if (fault == None && status == 404) {
        failure = UploadFailure::WriteRefused;
        reason = QStringLiteral("на сервере нет такой папки, или он не принимает файлы (WebDAV "
                                "не включён)");
    } else if (fault == None && status == 500) {
        failure = UploadFailure::WriteRefused;
        reason = QStringLiteral("сервер отказался записать файл в эту папку (у него нет права на "
                                "запись туда или нет такой папки)");
    } else if (fault == LoginDenied || status == 401 || status == 407) {
        failure = UploadFailure::LoginRefused;
        reason = QStringLiteral("сервер не принял имя пользователя или пароль");
    } else if (fault == UploadRefused || fault == AccessDenied || fault == CommandRefused ||
               fault == RemoteDiskFull || fault == RemoteFileMissing || status == 403 ||
               status == 405 || status == 409) {
        failure = UploadFailure::WriteRefused;
        reason = QStringLiteral("сервер не дал записать файл (нет права на запись, нет такой "
                                "папки или места)");
    } else if (fault == Cancelled) {
        reason = QStringLiteral("загрузка прервана");
    } else if (fault == ConnectRefused || fault == HostUnknown) {
        reason = QStringLiteral("нет соединения с сервером");
    } else if (fault == TimedOut) {
        reason = QStringLiteral("сервер не отвечает или передача остановилась");
    } else if (fault == PeerUnverified) {
        reason = address.scheme == "sftp"
                     ? QStringLiteral("ключа сервера нет в ~/.ssh/known_hosts (добавьте его: "
                                      "ssh-keyscan сервер >> ~/.ssh/known_hosts)")
                     : QStringLiteral("подлинность сервера не подтверждена");
    } else if (fault == ConnectionCut) {
        reason = QStringLiteral("соединение оборвалось");
    } else if (fault == None && status != 0) {
        reason = QStringLiteral("сервер ответил кодом %1").arg(status);
    } else {
        reason = QStringLiteral("ошибка передачи");
    }
    if (!detail.isEmpty() && fault != None && fault != Cancelled)
        reason += QStringLiteral(" (%1)").arg(detail);
    else if (status != 0 && failure != UploadFailure::Transfer)
        reason += QStringLiteral(" (HTTP %1)").arg(status);
    if (!cleanupNote.isEmpty())
        reason += QStringLiteral("; ") + cleanupNote;
    return UploadError(Failure(address, reason), failure);
}

// An FTP server's refusal ("530 ...") says more than curl's summary of it ("Access denied: 530").
bool IsRefusal(const QString& reply) {
    return reply.startsWith(u'4') || reply.startsWith(u'5');
}

UploadError StepFailed(const Address& address, const Outcome& outcome,
                       const QString& cleanupNote = {}) {
    // ftps:// is TLS from the first byte; most servers greet in plain text and start TLS when
    // asked, which TLS libraries report in words that would tell the keeper nothing.
    if (address.scheme == "ftps" && outcome.PlainTextWhereTlsExpected()) {
        const QString plain = QStringLiteral("ftp") + address.shown.mid(4);
        return UploadError(Failure(address, QStringLiteral("сервер не начинает соединение с TLS, "
                                                           "как ждёт ftps://; он, видимо, "
                                                           "включает TLS по запросу: укажите "
                                                           "%1 с --tls")
                                                .arg(plain)),
                           UploadFailure::BadAddress);
    }
    const QString detail = IsRefusal(outcome.serverReply)
                               ? QStringLiteral("сервер ответил: «%1»").arg(outcome.serverReply)
                               : outcome.detail;
    return StepFailed(address, outcome.fault, outcome.status, detail, cleanupNote);
}

// A file:// upload that the file system refused, in its words.
UploadError FileFailed(const Address& address, int errorNumber) {
    return UploadError(Failure(address, SystemReason(errorNumber)), UploadFailure::WriteRefused);
}

QString LeftBehind(const Address& address) {
    return QStringLiteral("на сервере мог остаться временный файл %1")
        .arg(QString::fromUtf8(address.plainDirectory + address.temporaryName));
}

const SessionOptions kKeeperSession{.schemes = "ftp,ftps,sftp,http,https,file",
                                    .userAgent = "lovard-catalogue",
                                    .userCredentials = true};

} // namespace

struct CatalogueUpload::Impl {
    TransferLimits limits;
    bool ftpTls = false;
    QByteArray caFile;
    // What the server said when it asked for TLS; empty when TLS was chosen or not used.
    QString tlsDemand;
    std::optional<UploadCredentials> credentials;
    std::function<void(std::int64_t, std::int64_t)> progress;
    std::function<bool()> stopRequested;

    Replacement UploadFile(const Address& address, const QByteArray& content);
    SessionOptions Options() const;
    // Nothing when the server asked for TLS before anything was sent (never with ftpTls set).
    std::optional<Replacement> UploadFtp(const Address& address, const QByteArray& content,
                                         TransferSession& session);
    Replacement UploadSftp(const Address& address, const QByteArray& content,
                           TransferSession& session);
    Replacement UploadHttp(const Address& address, const QByteArray& content,
                           TransferSession& session);
    // What an upload cut off for good left in the folder goes with the next one that succeeds.
    static Replacement Tidied(Replacement done, const Address& address, TransferSession& session) {
        RemoveStaleUploads(session, {address.scheme, address.Directory(), address.plainDirectory});
        return done;
    }
};

Replacement CatalogueUpload::Impl::UploadFile(const Address& address, const QByteArray& content) {
    const QByteArray temporary = address.plainDirectory + address.temporaryName;
    const QByteArray target = address.plainDirectory + address.plainName;
    const auto stopped = [this] { return stopRequested && stopRequested(); };
    if (stopped())
        throw StepFailed(address, TransferFault::Cancelled, 0, {});
    NewFile file(QFile::decodeName(temporary));
    if (file.Error() != 0)
        throw FileFailed(address, file.Error());
    // Whatever ends the write early takes the temporary file with it; the error names what
    // the file system said.
    constexpr qsizetype kPiece = 1 << 20;
    for (qsizetype written = 0; written < content.size();) {
        if (stopped())
            throw StepFailed(address, TransferFault::Cancelled, 0, {});
        const qsizetype put = std::min(kPiece, content.size() - written);
        if (const int error = file.Write(
                std::string_view(content.constData() + written, static_cast<size_t>(put)));
            error != 0)
            throw FileFailed(address, error);
        written += put;
        if (progress)
            progress(written, content.size());
    }
    if (const int error = file.Commit(QFile::decodeName(target)); error != 0)
        throw FileFailed(address, error);
    return Replacement::Renamed;
}

SessionOptions CatalogueUpload::Impl::Options() const {
    SessionOptions options = kKeeperSession;
    options.ftpTls = ftpTls;
    options.caFile = caFile;
    return options;
}

std::optional<Replacement> CatalogueUpload::Impl::UploadFtp(const Address& address,
                                                            const QByteArray& content,
                                                            TransferSession& session) {
    // curl has changed into the target's directory by the time these run.
    const Outcome written =
        session.Run({.url = address.Temporary(),
                     .upload = &content,
                     .postQuote = {"RNFR " + address.temporaryName, "RNTO " + address.plainName}});
    if (written.Ok())
        return Replacement::Renamed;
    // Refused before STOR was taken (a login, the folder's rights, a missing folder): nothing
    // was created.
    if (!written.uploadBegun && !ftpTls && address.scheme == "ftp" &&
        written.fault != TransferFault::Cancelled && written.TlsDemanded()) {
        tlsDemand = written.serverReply;
        return std::nullopt;
    }
    if (!written.uploadBegun)
        throw StepFailed(address, written);
    // Some servers will not rename onto an existing file: the old copy goes aside first, as on
    // SFTP.
    if (written.fault == TransferFault::CommandRefused &&
        session
            .Run({.url = address.Directory(),
                  .postQuote = {"RNFR " + address.plainName, "RNTO " + address.asideName,
                                "RNFR " + address.temporaryName, "RNTO " + address.plainName,
                                "*DELE " + address.asideName},
                  .noBody = true})
            .Ok())
        return Replacement::MovedAsideFirst;
    // A leading "*" lets the list go on when a file is not there, as after a refused STOR.
    const Outcome removed =
        session.Run({.url = address.Directory(),
                     .postQuote = {"*RNFR " + address.asideName, "*RNTO " + address.plainName,
                                   "*DELE " + address.temporaryName},
                     .noBody = true,
                     .cleanup = true});
    throw StepFailed(address, written, removed.Ok() ? QString() : LeftBehind(address));
}

Replacement CatalogueUpload::Impl::UploadSftp(const Address& address, const QByteArray& content,
                                              TransferSession& session) {
    const QByteArray target = SftpCommandPath(address.plainDirectory + address.plainName);
    const QByteArray temporary = SftpCommandPath(address.plainDirectory + address.temporaryName);
    const QByteArray aside = SftpCommandPath(address.plainDirectory + address.asideName);
    const Outcome written = session.Run({.url = address.Temporary(),
                                         .upload = &content,
                                         .postQuote = {"rename " + temporary + ' ' + target}});
    if (written.Ok())
        return Replacement::Renamed;
    if (!written.uploadBegun)
        throw StepFailed(address, written);
    // The common SFTP server will not rename over an existing file.
    if (written.fault == TransferFault::CommandRefused &&
        session
            .Run({.url = address.Directory(),
                  .postQuote = {"rename " + target + ' ' + aside,
                                "rename " + temporary + ' ' + target, "*rm " + aside},
                  .noBody = true})
            .Ok())
        return Replacement::MovedAsideFirst;
    // Puts the old copy back if it had been moved aside, and drops the new one.
    const Outcome restored =
        session.Run({.url = address.Directory(),
                     .postQuote = {"*rename " + aside + ' ' + target, "*rm " + temporary},
                     .noBody = true,
                     .cleanup = true});
    throw StepFailed(address, written, restored.Ok() ? QString() : LeftBehind(address));
}

Replacement CatalogueUpload::Impl::UploadHttp(const Address& address, const QByteArray& content,
                                              TransferSession& session) {
    const Outcome put = session.Run({.url = address.Temporary(), .upload = &content});
    if (!put.Ok()) {
        // nginx and Apache keep a cut PUT's body out of the tree; nothing to remove then.
        throw StepFailed(address, put);
    }
    TransferRequest move{.url = address.Temporary(), .method = "MOVE"};
    move.headers = {"Destination: " + address.UrlWithPath(address.directory + address.name, false),
                    "Overwrite: T"};
    const Outcome moved = session.Run(move);
    if (moved.Ok())
        return Replacement::Renamed;
    const Outcome removed =
        session.Run({.url = address.Temporary(), .method = "DELETE", .cleanup = true});
    const QString note = removed.Ok() ? QString() : LeftBehind(address);
    if (moved.fault == TransferFault::None && (moved.status == 405 || moved.status == 501)) {
        const Outcome overwritten = session.Run({.url = address.Target(), .upload = &content});
        if (!overwritten.Ok())
            throw StepFailed(address, overwritten, note);
        // 201 Created: there was no file to write over.
        return overwritten.status == 201 ? Replacement::WrittenInPlace
                                         : Replacement::OverwrittenInPlace;
    }
    throw StepFailed(address, moved, note);
}

CatalogueUpload::CatalogueUpload(const TransferLimits& limits) : impl_(std::make_unique<Impl>()) {
    impl_->limits = limits;
}

CatalogueUpload::~CatalogueUpload() = default;

void CatalogueUpload::SetCredentials(const UploadCredentials& credentials) {
    impl_->credentials = credentials;
}

void CatalogueUpload::RequireFtpTls() {
    impl_->ftpTls = true;
}

void CatalogueUpload::TrustAuthorities(const QString& caFile) {
    impl_->caFile = QFile::encodeName(caFile);
}

void CatalogueUpload::SetStopRequest(std::function<bool()> stopRequested) {
    impl_->stopRequested = std::move(stopRequested);
}

void CatalogueUpload::SetProgress(std::function<void(std::int64_t, std::int64_t)> progress) {
    impl_->progress = std::move(progress);
}

Replacement CatalogueUpload::Upload(const QByteArray& content, const QString& url) {
    const Address address = Parse(url);
    if (address.scheme == "file")
        return impl_->UploadFile(address, content);
    const auto newSession = [this] {
        auto made = std::make_unique<TransferSession>(impl_->Options(), impl_->limits);
        if (impl_->credentials)
            made->SetCredentials(impl_->credentials->user, impl_->credentials->password);
        made->SetProgress(impl_->progress);
        made->SetStopRequest(impl_->stopRequested);
        return made;
    };
    // One session for every step: they share the connection.
    const std::unique_ptr<TransferSession> session = newSession();
    if (address.scheme == "ftp" || address.scheme == "ftps") {
        if (const std::optional<Replacement> done = impl_->UploadFtp(address, content, *session))
            return Impl::Tidied(*done, address, *session);
        // The server asked for TLS before the login: the same upload over it, on a connection
        // of its own, and TLS for good.
        impl_->ftpTls = true;
        try {
            const std::unique_ptr<TransferSession> tlsSession = newSession();
            return Impl::Tidied(*impl_->UploadFtp(address, content, *tlsSession), address,
                                *tlsSession);
        } catch (const UploadError& error) {
            throw UploadError(
                error.Text() +
                    QStringLiteral("; соединение шифровалось (TLS), так как сервер потребовал "
                                   "этого: «%1»")
                        .arg(impl_->tlsDemand),
                error.Failure());
        }
    }
    if (address.scheme == "sftp")
        return Impl::Tidied(impl_->UploadSftp(address, content, *session), address, *session);
    return impl_->UploadHttp(address, content, *session);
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
