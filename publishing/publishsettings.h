#pragma once

#include <QString>

#include <optional>

// Where and how the keeper's catalogue is published, as `publish --remember` stored it.
struct PublishTarget {
    // Never with a password: credentials stay in ~/.netrc.
    QString url = {};
    // The page (export --html) goes beside the catalogue.
    bool html = false;
    // ftp:// logs in only over TLS.
    bool tls = false;
    // Certificate authorities trusted instead of the system's; empty: the system's.
    QString caFile = {};

    bool operator==(const PublishTarget&) const = default;
};

// publish.ini beside a catalogue: the address the manager publishes to after each save and
// that `publish --watch` takes when given none. Read and written through the store, like the
// catalogue, and created readable by its owner only, like the client's settings.
class PublishSettings {
public:
    explicit PublishSettings(const QString& cataloguePath);

    QString Path() const { return path_; }

    // The remembered target; nothing when there is no file or no address in it.
    std::optional<PublishTarget> Read() const;

    // Stores target, replacing what was remembered. Throws OperationError, having written
    // nothing, for an address with a password in it or one too long to be read back whole, and
    // as the store's writes throw.
    void Remember(const PublishTarget& target);

    // Removes what was remembered, and the file when nothing else stands in it. False when
    // nothing was. Throws as the store's writes throw.
    bool Forget();

private:
    QString path_;
};
