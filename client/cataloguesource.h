#pragma once

#include "checkschedule.h"
#include "inistore.h"
#include "transferlimits.h"
#include "urldownload.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <exception>
#include <memory>
#include <thread>

// Where the client's catalogue comes from: the address stored in cfg.ini, fetched into
// itembase.ini beside it on a worker thread, and asked for again now and then. The window
// starts a load or a check and puts on screen what the signals say; nothing here waits on the
// network or reads a file of the catalogue on the calling thread, but for the settings.
//
// Settings read from cfg.ini, section save: url (the address), checkinterval (seconds between
// checks, CheckSchedule::IntervalOf) and cacert (a file of certificate authorities trusted
// instead of the system's). Only url is ever written, and not here.
class CatalogueSource : public QObject {
    Q_OBJECT
public:
    // Why a fetch was started: a load (at start-up or asked for by the member), or a check.
    enum class Purpose { Load, Check };

    // Opens the settings store on exeDir/cfg.ini; nothing is read yet.
    CatalogueSource(const QString& exeDir, const TransferLimits& limits, QObject* parent = nullptr);
    // Stops a fetch under way, waiting only for it to let go of its files.
    ~CatalogueSource() override;

    // ConfigStore, on cfg.ini.
    IniStore& Settings() const { return *settings_; }
    // ItemBase, on itembase.ini: absent until a fetch stored or confirmed a copy, or a failed
    // one found the copy kept from the same address.
    IniStore* Catalogue() const { return catalogue_.get(); }
    QString CataloguePath() const { return cataloguePath_; }

    // Reads checkinterval and cacert, and from then on checks the address last loaded (see
    // Load) at the interval, with CheckSchedule's back-off after failures.
    void ReadCheckSettings();

    // The address stored in cfg.ini, as stored.
    QString StoredAddress() const;

    // Stops a check under way and starts fetching the stored address (without its end blanks)
    // over itembase.ini: Finished follows. False when no address is stored; nothing is started
    // then. Throws OperationError "Error downloading URL: <url>" when the stored address is too
    // long to have been read whole.
    bool Load();

    // Starts a conditional fetch of the address last loaded; false when there is none, or a
    // fetch is under way.
    bool Check();

    // Ends a fetch under way and waits until its worker has let go of the files (a fraction of
    // a second: the transfer is woken, the temporary file removed). No signal follows for it.
    void Cancel();

    bool Busy() const { return worker_.joinable(); }
    Purpose RunningPurpose() const { return purpose_; }

    // The error of the last fetch that failed, for the window's message.
    std::exception_ptr LastFailure() const { return lastFailure_; }

signals:
    // The catalogue to list is new: a copy was stored (or, on a load, confirmed current), or a
    // failed load opened the copy kept from the same address. Catalogue() is open on it.
    void Changed(Purpose purpose);
    // A check found the copy current: nothing was written.
    void Unchanged();
    // The fetch failed: the file and Catalogue() are as they were (but see Changed).
    void Failed(Purpose purpose);
    // After the signals above, once for every fetch that was not cancelled.
    void Ended();

private:
    struct Outcome;
    void Start(Purpose purpose);
    void Fetch(const QString& address, Purpose purpose, bool catalogueOpen, unsigned generation);
    void Finish(const std::shared_ptr<Outcome>& outcome, unsigned generation);
    void Join();
    void ScheduleNext(bool failed);

    const QString cataloguePath_;
    const TransferLimits limits_;
    std::unique_ptr<IniStore> settings_;
    std::shared_ptr<IniStore> catalogue_;
    QString address_;
    Purpose purpose_ = Purpose::Load;
    std::exception_ptr lastFailure_;
    CheckSchedule schedule_{std::chrono::seconds(0)};
    QTimer checkTimer_;
    // Used by the worker alone while it runs; Cancel reaches it from here.
    UrlDownload download_;
    std::atomic<bool> stopRequested_ = false;
    // A result posted by a worker that was cancelled meanwhile is dropped.
    unsigned generation_ = 0;
    std::thread worker_;
};
