#include "commands.h"

#include "cataloguecheck.h"
#include "cataloguelayout.h"
#include "catalogueupload.h"
#include "exporthtml.h"
#include "inistore.h"
#include "operationerror.h"
#include "terminal.h"
#include "toolfiles.h"
#include "transferbar.h"
#include "transfersession.h"
#include "urlrules.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <optional>

namespace {

std::optional<UploadCredentials> AskCredentials(const QString& url) {
    const Terminal terminal;
    if (!terminal.Open())
        return std::nullopt;
    const QUrl parsed(url);
    UploadCredentials credentials{parsed.userName(), {}};
    if (credentials.user.isEmpty()) {
        const auto user =
            terminal.Ask(QStringLiteral("Пользователь на %1: ").arg(parsed.host()), true);
        if (!user)
            return std::nullopt;
        credentials.user = *user;
    }
    const auto password = terminal.Ask(
        QStringLiteral("Пароль %1 на %2: ").arg(credentials.user, parsed.host()), false);
    if (!password)
        return std::nullopt;
    credentials.password = *password;
    return credentials;
}

// Asks for a user name and password once, when the server refuses those of ~/.netrc (or there
// are none), and keeps them for the page.
void Publish(CatalogueUpload& upload, bool& asked, const QByteArray& content, const QString& url,
             const QString& label, Console& console) {
    for (;;) {
        std::optional<Replacement> replacement;
        try {
            TransferBar bar(stderr, label);
            upload.SetProgress(
                [&bar](std::int64_t sent, std::int64_t total) { bar.Update(sent, total); });
            replacement = upload.Upload(content, url);
            upload.SetProgress({});
        } catch (const UploadError& error) {
            upload.SetProgress({});
            if (error.Failure() != UploadFailure::LoginRefused || asked)
                throw;
            asked = true;
            const auto credentials = AskCredentials(url);
            if (!credentials)
                throw;
            upload.SetCredentials(*credentials);
            continue;
        }
        switch (*replacement) {
        case Replacement::Renamed:
            break;
        case Replacement::MovedAsideFirst:
            console.Message(QStringLiteral("сервер не переименовывает файл поверх прежнего, "
                                           "поэтому прежний %1 был на миг отодвинут в сторону: в "
                                           "этот миг его могли не найти, но неполным — никогда")
                                .arg(MaskUrlPassword(url)));
            break;
        case Replacement::OverwrittenInPlace:
            console.Message(QStringLiteral("сервер не переименовывает файлы (WebDAV MOVE), поэтому "
                                           "%1 записан поверх прежнего на месте: пока шла "
                                           "загрузка, его могли получить неполным")
                                .arg(MaskUrlPassword(url)));
            break;
        case Replacement::WrittenInPlace:
            console.Message(QStringLiteral("сервер не переименовывает файлы (WebDAV MOVE), поэтому "
                                           "%1 записан сразу под своим именем: пока шла "
                                           "загрузка, его могли получить неполным")
                                .arg(MaskUrlPassword(url)));
            break;
        }
        console.WriteLine(QStringLiteral("опубликовано: %1").arg(MaskUrlPassword(url)));
        return;
    }
}

// Refuses a file whose members would see less than it holds (or nothing at all), saying why,
// unless the keeper insists.
void RequirePublishable(const QByteArray& catalogue, const CommandLine& commandLine,
                        Console& console) {
    const std::vector<CatalogueProblem> findings = FindUnpublishable(IniOutline(catalogue));
    if (findings.empty() || commandLine.Has(QStringLiteral("--force")))
        return;
    for (const CatalogueProblem& finding : findings)
        console.Message(FormatProblem(finding));
    throw OperationError(QStringLiteral("%1: участники увидят не то, что в файле; ничего не "
                                        "отправлено. Исправьте его (check, repair, repair "
                                        "--reveal) или опубликуйте как есть: --force")
                             .arg(commandLine.File()));
}

// "предметов: 12, тегов: 3": what members' windows will list of the file.
QString WhatMembersSee(const QString& path) {
    const IniStore store(path);
    const IniStore::Snapshot snapshot(store);
    return QStringLiteral("предметов: %1, тегов: %2")
        .arg(ListedItemNumbers(store).size())
        .arg(TagEntryCount(store));
}

} // namespace

int RunPublish(const CommandLine& commandLine, Console& console) {
    if (commandLine.Leading().isEmpty())
        throw OperationError(QStringLiteral("укажите адрес: lovard-catalogue publish URL [ФАЙЛ]"));
    QString url = commandLine.Leading().first();
    if (url.endsWith(u'/'))
        url += QFileInfo(commandLine.File()).fileName();
    const QByteArray catalogue = ReadCatalogue(commandLine.File());
    RequirePublishable(catalogue, commandLine, console);
    CatalogueUpload upload;
    if (commandLine.Has(QStringLiteral("--tls"))) {
        // Where the address's own scheme cannot encrypt, TLS was asked for in vain.
        static const QRegularExpression plain(QStringLiteral("^(http|file)://"),
                                              QRegularExpression::CaseInsensitiveOption);
        if (plain.match(url).hasMatch())
            throw OperationError(QStringLiteral("--tls действует на ftp://; для шифрования по "
                                                "HTTP укажите https://"));
        upload.RequireFtpTls();
    }
    // Ctrl-C during an upload lets it remove its temporary file from the server before the tool
    // ends, rather than leave it there.
    if (NetrcOpenToOthers())
        console.Message(QStringLiteral("~/.netrc могут читать другие пользователи, поэтому "
                                       "пароли из него не берутся; закройте его: chmod 600 "
                                       "~/.netrc"));
    const Terminal::InterruptWatch watch;
    upload.SetStopRequest([] { return Terminal::InterruptWatch::Interrupted(); });
    bool asked = false;
    Publish(upload, asked, catalogue, url, QStringLiteral("каталог"), console);
    console.WriteLine(QStringLiteral("в каталоге %1").arg(WhatMembersSee(commandLine.File())));
    if (commandLine.Has(QStringLiteral("--html")))
        Publish(upload, asked, ExportHtml(IniStore(commandLine.File()), commandLine),
                AddressBeside(url, QStringLiteral("html")), QStringLiteral("страница"), console);
    return kDone;
}
