#include "urldownload.h"

#include "downloadrecord.h"
#include "operationerror.h"
#include "oversizeddownload.h"
#include "urlrules.h"

#include "fileaccess.h"

#include <QCryptographicHash>
#include <QFile>

#include <optional>

namespace {

const SessionOptions kClientSession{.schemes = "http,https,ftp,file",
                                    .userAgent = "lovard-client",
                                    .followRedirects = true,
                                    .decodeBodies = true};

SessionOptions Options(bool ftpTls, const QByteArray& caFile) {
    SessionOptions options = kClientSession;
    options.ftpTls = ftpTls;
    options.caFile = caFile;
    return options;
}

} // namespace

UrlDownload::UrlDownload(const TransferLimits& limits)
    : limits_(limits), session_(std::make_unique<TransferSession>(kClientSession, limits)) {}

void UrlDownload::TrustAuthorities(const QString& caFile) {
    caFile_ = QFile::encodeName(caFile);
    ReplaceSession();
}

void UrlDownload::SetStopRequest(std::function<bool()> stopRequested) {
    stopRequested_ = std::move(stopRequested);
    session_->SetStopRequest(stopRequested_);
}

void UrlDownload::ReplaceSession() {
    auto replacement = std::make_unique<TransferSession>(Options(ftpTls_, caFile_), limits_);
    replacement->SetStopRequest(stopRequested_);
    const std::lock_guard lock(sessionLock_);
    session_ = std::move(replacement);
}

bool UrlDownload::StoredCopyFrom(const QString& url, const QString& targetPath,
                                 std::int64_t maxBytes) {
    const std::optional<DownloadRecord> record =
        DownloadRecord::Load(DownloadRecord::PathBeside(targetPath));
    return record && record->url == MaskUrlPassword(url) &&
           DownloadRecord::FileDigest(targetPath, maxBytes) == record->sha256;
}

// A server that asks for TLS at the login has been sent nothing but the user name: the same
// request goes again over TLS, on a session that keeps to it.
TransferResult UrlDownload::Fetch(const TransferRequest& request) {
    const TransferResult result = session_->Run(request);
    if (result.Ok() || ftpTls_ || result.fault == TransferFault::Cancelled || !result.TlsDemanded())
        return result;
    ftpTls_ = true;
    ReplaceSession();
    return session_->Run(request);
}

UrlDownload::Outcome UrlDownload::Download(const QString& url, const QString& targetPath) {
    const QString shown = MaskUrlPassword(url);
    const OperationError failure("Error downloading URL: " + shown);
    const QString recordPath = DownloadRecord::PathBeside(targetPath);
    // Asking whether the copy changed makes sense only for the copy the record describes.
    std::optional<DownloadRecord> record = DownloadRecord::Load(recordPath);
    if (record && (record->url != shown ||
                   DownloadRecord::FileDigest(targetPath, limits_.maxBodyBytes) != record->sha256))
        record.reset();
    if (stopRequested_ && stopRequested_())
        throw failure;

    // Opened at the first byte, so that a copy found current leaves no trace in the folder.
    PendingReplacement file(targetPath);
    QCryptographicHash digest(QCryptographicHash::Sha256);
    const auto opened = [&file] { return file.IsOpen() || file.Open(); };
    // A replacement dropped on the way takes its temporary file with it.
    TransferRequest request{.url = SentForm(url),
                            .receive =
                                [&](const char* data, std::int64_t length) {
                                    digest.addData(QByteArrayView(data, length));
                                    return opened() &&
                                           file.Write(std::string_view(data, std::size_t(length)));
                                },
                            .unlessCurrent = record ? &record->validators : nullptr};
    TransferResult result = Fetch(request);
    if (result.current && record &&
        !SameOrigin(MaskUrlPassword(QString::fromUtf8(result.finalUrl)), record->finalUrl)) {
        request.unlessCurrent = nullptr;
        result = Fetch(request);
    }
    if (result.fault == TransferFault::TooLarge)
        throw OversizedDownload(failure.Text(), limits_.maxBodyBytes, result.announcedLength);
    if (!result.Ok())
        throw failure;
    if (result.current)
        return Outcome::StoredCopyCurrent;
    if (!opened() || !file.Commit())
        throw failure;
    // A record left from the copy before would not match the new file's digest; one that cannot
    // be written is removed all the same, so that no stale file lies beside the catalogue.
    const DownloadRecord fetched{shown, digest.result().toHex(), result.validators,
                                 MaskUrlPassword(QString::fromUtf8(result.finalUrl))};
    if (fetched.validators.Empty() || !fetched.Save(recordPath))
        RemoveFile(recordPath);
    return Outcome::Replaced;
}

void UrlDownload::Cancel() {
    const std::lock_guard lock(sessionLock_);
    session_->Cancel();
}
