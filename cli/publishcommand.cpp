#include "commands.h"

#include "cataloguepage.h"
#include "catalogueupload.h"
#include "operationerror.h"
#include "toolfiles.h"
#include "transferbar.h"
#include "urlrules.h"

#include <QFileInfo>
#include <QUrl>

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <iterator>
#include <optional>

namespace {

// A signal while the password is typed must not leave the terminal without echo.
volatile std::sig_atomic_t silencedTerminal = -1;
termios echoingState{};

void RestoreEchoAndDie(int signal) {
    if (silencedTerminal >= 0)
        ::tcsetattr(silencedTerminal, TCSAFLUSH, &echoingState);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

class EchoOff {
public:
    explicit EchoOff(int fd) {
        if (::tcgetattr(fd, &echoingState) != 0)
            return;
        silencedTerminal = fd;
        struct sigaction restore {};
        restore.sa_handler = RestoreEchoAndDie;
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &restore, &previous_[i]);
        termios silent = echoingState;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(fd, TCSAFLUSH, &silent);
    }
    ~EchoOff() {
        if (silencedTerminal < 0)
            return;
        ::tcsetattr(silencedTerminal, TCSAFLUSH, &echoingState);
        [[maybe_unused]] const auto newline = ::write(silencedTerminal, "\n", 1);
        silencedTerminal = -1;
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &previous_[i], nullptr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    struct sigaction previous_[std::size(kSignals)]{};
};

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
        std::optional<EchoOff> silence;
        if (!echo)
            silence.emplace(fd_);
        QByteArray line;
        char c = 0;
        while (::read(fd_, &c, 1) == 1) {
            if (c == '\n')
                return QString::fromUtf8(line.endsWith('\r') ? line.chopped(1) : line);
            line += c;
        }
        return std::nullopt;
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

// Ctrl-C during an upload lets it remove its temporary file from the server before the tool
// ends, rather than leave it there.
volatile std::sig_atomic_t interrupted = 0;

void NoteInterrupt(int) {
    interrupted = 1;
}

class InterruptWatch {
public:
    InterruptWatch() {
        struct sigaction note {};
        note.sa_handler = NoteInterrupt;
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &note, &previous_[i]);
    }
    ~InterruptWatch() {
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &previous_[i], nullptr);
    }
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction previous_[std::size(kSignals)]{};
};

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

QByteArray ExportHtml(const IniStore& store, const CommandLine& commandLine) {
    return CataloguePage(store, QFileInfo(commandLine.File()).lastModified());
}

int RunPublish(const CommandLine& commandLine, Console& console) {
    if (commandLine.Leading().isEmpty())
        throw OperationError(QStringLiteral("укажите адрес: lovard-catalogue publish URL [ФАЙЛ]"));
    QString url = commandLine.Leading().first();
    if (url.endsWith(u'/'))
        url += QFileInfo(commandLine.File()).fileName();
    const QByteArray catalogue = ReadCatalogue(commandLine.File());
    CatalogueUpload upload;
    const InterruptWatch watch;
    upload.SetStopRequest([] { return interrupted != 0; });
    bool asked = false;
    Publish(upload, asked, catalogue, url, QStringLiteral("каталог"), console);
    if (commandLine.Has(QStringLiteral("--html")))
        Publish(upload, asked, PageOf(commandLine.File()),
                AddressBeside(url, QStringLiteral("html")), QStringLiteral("страница"), console);
    return kDone;
}
