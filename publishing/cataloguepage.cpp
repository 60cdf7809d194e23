/*
 * Writes the catalogue as one HTML page: the head with its policy, the tag choices and controls
 * first, then one piece for each row, then the tail with the script. Rows and their tag entries
 * come from the catalogue index when there is one, otherwise from listing the store entry by
 * entry; both ways end in the same row writer. The overload that returns bytes merely joins the
 * pieces.
 */
#include "cataloguepage.h"

#include "catalogueindex.h"
#include "cataloguelisting.h"
#include "cataloguepageassets.h"

#include <QCryptographicHash>
#include <QLocale>

#include <map>

namespace {

// Besides the ampersand and the angle brackets this replaces the double quote, so the result also
// fits inside a quoted attribute. The page's script turns just these four entities back.
QByteArray Escaped(const QString& text) {
    return text.toHtmlEscaped().toUtf8();
}

// The browser hashes the exact text between the tags, so style and script must be written there
// unchanged: one added space or line end and the policy would block them.
QByteArray SourceHash(const char* source) {
    return "'sha256-" +
           QCryptographicHash::hash(QByteArray(source), QCryptographicHash::Sha256).toBase64() +
           "'";
}

} // namespace

QByteArray CataloguePage(const IniStore& store, const QDateTime& catalogueDate) {
    QByteArray page;
    CataloguePage(store, catalogueDate, [&](const QByteArray& piece) { page += piece; });
    return page;
}

void CataloguePage(const IniStore& store, const QDateTime& catalogueDate,
                   const std::function<void(const QByteArray&)>& write) {
    // Lives until the function returns, so it spans the indexed rows too, which are made into text
    // only while being written.
    const IniStore::Snapshot snapshot(store);
    const QStringList entries = TagEntries(store);
    const std::shared_ptr<const CatalogueIndex> index = CatalogueIndex::Of(store);
    // The rows in order, each with the entries whose listing holds it (ascending). Through the
    // index a row is a position, made into text only as it is written, and its entries come
    // from the tags its item carries, in one walk: no row's text is held beside the file.
    ItemPositions positions;
    std::vector<ItemRow> rows;
    // With starts 0, 2, 2, 3 and entries 1, 3, 2, position 0 has entries 1 and 3, position 1 has
    // none and position 2 has entry 2. The last position needs a start after it as well.
    std::vector<std::size_t> entryStart; // entriesOf[entryStart[p] ...] for position p
    std::vector<std::uint32_t> entriesOf;
    std::map<int, QByteArray> entriesOfItem;
    if (index) {
        positions = index->Positions(0);
        CatalogueIndex::EntriesByPosition lists =
            index->EntriesOfPositions(static_cast<int>(entries.size()));
        entryStart = std::move(lists.start);
        entriesOf = std::move(lists.entries);
    } else {
        // Entry 0 is the whole list and is not recorded in the rows, since the script takes it to
        // match everything. Counting up from 1 keeps each item's entries ascending.
        rows = ListItems(store, 0);
        for (int entry = 1; entry < entries.size(); ++entry)
            for (const ItemRow& row : ListItems(store, entry))
                entriesOfItem[row.itemNo] += QByteArray::number(entry) + ' ';
    }
    const std::size_t rowCount = index ? positions.size() : rows.size();

    const QLocale russian(QLocale::Russian, QLocale::Russia);
    QByteArray page = "<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n"
                      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                      "style-src " +
                      SourceHash(kCataloguePageStyle) + "; script-src " +
                      SourceHash(kCataloguePageScript) +
                      "\">\n<title>Каталог Ловарда</title>\n<style>" + kCataloguePageStyle +
                      "</style>\n</head>\n<body>\n<main>\n<h1>Каталог Ловарда</h1>\n";
    page += "<p class=\"date\">Каталог от <time datetime=\"" +
            Escaped(catalogueDate.toString(Qt::ISODate)) + "\">" +
            Escaped(russian.toString(catalogueDate, QStringLiteral("d MMMM yyyy, HH:mm"))) +
            "</time></p>\n";
    page += "<label for=\"tag\">Отобразить по тегу</label>\n<select id=\"tag\">\n";
    // The option's value is the entry's number, the same one the rows carry in data-t; the script
    // compares the two.
    for (int entry = 0; entry < entries.size(); ++entry)
        page += "<option value=\"" + QByteArray::number(entry) + "\">" + Escaped(entries[entry]) +
                "</option>\n";
    // Hidden until the script shows it, as search and order do nothing without script. The order
    // values are the keys of the script's comparisons; the empty one has no comparison and keeps
    // the catalogue's order.
    page += "</select>\n<div class=\"tools\" id=\"tools\" hidden>\n"
            "<div><label for=\"search\">Поиск по названию</label>\n"
            "<input type=\"search\" id=\"search\" autocomplete=\"off\"></div>\n"
            "<div><label for=\"order\">Порядок</label>\n<select id=\"order\">\n"
            "<option value=\"\">как в каталоге</option>\n"
            "<option value=\"name\">по названию, А–Я</option>\n"
            "<option value=\"name-desc\">по названию, Я–А</option>\n"
            "<option value=\"quantity\">по количеству, от меньшего</option>\n"
            "<option value=\"quantity-desc\">по количеству, от большего</option>\n"
            "</select></div>\n</div>\n";
    page += "<p id=\"count\" role=\"status\">Предметов: " +
            QByteArray::number(static_cast<qsizetype>(rowCount)) + "</p>\n";
    // With script on, the browser keeps the content of noscript as plain text, which the script
    // reads and replaces with its own table.
    page += "<noscript id=\"rows\"><table>\n<thead><tr><th scope=\"col\">Предмет</th><th "
            "scope=\"col\">Количество</th></tr></thead>\n<tbody>\n";
    write(page);
    // The rows' optional end tags are left out, and no line ends between them (it would end up
    // in the last cell's text): the page's bytes are mostly rows. The script finds a row's
    // parts by this markup.
    const auto writeRow = [&](const ItemRow& row, const QByteArray& tags) {
        // The script finds the name six characters after the closing quote of data-t, so this
        // markup and its reader must change together. Entries 1 and 3 arrive as "1 3 " and are
        // written as "1 3"; the script puts a space on both sides, so that entry 1 does not match
        // 11.
        write("<tr data-t=\"" + tags.trimmed() + "\"><td>" + Escaped(row.name) + "<td>" +
              Escaped(row.quantity));
    };
    if (index) {
        for (const std::uint32_t position : positions) {
            QByteArray tags;
            for (std::size_t e = entryStart[position]; e < entryStart[position + 1]; ++e)
                tags += QByteArray::number(entriesOf[e]) + ' ';
            writeRow(IndexedItemRow(*index, position), tags);
        }
    } else {
        // An item without entries gets an empty list here and so shows under entry 0 alone.
        for (const ItemRow& row : rows)
            writeRow(row, entriesOfItem[row.itemNo]);
    }
    // The first "<" of this piece ends the last row's quantity for the script. The script runs as
    // soon as it is parsed, so it must come after the elements it looks up.
    write("</tbody>\n</table></noscript>\n<p id=\"empty\"" +
          QByteArray(rowCount == 0 ? "" : " hidden") + ">Нет предметов.</p>\n</main>\n<script>" +
          kCataloguePageScript + "</script>\n</body>\n</html>\n");
}
