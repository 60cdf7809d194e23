/*
 * Runs a loop on a background thread that sleeps until a save is reported, a retry falls due or
 * destruction begins, then sends the catalogue and, if asked, its page. CatalogueSaved and the
 * destructor only set a flag under the mutex and wake the loop. PublishOnce turns every outcome
 * into an optional reason, from which Work chooses the signal and the next delay. The mutex is
 * free while a publish runs, so callers don't wait for a transfer.
 */
#include "cataloguepublisher.h"

#include "cataloguecheck.h"
#include "cataloguepage.h"
#include "fileaccess.h"
#include "inioutline.h"
#include "inistore.h"
#include "urlrules.h"

#include <QFileInfo>

#include <algorithm>
#include <exception>

CataloguePublisher::CataloguePublisher(const QString& cataloguePath, const PublishTarget& target,
                                       const TransferLimits& limits, const PublishRetry& retry)
    : cataloguePath_(cataloguePath), target_(target), limits_(limits), retry_(retry) {
    // Started in the body, once every member is built, because Work reads them straight away.
    thread_ = std::thread([this] { Work(); });
}

CataloguePublisher::~CataloguePublisher() {
    {
        const std::lock_guard lock(mutex_);
        // Set under the mutex although atomic: otherwise the notification could fall between
        // Work's check and its sleep, and join would wait on.
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void CataloguePublisher::CatalogueSaved() {
    {
        const std::lock_guard lock(mutex_);
        saved_ = true;
    }
    wake_.notify_all();
}

void CataloguePublisher::Work() {
    using Clock = std::chrono::steady_clock;
    // Made and used on this thread alone: it keeps what it learnt of the server (that it asks
    // for TLS) from one publish to the next.
    CatalogueUpload upload(limits_);
    // Polled during a transfer, when this thread doesn't hold the mutex; hence the atomic flag.
    upload.SetStopRequest([this] { return stopping_.load(); });
    if (target_.tls)
        upload.RequireFtpTls();
    if (!target_.caFile.isEmpty())
        upload.TrustAuthorities(target_.caFile);
    std::chrono::milliseconds delay = retry_.first;
    std::optional<Clock::time_point> retryAt;
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto due = [&] { return saved_ || (retryAt && Clock::now() >= *retryAt); };
        if (retryAt)
            wake_.wait_until(lock, *retryAt, [&] { return stopping_ || due(); });
        else
            wake_.wait(lock, [&] { return stopping_ || due(); });
        if (stopping_)
            return;
        // Cleared before the file is read, so a save during the publish sets it again and the next
        // pass sends the newer file.
        saved_ = false;
        retryAt.reset();
        lock.unlock();
        emit Publishing();
        QString note;
        const std::optional<QString> failure = PublishOnce(upload, note);
        // Comes before the result is looked at, since a stopped upload also returns a failure.
        if (stopping_)
            return;
        if (!failure) {
            delay = retry_.first;
            emit Published(MaskUrlPassword(target_.url), note);
        } else {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(delay);
            emit Failed(*failure, QDateTime::currentDateTime().addMSecs(wait.count()));
            // The wait runs on the steady clock, so changing the system time doesn't shift it; the
            // wall-clock time in Failed is for display. With the default delays the waits are 5,
            // 10, 20, 40, 80, 160 and 320 s, then 600 s each, as 640 is capped.
            retryAt = Clock::now() + wait;
            delay = std::min(delay * 2, retry_.longest);
        }
        lock.lock();
    }
}

std::optional<QString> CataloguePublisher::PublishOnce(CatalogueUpload& upload, QString& note) {
    try {
        const FileContent content = ReadRegularFile(cataloguePath_);
        if (content.stamp.state != FileStamp::State::Present)
            return QStringLiteral("%1: не удаётся прочитать").arg(cataloguePath_);
        const std::vector<CatalogueProblem> findings = FindUnpublishable(IniOutline(content.bytes));
        if (!findings.empty())
            return QStringLiteral("%1: участники увидят не то, что в файле (%2); ничего не "
                                  "отправлено. Исправьте его: lovard-catalogue check, repair")
                .arg(cataloguePath_, FormatProblem(findings.front()));
        note = ReplacementNote(upload.Upload(content.bytes, target_.url),
                               MaskUrlPassword(target_.url));
        // Reached only when the catalogue went up, as a failed upload throws. If the page then
        // fails, the whole publish counts as failed and the retry sends both again.
        if (target_.html) {
            const QString pageUrl = AddressBeside(target_.url, QStringLiteral("html"));
            const QByteArray page =
                CataloguePage(IniStore(cataloguePath_), QFileInfo(cataloguePath_).lastModified());
            const QString pageNote =
                ReplacementNote(upload.Upload(page, pageUrl), MaskUrlPassword(pageUrl));
            if (!pageNote.isEmpty())
                note += (note.isEmpty() ? QString() : QStringLiteral("; ")) + pageNote;
        }
        return std::nullopt;
    } catch (const OperationError& error) {
        // Caught here because an exception leaving the thread's function would terminate the
        // program.
        return error.Text();
    } catch (const std::exception& error) {
        return QString::fromLocal8Bit(error.what());
    }
}

// Puts shownUrl into the text unchanged, so the caller masks any password first.
QString ReplacementNote(Replacement replacement, const QString& shownUrl) {
    switch (replacement) {
    case Replacement::Renamed:
        return {};
    case Replacement::MovedAsideFirst:
        return QStringLiteral("сервер не переименовывает файл поверх прежнего, поэтому прежний %1 "
                              "был на миг отодвинут в сторону: в этот миг его могли не найти, но "
                              "неполным — никогда")
            .arg(shownUrl);
    case Replacement::OverwrittenInPlace:
        return QStringLiteral("сервер не переименовывает файлы (WebDAV MOVE), поэтому %1 записан "
                              "поверх прежнего на месте: пока шла загрузка, его могли получить "
                              "неполным")
            .arg(shownUrl);
    case Replacement::WrittenInPlace:
        return QStringLiteral("сервер не переименовывает файлы (WebDAV MOVE), поэтому %1 записан "
                              "сразу под своим именем: пока шла загрузка, его могли получить "
                              "неполным")
            .arg(shownUrl);
    }
    return {};
}
