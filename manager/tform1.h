#pragma once

#include "changeundo.h"
#include "formmetrics.h"
#include "inistore.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>

class BevelPanel;
class CataloguePublisher;
class ItemGrid;
class LabeledEdit;
class QLabel;
class QPushButton;
class TagFilterBox;

// The manager's main window: the tag filter, three pages stacked in one place (the item
// list, the item editor, the about page) and the buttons that switch between them.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    // Shows the window at once, opens the catalogue exeDir/itembase.ini and lists it.
    explicit TForm1(const QString& exeDir, QWidget* parent = nullptr);
    ~TForm1() override;

    QLabel* Label1 = nullptr;
    TagFilterBox* ComboBox1 = nullptr;
    QPushButton* Button6 = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* Button8 = nullptr;
    BevelPanel* Panel2 = nullptr;
    ItemGrid* StringGrid1 = nullptr;
    BevelPanel* Panel1 = nullptr;
    LabeledEdit* LabeledEdit1 = nullptr;
    LabeledEdit* LabeledEdit2 = nullptr;
    LabeledEdit* LabeledEdit3 = nullptr;
    QPushButton* Button5 = nullptr;
    BevelPanel* Panel4 = nullptr;
    QLabel* Label3 = nullptr;
    QPushButton* Button9 = nullptr;

    std::unique_ptr<IniStore> ItemBase;

    // An add is pending from "Добавить предмет" until the save that stores it; the new item
    // takes the number the catalogue on disk gives it then.
    bool AddPending = false;
    // The opened item's number, as its grid row gives it; 0 until an item is opened.
    int EditedItemNo = 0;
    // The opened item's section as it was read when the editor opened it.
    std::uint64_t EditedItemDigest = 0;

    void ComboBox1Change();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button8Click();
    void Button9Click();
    void StringGrid1DblClick();

private:
    void CreateControls();
    void SetFocusOrder();
    void ConnectHandlers();
    void StartUp(const QString& exeDir);
    void ShowPage(QWidget* page, bool takeFocus = true);
    void ShowCatalogueChanged();
    // Ctrl+Z on the list page: the catalogue goes back to before this window's last change.
    void UndoLastChange();
    // After a change this window wrote: remembers it for undo, and says once per session that
    // the catalogue's earlier versions are not being kept, when they are not.
    void RecordChange();
    // Starts publishing after each save when an address is remembered beside the catalogue.
    void StartPublishing();
    // After each change this window wrote, saved again or undone.
    void PublishChange();

    FormMetrics metrics_;
    QString cataloguePath_;
    ChangeUndo changes_;
    bool toldVersionsNotKept_ = false;
    // Only while an address is remembered: the publisher and the line that says it failed.
    std::unique_ptr<CataloguePublisher> publisher_;
    QLabel* publishStatus_ = nullptr;
};
