/*
 * Fetches the catalogue on a worker thread and brings the result back to the object's own thread.
 * Load and Check both go through Start, which runs Fetch on the worker; Fetch posts its outcome to
 * Finish, which joins the worker, sets the timer for the next check and emits the signals. The
 * generation number ties a posted outcome to the fetch that made it, and the atomic stop flag is
 * how a running worker learns that it was cancelled.
 */
#include "cataloguesource.h"

#include "catalogueindex.h"
#include "operationerror.h"
#include "urlrules.h"

#include <QDir>

namespace {
const QString SaveSection = QStringLiteral("save");
const QString UrlKey = QStringLiteral("url");
const QString IntervalKey = QStringLiteral("checkinterval");
const QString AuthoritiesKey = QStringLiteral("cacert");

// A key the user wrote: the options page never writes these, so an empty one counts as absent.
std::optional<QString> Written(const IniStore& settings, const QString& key) {
    const QString value = settings.ReadString(SaveSection, key, {});
    return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
}
} // namespace

struct CatalogueSource::Outcome {
    enum class Kind { Replaced, Current, Failed } kind = Kind::Failed;
    std::exception_ptr error;
    // Opened (and its index built) on the worker, so that the window lists it at once.
    std::shared_ptr<IniStore> store;
};

CatalogueSource::CatalogueSource(const QString& exeDir, const TransferLimits& limits,
                                 QObject* parent)
    : QObject(parent), cataloguePath_(QDir::toNativeSeparators(exeDir + "/itembase.ini")),
      limits_(limits),
      settings_(std::make_unique<IniStore>(QDir::toNativeSeparators(exeDir + "/cfg.ini"))),
      download_(limits) {
    // The flag is atomic because it is set on the owner's thread while a transfer may be asking
    // for it on the worker.
    download_.SetStopRequest([this] { return stopRequested_.load(); });
    checkTimer_.setSingleShot(true);
    connect(&checkTimer_, &QTimer::timeout, this, [this] { Check(); });
}

CatalogueSource::~CatalogueSource() {
    Cancel();
}

void CatalogueSource::ReadCheckSettings() {
    // This changes download_, which belongs to the worker during a fetch, so settings are to be
    // read while none runs.
    if (const std::optional<QString> authorities = Written(*settings_, AuthoritiesKey)) {
        download_.TrustAuthorities(*authorities);
    }
    schedule_ = CheckSchedule(CheckSchedule::IntervalOf(Written(*settings_, IntervalKey)));
}

QString CatalogueSource::StoredAddress() const {
    return settings_->ReadString(SaveSection, UrlKey, {});
}

bool CatalogueSource::Load() {
    const QString stored = StoredAddress();
    const QString address = WithoutEndBlanks(stored);
    if (address.isEmpty()) {
        return false;
    }
    // Measured on the text as stored, before its end blanks are cut, and before Cancel, so a
    // refused address leaves a running fetch alone.
    if (stored.size() > kLongestStoredAddress) {
        throw OperationError("Error downloading URL: " + MaskUrlPassword(address));
    }
    // Assigning to a std::thread that is still joinable ends the program, so the old worker must
    // be joined before Start; Check refuses when busy for the same reason.
    Cancel();
    address_ = address;
    Start(Purpose::Load);
    return true;
}

bool CatalogueSource::Check() {
    if (address_.isEmpty() || Busy()) {
        return false;
    }
    Start(Purpose::Check);
    return true;
}

void CatalogueSource::Start(Purpose purpose) {
    checkTimer_.stop();
    purpose_ = purpose;
    stopRequested_ = false;
    // The address, generation and whether a catalogue is open are handed over as copies, so the
    // worker does not read those members while the owner may change them.
    worker_ = std::thread(&CatalogueSource::Fetch, this, address_, purpose, catalogue_ != nullptr,
                          generation_);
}

// On the worker: everything that touches the network or the catalogue's files.
void CatalogueSource::Fetch(const QString& address, Purpose purpose, bool catalogueOpen,
                            unsigned generation) {
    // Kind starts as Failed, so an exception from the download needs only its error stored.
    auto outcome = std::make_shared<Outcome>();
    try {
        const UrlDownload::Outcome fetched = download_.Download(address, cataloguePath_);
        outcome->kind = fetched == UrlDownload::Outcome::Replaced ? Outcome::Kind::Replaced
                                                                  : Outcome::Kind::Current;
    } catch (...) {
        outcome->error = std::current_exception();
    }
    // A load lists the copy found current as well; a failed one lists the copy kept from the
    // same address, when nothing is listed yet.
    bool open = false;
    switch (outcome->kind) {
    case Outcome::Kind::Replaced:
        open = true;
        break;
    case Outcome::Kind::Current:
        // A check that finds the copy current with a catalogue already open makes no store, which
        // Finish reports as Unchanged.
        open = purpose == Purpose::Load || !catalogueOpen;
        break;
    case Outcome::Kind::Failed:
        open = !catalogueOpen && !stopRequested_ &&
               UrlDownload::StoredCopyFrom(address, cataloguePath_, limits_.maxBodyBytes);
        break;
    }
    // Asked again because opening the store and building its index is wasted work once a cancel
    // has come.
    if (open && !stopRequested_) {
        outcome->store = std::make_shared<IniStore>(cataloguePath_);
        (void)CatalogueIndex::Of(*outcome->store);
    }
    QMetaObject::invokeMethod(
        this, [this, outcome, generation] { Finish(outcome, generation); }, Qt::QueuedConnection);
}

void CatalogueSource::Finish(const std::shared_ptr<Outcome>& outcome, unsigned generation) {
    // A fetch started at generation 0 and then cancelled finds 1 here and is dropped. This comes
    // before Join, since worker_ may already be running a newer fetch.
    if (generation != generation_) {
        return;
    }
    Join();
    // Copied because a slot may start another fetch and overwrite purpose_ between the signals
    // below.
    const Purpose purpose = purpose_;
    const bool failed = outcome->kind == Outcome::Kind::Failed;
    // Set before the signals, so that a fetch started from a slot stops this timer rather than
    // having it set afterwards.
    ScheduleNext(failed);
    if (outcome->store) {
        // The worker that made the store has ended (joined above).
        catalogue_ = outcome->store;
    }
    if (failed) {
        lastFailure_ = outcome->error;
    }
    // A failed fetch that opened the kept copy emits Changed, then Failed, then Ended.
    if (outcome->store) {
        emit Changed(purpose);
    } else if (!failed) {
        emit Unchanged();
    }
    if (failed) {
        emit Failed(purpose);
    }
    emit Ended();
}

void CatalogueSource::Cancel() {
    if (!Busy()) {
        return;
    }
    // Raised first, so a result already waiting in the event queue is dropped. The stop flag is
    // set before the transfer is woken, so that it finds the request when it looks.
    ++generation_;
    stopRequested_ = true;
    download_.Cancel();
    Join();
}

void CatalogueSource::Join() {
    if (worker_.joinable()) {
        worker_.join();
    }
}

void CatalogueSource::ScheduleNext(bool failed) {
    // Without a delay the timer stays stopped, as Start left it. It is single-shot, so each
    // finished fetch sets the next one.
    if (const std::optional<std::chrono::seconds> delay = schedule_.After(failed)) {
        checkTimer_.start(*delay);
    }
}
