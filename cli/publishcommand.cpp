/*
 * Sends a catalogue to an address once, hands it to a watch that republishes it, or forgets the
 * address remembered for it. RunPublish settles the file and target first, then reads the
 * catalogue and checks it, so a refused option or finding ends the command before anything is
 * sent. One upload object and one "asked" flag serve both the catalogue and its optional page, so
 * credentials typed for the first also serve the second. Failures leave as exceptions.
 */
#include "commands.h"

#include "cataloguecheck.h"
#include "cataloguelayout.h"
#include "cataloguepage.h"
#include "cataloguepublisher.h"
#include "catalogueupload.h"
#include "inistore.h"
#include "operationerror.h"
#include "publishsettings.h"
#include "publishwatch.h"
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
    // Goes round at most twice: only a refused login with asked still false reaches the continue,
    // and asked is set before that.
    for (;;) {
        std::optional<Replacement> replacement;
        try {
            // The bar lives only inside the try block, so it is gone before a prompt or a message
            // is written to the terminal.
            TransferBar bar(stderr, label);
            upload.SetProgress(
                [&bar](std::int64_t sent, std::int64_t total) { bar.Update(sent, total); });
            replacement = upload.Upload(content, url);
            upload.SetProgress({});
        } catch (const UploadError& error) {
            // By now the bar has been destroyed, while the upload outlives this call: the callback
            // that refers to the bar must not stay in it.
            upload.SetProgress({});
            if (error.Failure() != UploadFailure::LoginRefused || asked)
                throw;
            asked = true;
            const auto credentials = AskCredentials(url);
            // With no answer, the server's own refusal is rethrown rather than an error about the
            // prompt.
            if (!credentials)
                throw;
            upload.SetCredentials(*credentials);
            continue;
        }
        // The address may carry a password, so both the note and the line below get its masked
        // form.
        if (const QString note = ReplacementNote(*replacement, MaskUrlPassword(url));
            !note.isEmpty())
            console.Message(note);
        console.WriteLine(QStringLiteral("опубликовано: %1").arg(MaskUrlPassword(url)));
        return;
    }
}

// Refuses a file whose members would see less than it holds (or nothing at all), saying why,
// unless the keeper insists.
void RequirePublishable(const QByteArray& catalogue, const QString& file,
                        const CommandLine& commandLine, Console& console) {
    // With --force the findings are dropped without being printed; otherwise all of them are
    // listed before the refusal, not just the first.
    const std::vector<CatalogueProblem> findings = FindUnpublishable(IniOutline(catalogue));
    if (findings.empty() || commandLine.Has(QStringLiteral("--force")))
        return;
    for (const CatalogueProblem& finding : findings)
        console.Message(FormatProblem(finding));
    throw OperationError(QStringLiteral("%1: участники увидят не то, что в файле; ничего не "
                                        "отправлено. Исправьте его (check, repair, repair "
                                        "--reveal) или опубликуйте как есть: --force")
                             .arg(file));
}

// "предметов: 12, тегов: 3": what members' windows will list of the file.
QString WhatMembersSee(const QString& path) {
    const IniStore store(path);
    const IniStore::Snapshot snapshot(store);
    return QStringLiteral("предметов: %1, тегов: %2")
        .arg(ListedItemNumbers(store).size())
        .arg(TagEntryCount(store));
}

// The address given, or the one remembered beside the catalogue, with the options given added
// to what was remembered. A lone argument that is no address is the catalogue.
PublishTarget TargetOf(const CommandLine& commandLine, QString& file) {
    // file is an output: the caller must use it, not commandLine.File(), since a lone argument
    // such as items.ini replaces it here. An argument holding "://" stays the address.
    file = commandLine.File();
    QString url = commandLine.Leading().value(0);
    if (!commandLine.FileGiven() && !url.isEmpty() && !url.contains(QLatin1String("://"))) {
        file = url;
        url.clear();
    }
    PublishTarget target;
    if (url.isEmpty()) {
        // --remember needs an address on the command line, even when one is already remembered.
        const std::optional<PublishTarget> remembered = PublishSettings(file).Read();
        if (!remembered || commandLine.Has(QStringLiteral("--remember")))
            throw OperationError(
                QStringLiteral("укажите адрес: lovard-catalogue publish URL [ФАЙЛ]"));
        target = *remembered;
    } else {
        target.url = url;
        if (url.endsWith(u'/'))
            target.url += QFileInfo(file).fileName();
    }
    // Options only add: html or tls once remembered stays on when its option is left out, until an
    // address is given anew.
    target.html = target.html || commandLine.Has(QStringLiteral("--html"));
    target.tls = target.tls || commandLine.Has(QStringLiteral("--tls"));
    // Made absolute because the target may be remembered and used later from another working
    // directory.
    if (commandLine.Has(QStringLiteral("--cacert")))
        target.caFile = QFileInfo(commandLine.Value(QStringLiteral("--cacert"))).absoluteFilePath();
    // Where the address's own scheme cannot encrypt, TLS was asked for in vain.
    static const QRegularExpression plain(QStringLiteral("^(http|file)://"),
                                          QRegularExpression::CaseInsensitiveOption);
    if (target.tls && plain.match(target.url).hasMatch())
        throw OperationError(QStringLiteral("--tls действует на ftp://; для шифрования по "
                                            "HTTP укажите https://"));
    static const QRegularExpression noCertificate(QStringLiteral("^(http|file|sftp)://"),
                                                  QRegularExpression::CaseInsensitiveOption);
    if (!target.caFile.isEmpty()) {
        if (noCertificate.match(target.url).hasMatch())
            throw OperationError(QStringLiteral("--cacert действует на https://, ftps:// и "
                                                "ftp:// с TLS"));
        // This covers a remembered path too, so a certificate file removed since then is reported
        // before any upload.
        const QFileInfo authorities(target.caFile);
        if (!authorities.isFile() || !authorities.isReadable())
            throw OperationError(QStringLiteral("%1: нет такого файла сертификатов или его "
                                                "нельзя прочитать")
                                     .arg(target.caFile));
    }
    return target;
}

int Forget(const CommandLine& commandLine, Console& console) {
    for (const char* other : {"--remember", "--watch", "--html", "--tls", "--cacert", "--force"})
        if (commandLine.Has(QString::fromLatin1(other)))
            throw OperationError(QStringLiteral("--forget не сочетается с %1").arg(other));
    // The first positional argument is normally the address, so in "publish --forget items.ini"
    // the catalogue arrives there and takes precedence over File().
    QString file = commandLine.File();
    const QString given = commandLine.Leading().value(0);
    if (given.contains(QLatin1String("://")))
        throw OperationError(QStringLiteral("--forget не принимает адреса"));
    if (!given.isEmpty())
        file = given;
    PublishSettings settings(file);
    // Having nothing to forget is also a success; only the message differs.
    console.WriteLine(settings.Forget()
                          ? QStringLiteral("адрес публикации забыт: %1").arg(settings.Path())
                          : QStringLiteral("адрес публикации не был запомнен"));
    return kDone;
}

} // namespace

int RunPublish(const CommandLine& commandLine, Console& console) {
    // Handled before TargetOf, which would throw when no address is given or remembered.
    if (commandLine.Has(QStringLiteral("--forget")))
        return Forget(commandLine, console);
    QString file;
    const PublishTarget target = TargetOf(commandLine, file);
    const QString& url = target.url;
    // The one-time upload sends these same bytes, so what is checked below is what goes out.
    const QByteArray catalogue = ReadCatalogue(file);
    if (commandLine.Has(QStringLiteral("--watch")) && commandLine.Has(QStringLiteral("--force")))
        throw OperationError(QStringLiteral("--force не действует с --watch: каждая версия "
                                            "проверяется перед отправкой"));
    if (!commandLine.Has(QStringLiteral("--watch")))
        RequirePublishable(catalogue, file, commandLine, console);
    // Only a warning: publishing goes on, and a refused login can still be answered at the prompt.
    if (NetrcOpenToOthers())
        console.Message(QStringLiteral("~/.netrc могут читать другие пользователи, поэтому "
                                       "пароли из него не берутся; закройте его: chmod 600 "
                                       "~/.netrc"));
    // Stored before the first upload, so the address stays remembered even if that upload fails.
    if (commandLine.Has(QStringLiteral("--remember"))) {
        PublishSettings settings(file);
        settings.Remember(target);
        console.Message(QStringLiteral("адрес запомнен в %1: менеджер публикует каталог после "
                                       "каждого сохранения")
                            .arg(settings.Path()));
    }
    // The watch keeps its own interrupt handling and never reaches AskCredentials, so it does not
    // prompt for a password.
    if (commandLine.Has(QStringLiteral("--watch")))
        return WatchAndPublish(file, target, console);
    CatalogueUpload upload;
    if (target.tls)
        upload.RequireFtpTls();
    if (!target.caFile.isEmpty())
        upload.TrustAuthorities(target.caFile);
    // Ctrl-C during an upload lets it remove its temporary file from the server before the tool
    // ends, rather than leave it there.
    const Terminal::InterruptWatch watch;
    upload.SetStopRequest([] { return Terminal::InterruptWatch::Interrupted(); });
    // Shared by both calls of Publish: once credentials were asked for with the catalogue, a login
    // refused for the page is an error, not a second prompt.
    bool asked = false;
    Publish(upload, asked, catalogue, url, QStringLiteral("каталог"), console);
    console.WriteLine(QStringLiteral("в каталоге %1").arg(WhatMembersSee(file)));
    // The page goes last: a failed catalogue upload throws, so no page is sent for a catalogue
    // that did not arrive.
    if (target.html)
        Publish(upload, asked, CataloguePage(IniStore(file), QFileInfo(file).lastModified()),
                AddressBeside(url, QStringLiteral("html")), QStringLiteral("страница"), console);
    return kDone;
}
