#pragma once

#include "cataloguesource.h"
#include "formmetrics.h"
#include "inistore.h"
#include "settingspolicy.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class BevelPanel;
class ItemGrid;
class QLabel;
class QLineEdit;
class QPushButton;
class TagFilterBox;

// The client's main window: the tag filter above two pages stacked in one place (the item
// list, and the about and options page), and the buttons that open the second page.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    // Shows the window at once, then reads the catalogue address from exeDir/cfg.ini and
    // starts downloading the catalogue into exeDir/itembase.ini, to list it once it has come
    // (FetchEnded then). A failed load is reported in a message box (with the bound, and the
    // size where known, when the catalogue was too large) and leaves the window open, listing
    // the copy kept from the same address if there is one. From then on the catalogue is
    // checked again now and then (CatalogueSource), and at once on F5.
    explicit TForm1(const QString& exeDir, QWidget* parent = nullptr);
    // The same, its downloads held to limits instead of the program's own.
    TForm1(const QString& exeDir, const TransferLimits& limits, QWidget* parent = nullptr);
    ~TForm1() override;

    QLabel* Label1 = nullptr;
    TagFilterBox* ComboBox1 = nullptr;
    BevelPanel* Panel2 = nullptr;
    ItemGrid* StringGrid1 = nullptr;
    BevelPanel* Panel4 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label5 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button8 = nullptr;
    QPushButton* Button7 = nullptr;

    const QString ExeDir;
    // The settings store (ConfigStore), the catalogue's store (ItemBase) and the download.
    CatalogueSource DownLoadURL1;

    // Puts the stored catalogue address into Edit1 and starts downloading the catalogue from it
    // (without the blanks at its ends) over exeDir/itembase.ini; the window takes no input
    // until it has come and is listed. With no address stored it says so in a message box and
    // changes nothing else. A failed download is shown by the default error display ("Error
    // downloading URL: <url>", with the reason when the catalogue is too large), at start-up
    // by the message box instead; the file and the listing are then as they were. Throws
    // OperationError when the stored address is too long to have been read whole. Closing the
    // window during the transfer ends it at once.
    void LoadCatalogue();

    // Whether a load is under way (the window takes no input meanwhile).
    bool Loading() const { return loading_; }

    void ComboBox1Change();
    void Button1Click();
    void Button7Click();
    void Button8Click();
    void Edit1Exit();

signals:
    // A download started by a load or a check has ended and its result is on screen (after the
    // message box, if any, was closed).
    void FetchEnded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateControls();
    void SetFocusOrder();
    void ConnectHandlers();
    void StartUp();
    void EnterLoading();
    void LeaveLoading();
    void CatalogueChanged(CatalogueSource::Purpose purpose);
    void CatalogueUnchanged();
    void CatalogueFailed(CatalogueSource::Purpose purpose);
    void ShowStaleSign(const QString& why);
    QString ConfigPath() const;

    FormMetrics metrics_;
    QLabel* staleSign_ = nullptr;
    bool loading_ = false;
    bool startingUp_ = true;
    QPointer<QWidget> focusBeforeLoad_;
    SettingsPolicy settingsPolicy_;
};
