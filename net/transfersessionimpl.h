#pragma once

// The inside of a TransferSession, shared by the sources that make it up: the setting up of a
// curl transfer, the reading of its outcome and the reading of a local file. Only the network
// layer's sources include this: curl's headers stay out of everything else.

#include "curlhandles.h"
#include "transfersession.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace transferdetail {

struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using TextList = std::unique_ptr<curl_slist, ListDeleter>;

// The lines as a curl list; null when curl could not make it (or there are none).
TextList MakeList(const std::vector<QByteArray>& lines);

template <typename Value> bool Set(CURL* easy, CURLoption option, Value value) {
    return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

// What is received, held to the bound on its size.
struct Body {
    const TransferRequest& request;
    std::int64_t room;
    bool tooLarge = false;
    std::exception_ptr error = {};
    // The last line that reads as an FTP reply ("530 ..."): HTTP header lines never start with
    // three digits.
    QByteArray lastReply = {};

    bool Append(const char* data, std::int64_t length) {
        if (length > room) {
            tooLarge = true;
            return false;
        }
        room -= length;
        return !request.receive || request.receive(data, length);
    }
};

// What is sent.
struct Source {
    const QByteArray& bytes;
    std::int64_t offset = 0;
    bool begun = false;
};

// Checked on every pass of a transfer's loop and from curl's progress calls.
struct Watch {
    const std::atomic<bool>& cancelRequested;
    const std::function<bool()>& stopRequested;
    const std::function<void(std::int64_t, std::int64_t)>& progress;
    bool stoppable;

    bool Stopping() const {
        return stoppable && (cancelRequested || (stopRequested && stopRequested()));
    }
};

} // namespace transferdetail

struct TransferSession::Impl {
    using Body = transferdetail::Body;
    using Source = transferdetail::Source;
    using Watch = transferdetail::Watch;

    SessionOptions options;
    TransferLimits limits;
    std::optional<std::pair<QByteArray, QByteArray>> credentials;
    std::function<void(std::int64_t, std::int64_t)> progress;
    std::function<bool()> stopRequested;
    // Made with the session, so that Cancel on another thread never sees it change.
    curlhandles::MultiHandle multi;
    std::atomic<bool> running = false;
    std::atomic<bool> cancelRequested = false;

    Watch WatchFor(const TransferRequest& request) const {
        return {cancelRequested, stopRequested, progress, !request.cleanup};
    }
    bool Configure(CURL* easy, const TransferRequest& request, Body& body, Source& source,
                   const Watch& watch, curl_slist* headers, curl_slist* postQuote,
                   char* errors) const;
    // What a finished transfer came to: its fault, status, address and validators.
    void ReadOutcome(CURL* easy, CURLcode code, const TransferRequest& request, const Body& body,
                     bool askFileTime, const char* errors, TransferResult& result) const;
    TransferResult Transfer(const TransferRequest& request, Body& body, bool askFileTime);
    TransferResult TransferFtpUnlessCurrent(const TransferRequest& request, Body& body);
    TransferResult TransferHttpUnlessCurrent(const TransferRequest& request, Body& body);
    TransferResult ReadLocalFile(const QByteArray& path, Body& body, const Watch& watch,
                                 const CopyValidators* unlessCurrent);
};
