#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class ItemGrid;
class QIcon;
class QComboBox;
class QLineEdit;
class QRect;
class QWidget;

// A catalogue text as the programs store it: Windows-1251 with CR LF line ends.
QByteArray AsStored(const QString& text);

// A file's content as text, its CR LF line ends shown as "\n"; "<no file>" when missing.
QString FileText(const QString& path);

// Writes the bytes as the whole file (a failure fails the running test).
void WriteFileBytes(const QString& path, const QByteArray& bytes);

// The grid's rows as the user reads them: "name quantity number".
QStringList ShownRows(const ItemGrid& grid);

// The drop-down's entries, in order.
QStringList Entries(const QComboBox& box);

// A left click in the middle of a visible control.
void Click(QWidget* control);

// Types text into the focused part of target, key by key (Cyrillic included).
void TypeText(QWidget* target, const QString& text);

// Replaces an edit's text as a user does: click into it, select all, delete, type.
void ReplaceText(QLineEdit* edit, const QString& text);

// Opens the drop-down and clicks the entry.
void ChooseFromList(QComboBox& box, int entry);

// Clicks the row, making it the current one.
void ClickRow(ItemGrid& grid, int row);

// Clicks, then double-clicks, the row: what a user's double click is to the grid.
void DoubleClickRow(ItemGrid& grid, int row);

// Checks that the window's control stands at place in the client area of its parent (the window
// itself where parent is empty), showing text; a failure fails the running test.
void CheckControlPlace(const QWidget& window, const QString& control, const QString& parent,
                       const QRect& place, const QString& text);

// The names of the controls the focus passes through: start, then one per Tab, steps in all.
QStringList TabOrder(QWidget* start, int steps);

// The name a screen reader announces for the control: its accessible name, or the text of
// the label that labels it where its name is only its content.
QString AccessibleName(QWidget* control);

// The installed icon sizes ("32x32") of the program (as "lovard-manager") at which icon shows
// another picture, or none at all; empty when the window shows what the desktop shows.
QStringList IconSizesUnlikeInstalled(const QIcon& icon, const QString& programName);
