#pragma once

#include <QByteArray>

#include <memory>
#include <optional>

// An address split as a transfer splits it, so that what a user of the network layer decides
// from its parts (a local file or a server, which name to rename) is what the transfer does.
class ParsedUrl {
public:
    enum class Schemes {
        // Any scheme that looks like one; none written gives nothing.
        Any,
        // As Any, but an address without a scheme is guessed from its host ("ftp.x" is ftp,
        // anything else http), as a transfer given it would.
        Guessed,
    };

    // url in its sent form (see SentForm); nothing when it is no address.
    static std::optional<ParsedUrl> Parse(const QByteArray& url, Schemes schemes = Schemes::Any);

    ~ParsedUrl();
    ParsedUrl(ParsedUrl&&) noexcept;
    ParsedUrl& operator=(ParsedUrl&&) noexcept;

    // In lower case.
    QByteArray Scheme() const;
    // As written in the address; empty when there is none.
    QByteArray Password() const;
    // As written in the address, percent signs and all.
    QByteArray Path() const;
    // Decoded; nothing when it decodes to a control character (a NUL above all).
    std::optional<QByteArray> DecodedPath() const;
    // The address with its path replaced (path as written in an address); without its user and
    // password when withUser is false. Empty when path cannot stand in an address.
    QByteArray WithPath(const QByteArray& path, bool withUser = true) const;

    // path (as written in an address) decoded: nothing when it cannot stand in an address,
    // empty when it decodes to a control character.
    static std::optional<QByteArray> DecodePath(const QByteArray& path);

private:
    struct Impl;
    explicit ParsedUrl(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};
