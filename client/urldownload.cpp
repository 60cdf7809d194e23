#include "urldownload.h"

#include "operationerror.h"
#include "urlrules.h"

#include <QSaveFile>

namespace {

const SessionOptions kClientSession{.schemes = "http,https,ftp,file",
                                    .userAgent = "lovard-client",
                                    .followRedirects = true,
                                    .decodeBodies = true};

} // namespace

UrlDownload::UrlDownload(const TransferLimits& limits) : session_(kClientSession, limits) {}

void UrlDownload::Download(const QString& url, const QString& targetPath) {
    const OperationError failure("Error downloading URL: " + MaskUrlPassword(url));
    QSaveFile file(targetPath);
    if (!file.open(QIODevice::WriteOnly))
        throw failure;
    try {
        const TransferResult result = session_.Run(
            {.url = SentForm(url), .receive = [&file](const char* data, std::int64_t length) {
                 return file.write(data, length) == length;
             }});
        if (!result.Ok() || !file.flush() || !file.commit())
            throw failure;
    } catch (...) {
        file.cancelWriting();
        throw;
    }
}

void UrlDownload::Cancel() {
    session_.Cancel();
}
