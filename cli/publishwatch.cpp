#include "publishwatch.h"

#include "cataloguepublisher.h"
#include "cataloguetool.h"
#include "console.h"
#include "fileaccess.h"
#include "terminal.h"

#include <thread>

using namespace std::chrono_literals;

namespace {

// Sleeps about a second, less when a signal ends the watch.
void AwaitNextLook() {
    for (int slice = 0; slice < 10 && !Terminal::InterruptWatch::Interrupted(); ++slice)
        std::this_thread::sleep_for(100ms);
}

} // namespace

int WatchAndPublish(const QString& file, const PublishTarget& target, Console& console) {
    const Terminal::InterruptWatch watch;
    console.Message(
        QStringLiteral("каждая новая версия %1 публикуется; остановить — Ctrl+C").arg(file));
    {
        CataloguePublisher publisher(file, target);
        // The console is written on the publisher's thread alone while the watch lasts.
        QObject::connect(&publisher, &CataloguePublisher::Published,
                         [&console](const QString& url, const QString& note) {
                             if (!note.isEmpty())
                                 console.Message(note);
                             console.WriteLine(QStringLiteral("опубликовано: %1").arg(url));
                         });
        QObject::connect(
            &publisher, &CataloguePublisher::Failed,
            [&console](const QString& reason, const QDateTime& nextAttempt) {
                console.Message(QStringLiteral("%1; новая попытка в %2")
                                    .arg(reason, nextAttempt.toString(QStringLiteral("HH:mm:ss"))));
            });
        publisher.CatalogueSaved();
        // A version is published once its stamp has held for a look: a program that writes the
        // file in place, rather than by a rename, is let finish first.
        FileStamp published = StampOf(file);
        FileStamp last = published;
        while (!Terminal::InterruptWatch::Interrupted()) {
            AwaitNextLook();
            const FileStamp now = StampOf(file);
            if (now != last) {
                last = now;
                continue;
            }
            if (now != published && now.state == FileStamp::State::Present) {
                published = now;
                publisher.CatalogueSaved();
            }
        }
    }
    console.Message(QStringLiteral("остановлено"));
    return kDone;
}
