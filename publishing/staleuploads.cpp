#include "staleuploads.h"

#include "transfersession.h"

#include <QDateTime>
#include <QList>
#include <QRegularExpression>

#include <vector>

namespace {

// Names as CatalogueUpload makes them: a 32-bit random number in lower-case hex.
std::vector<QByteArray> TemporaryNames(const QByteArray& listing) {
    static const QRegularExpression name(
        QStringLiteral("(?:^|\\s)(\\.upload-[0-9a-f]{1,8}\\.tmp)$"));
    std::vector<QByteArray> names;
    for (QByteArray line : listing.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const QRegularExpressionMatch match = name.match(QString::fromLatin1(line));
        if (match.hasMatch())
            names.push_back(match.captured(1).toLatin1());
    }
    return names;
}

} // namespace

QByteArray SftpCommandPath(const QByteArray& plainPath) {
    QByteArray path = plainPath.startsWith("/~/") ? plainPath.mid(3) : plainPath;
    return '"' + path.replace('\\', "\\\\").replace('"', "\\\"") + '"';
}

int RemoveStaleUploads(TransferSession& session, const UploadFolder& folder,
                       std::chrono::seconds olderThan) {
    const bool sftp = folder.scheme == "sftp";
    QByteArray listing;
    const auto take = [&listing](const char* data, std::int64_t length) {
        // A folder of a few entries; one holding more is no upload folder of a catalogue.
        if (listing.size() + length > (4 << 20))
            return false;
        listing.append(data, static_cast<qsizetype>(length));
        return true;
    };
    // vsftpd and others list names beginning with a dot only when asked with -a.
    if (!session.Run({.url = folder.url, .receive = take, .method = sftp ? "" : "LIST -a"}).Ok())
        return 0;
    const std::int64_t nowNs = QDateTime::currentMSecsSinceEpoch() * 1'000'000;
    const std::int64_t ageNs = std::chrono::nanoseconds(olderThan).count();
    std::vector<QByteArray> commands;
    for (const QByteArray& name : TemporaryNames(listing)) {
        // Only the time is asked for (MDTM, an SFTP stat): nothing is downloaded.
        const TransferResult looked =
            session.Run({.url = folder.url + name,
                         .receive = [](const char*, std::int64_t) { return true; },
                         .noBody = true});
        if (!looked.Ok() || looked.validators.modifiedNs < 0 ||
            nowNs - looked.validators.modifiedNs < ageNs)
            continue;
        commands.push_back(sftp ? "*rm " + SftpCommandPath(folder.plainPath + name)
                                : "*DELE " + name);
    }
    if (commands.empty())
        return 0;
    (void)session.Run({.url = folder.url, .postQuote = commands, .noBody = true});
    return static_cast<int>(commands.size());
}
