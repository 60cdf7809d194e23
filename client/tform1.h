#pragma once

#include "formmetrics.h"
#include "inistore.h"
#include "settingspolicy.h"
#include "urldownload.h"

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
    // Shows the window at once, then reads the catalogue address from exeDir/cfg.ini,
    // downloads the catalogue into exeDir/itembase.ini and lists it. A failed load is
    // reported in a message box (with the bound, and the size where known, when the catalogue
    // was too large) and leaves the window open.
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
    std::unique_ptr<IniStore> ConfigStore;
    // Opened after each successful download; absent until the first one.
    std::unique_ptr<IniStore> ItemBase;
    UrlDownload DownLoadURL1;

    // Puts the stored catalogue address into Edit1, downloads the catalogue from it (without
    // the blanks at its ends) over exeDir/itembase.ini and lists it. With no address stored it
    // says so in a message box and changes nothing else. Throws OperationError "Error
    // downloading URL: <url>" when the download fails or the stored address is too long to
    // have been read whole (OversizedDownload when the catalogue is too large); the file and
    // the listing are then as they were. A close request during the transfer ends it, and the
    // window closes once the load has returned.
    void LoadCatalogue();

    void ComboBox1Change();
    void Button1Click();
    void Button7Click();
    void Button8Click();
    void Edit1Exit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateControls();
    void SetFocusOrder();
    void ConnectHandlers();
    void StartUp();
    void DownloadCatalogue(const QString& url, const QString& target);
    QString ConfigPath() const;

    FormMetrics metrics_;
    bool downloading_ = false;
    bool closeRequested_ = false;
    SettingsPolicy settingsPolicy_;
};
