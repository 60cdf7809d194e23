#pragma once

#include "inistore.h"

#include <QByteArray>
#include <QDateTime>

#include <functional>

// The catalogue as one web page in Russian, UTF-8, for members who have only a browser: the tag
// filter ("Все", then the tags in the catalogue's order) above the names and quantities it lists,
// and the catalogue's date. It loads nothing else, so it works opened from a file as well as
// from any web server; without script it shows every item.
//
// Each row carries the filter entries whose listing (ListItems) holds it, so a choice shows
// exactly the rows the programs' grid shows for that entry. The choice can be given in the
// address as "#tag=<entry>" (0 for "Все") and is kept there. The rows stand once in the page,
// as a table without script; with script they are read as data and only those in view are
// drawn, so a page of 100,000 items opens and searches at once. Every text from the catalogue
// is escaped, and the page's policy lets only its own script and style run.
QByteArray CataloguePage(const IniStore& store, const QDateTime& catalogueDate);

// The same page given to write a piece at a time, its rows as they are made, so that a large
// catalogue's page is never held whole.
void CataloguePage(const IniStore& store, const QDateTime& catalogueDate,
                   const std::function<void(const QByteArray&)>& write);
