#pragma once

#include <QString>

class Console;
struct PublishTarget;

// Publishes the catalogue at once and then each new version of it, a second or two after it
// was written, until SIGINT, SIGTERM or SIGHUP; returns kDone then. A failed publish is said and
// tried again later (CataloguePublisher).
int WatchAndPublish(const QString& file, const PublishTarget& target, Console& console);
