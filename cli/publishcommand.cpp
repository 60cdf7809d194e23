#include "commands.h"

#include "cataloguepage.h"
#include "catalogueupload.h"
#include "operationerror.h"
#include "toolfiles.h"
#include "transferbar.h"

#include <QFileInfo>
#include <QUrl>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <optional>

namespace {

// The terminal itself, not standard input: a catalogue may come through a pipe while the keeper
// still sits at the terminal, and a script without one must fail rather than wait.
class Terminal {
public:
    Terminal() : fd_(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~Terminal() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    bool Open() const { return fd_ >= 0; }

    std::optional<QString> Ask(const QString& prompt, bool echo) const {
        const QByteArray text = prompt.toUtf8();
        if (::write(fd_, text.constData(), static_cast<size_t>(text.size())) != text.size())
            return std::nullopt;
        termios saved{};
        const bool quiet = !echo && ::tcgetattr(fd_, &saved) == 0;
        if (quiet) {
            termios silent = saved;
            silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            ::tcsetattr(fd_, TCSAFLUSH, &silent);
        }
        QByteArray line;
        char c = 0;
        bool ended = false;
        while (::read(fd_, &c, 1) == 1) {
            if (c == '\n') {
                ended = true;
                break;
            }
            line += c;
        }
        if (quiet) {
            ::tcsetattr(fd_, TCSAFLUSH, &saved);
            [[maybe_unused]] const auto newline = ::write(fd_, "\n", 1);
        }
        if (!ended)
            return std::nullopt;
        if (line.endsWith('\r'))
            line.chop(1);
        return QString::fromUtf8(line);
    }

private:
    int fd_;
};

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
        if (*replacement == Replacement::OverwrittenInPlace)
            console.Message(QStringLiteral("сервер не переименовывает файлы (WebDAV MOVE), поэтому "
                                           "%1 записан поверх прежнего на месте: пока шла "
                                           "загрузка, его могли получить неполным")
                                .arg(MaskUrlPassword(url)));
        console.WriteLine(QStringLiteral("опубликовано: %1").arg(MaskUrlPassword(url)));
        return;
    }
}

QByteArray PageOf(const QString& file) {
    const IniStore store(file);
    return CataloguePage(store, QFileInfo(file).lastModified());
}

} // namespace

int RunExportHtml(const CommandLine& commandLine, Console&) {
    ReadCatalogue(commandLine.File());
    WriteOutput(commandLine.Value(QStringLiteral("--html")), PageOf(commandLine.File()));
    return kDone;
}

int RunPublish(const CommandLine& commandLine, Console& console) {
    if (commandLine.Leading().isEmpty())
        throw OperationError(QStringLiteral("укажите адрес: lovard-catalogue publish URL [ФАЙЛ]"));
    QString url = commandLine.Leading().first();
    if (url.endsWith(u'/'))
        url += QFileInfo(commandLine.File()).fileName();
    const QByteArray catalogue = ReadCatalogue(commandLine.File());
    CatalogueUpload upload;
    bool asked = false;
    Publish(upload, asked, catalogue, url, QStringLiteral("каталог"), console);
    if (commandLine.Has(QStringLiteral("--html")))
        Publish(upload, asked, PageOf(commandLine.File()),
                AddressBeside(url, QStringLiteral("html")), QStringLiteral("страница"), console);
    return kDone;
}
