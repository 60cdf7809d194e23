#pragma once

#include "catalogueupload.h"
#include "publishsettings.h"
#include "transferlimits.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

// The delays after a failed publish: the first, doubled after each failure up to the longest.
struct PublishRetry {
    std::chrono::milliseconds first{5'000};
    std::chrono::milliseconds longest{10 * 60'000};
};

// Publishes a catalogue file to its remembered target each time it is told the file was saved,
// on a thread of its own, so that whoever tells it (a window) never waits for the network.
//
// Each publish reads the file as it then is, refuses one whose members would not see what it
// holds (as `publish` does without --force), uploads it (CatalogueUpload) and then the page
// when the target asks for it. Saves that come while a publish runs make one more publish after
// it, of the newest file. A failed publish is tried again after a delay (PublishRetry); a save
// meanwhile is published at once, and a success brings the delay back to its start. Credentials
// come from ~/.netrc.
//
// The signals are emitted on the publisher's thread: connected to a window they reach it
// queued. A publish that destruction stops ends without a signal.
class CataloguePublisher : public QObject {
    Q_OBJECT
public:
    // Starts the thread; nothing is published before the first CatalogueSaved.
    CataloguePublisher(const QString& cataloguePath, const PublishTarget& target,
                       const TransferLimits& limits = {}, const PublishRetry& retry = {});
    // Stops a transfer under way (which then removes its temporary file where it can) and waits
    // for the thread to end.
    ~CataloguePublisher() override;
    CataloguePublisher(const CataloguePublisher&) = delete;
    CataloguePublisher& operator=(const CataloguePublisher&) = delete;

    // May be called from any thread.
    void CatalogueSaved();

signals:
    // A publish of the file began.
    void Publishing();
    // The file (and the page, when asked for) stands at url; what a server made the upload do
    // differently, when it did, is in note.
    void Published(const QString& url, const QString& note);
    // Why the publish failed, and when it is tried again unless a save comes first.
    void Failed(const QString& reason, const QDateTime& nextAttempt);

private:
    void Work();
    // The reason of a failure; nothing when the file and the page were published.
    std::optional<QString> PublishOnce(CatalogueUpload& upload, QString& note);

    const QString cataloguePath_;
    const PublishTarget target_;
    const TransferLimits limits_;
    const PublishRetry retry_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool saved_ = false;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
};

// What a server made an upload do other than write a new file and rename it over the old
// (the old copy moved aside, the file written in place), for the keeper; empty otherwise.
QString ReplacementNote(Replacement replacement, const QString& shownUrl);
