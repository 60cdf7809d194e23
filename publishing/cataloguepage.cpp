#include "cataloguepage.h"

#include "catalogueindex.h"
#include "cataloguelisting.h"

#include <QCryptographicHash>
#include <QLocale>

#include <map>

namespace {

const char kStyle[] = R"(
:root { color-scheme: light dark; --line: #8884; --accent: #2a6db0; }
body { margin: 0; font: 16px/1.4 system-ui, sans-serif; }
main { max-width: 40rem; margin: 0 auto; padding: 1rem; }
h1 { font-size: 1.4rem; margin: 0 0 .25rem; }
.date { margin: 0 0 1rem; opacity: .75; }
label { display: block; margin-bottom: .25rem; }
select { width: 100%; font: inherit; padding: .5rem; }
select:focus-visible { outline: 3px solid var(--accent); outline-offset: 2px; }
#count { margin: .75rem 0 .25rem; }
table { width: 100%; border-collapse: collapse; }
th, td { padding: .5rem .25rem; border-bottom: 1px solid var(--line); vertical-align: top; }
th { text-align: left; }
td { overflow-wrap: anywhere; white-space: pre-wrap; }
th:last-child, td:last-child { text-align: right; white-space: nowrap; width: 1%; }
[hidden] { display: none !important; }
.tools { display: flex; flex-wrap: wrap; gap: .5rem 1rem; margin-top: .75rem; }
.tools > div { flex: 1 1 12rem; }
input { box-sizing: border-box; width: 100%; font: inherit; padding: .5rem; }
input:focus-visible { outline: 3px solid var(--accent); outline-offset: 2px; }
)";

// Choices come from the address and the controls; rows are shown, hidden and moved, never
// rebuilt, so no catalogue text ever passes through the script into markup. Without script
// the page shows every item in the catalogue's order and the search and order stay hidden.
const char kScript[] = R"(
(function () {
  var select = document.getElementById('tag');
  var search = document.getElementById('search');
  var order = document.getElementById('order');
  var body = document.getElementById('items');
  var count = document.getElementById('count');
  var empty = document.getElementById('empty');
  var rows = Array.prototype.slice.call(body.rows);
  // Names are searched without regard to case, and "ё" stands for "е".
  function folded(text) { return text.toLowerCase().replace(/ё/g, 'е'); }
  var names = rows.map(function (row) { return folded(row.cells[0].textContent); });
  var collator = window.Intl ? new Intl.Collator('ru', { numeric: true }) : null;
  function compareText(a, b) {
    return collator ? collator.compare(a, b) : (a < b ? -1 : a > b ? 1 : 0);
  }
  // A quantity sorts as a number when it is one, and after every number when it is not.
  function quantity(row) {
    var text = row.cells[1].textContent.trim();
    return /^[+-]?\d+$/.test(text) ? Number(text) : NaN;
  }
  function byName(a, b) { return compareText(a.cells[0].textContent, b.cells[0].textContent); }
  function byQuantity(direction) {
    return function (a, b) {
      var x = quantity(a), y = quantity(b);
      if (isNaN(x) || isNaN(y)) {
        if (!isNaN(x)) return -1;
        if (!isNaN(y)) return 1;
        return compareText(a.cells[1].textContent, b.cells[1].textContent);
      }
      return direction * (x - y);
    };
  }
  function arrange() {
    var how = order.value;
    var sorted = rows.slice();
    if (how === 'name') sorted.sort(byName);
    if (how === 'name-desc') sorted.sort(function (a, b) { return byName(b, a); });
    if (how === 'quantity') sorted.sort(byQuantity(1));
    if (how === 'quantity-desc') sorted.sort(byQuantity(-1));
    sorted.forEach(function (row) { body.appendChild(row); });
  }
  function show() {
    var entry = select.value;
    var wanted = folded(search.value.trim());
    var shown = 0;
    rows.forEach(function (row, i) {
      var listed = (entry === '0' || row.getAttribute('data-tags').indexOf(' ' + entry + ' ') >= 0) &&
                   (wanted === '' || names[i].indexOf(wanted) >= 0);
      row.hidden = !listed;
      if (listed) shown++;
    });
    count.textContent = 'Предметов: ' + shown;
    empty.hidden = shown > 0;
  }
  // "#tag=Броня" names the first entry of that text, "#tag=2" the entry at that place.
  function entryOf(hash) {
    var match = /^#tag=(.*)$/.exec(hash);
    if (!match) return '0';
    var value;
    try { value = decodeURIComponent(match[1]); } catch (e) { return '0'; }
    if (/^\d+$/.test(value)) return Number(value) < select.options.length ? String(Number(value)) : '0';
    for (var i = 1; i < select.options.length; i++)
      if (select.options[i].textContent === value) return String(i);
    return '0';
  }
  // A tag goes into the address by its text, unless that text reads as a number or an
  // earlier entry bears it too: then by its place.
  function addressOf(entry) {
    if (entry === '0') return '#tag=0';
    var named = '#tag=' + encodeURIComponent(select.options[Number(entry)].textContent);
    var text = select.options[Number(entry)].textContent;
    return /^\d+$/.test(text) || entryOf(named) !== entry ? '#tag=' + entry : named;
  }
  function fromAddress() {
    select.value = entryOf(location.hash);
    show();
  }
  select.addEventListener('change', function () {
    try { history.replaceState(null, '', addressOf(select.value)); } catch (e) {}
    show();
  });
  search.addEventListener('input', show);
  order.addEventListener('change', arrange);
  window.addEventListener('hashchange', fromAddress);
  document.getElementById('tools').hidden = false;
  arrange();
  fromAddress();
})();
)";

QByteArray Escaped(const QString& text) {
    return text.toHtmlEscaped().toUtf8();
}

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
    const IniStore::Snapshot snapshot(store);
    const QStringList entries = TagEntries(store);
    const std::shared_ptr<const CatalogueIndex> index = CatalogueIndex::Of(store);
    // The rows in order, each with the entries whose listing holds it (ascending). Through the
    // index a row is a position, made into text only as it is written, and its entries come
    // from the tags its item carries, in one walk: no row's text is held beside the file.
    ItemPositions positions;
    std::vector<ItemRow> rows;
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
                      SourceHash(kStyle) + "; script-src " + SourceHash(kScript) +
                      "\">\n<title>Каталог Ловарда</title>\n<style>" + kStyle +
                      "</style>\n</head>\n<body>\n<main>\n<h1>Каталог Ловарда</h1>\n";
    page += "<p class=\"date\">Каталог от <time datetime=\"" +
            Escaped(catalogueDate.toString(Qt::ISODate)) + "\">" +
            Escaped(russian.toString(catalogueDate, QStringLiteral("d MMMM yyyy, HH:mm"))) +
            "</time></p>\n";
    page += "<label for=\"tag\">Отобразить по тегу</label>\n<select id=\"tag\">\n";
    for (int entry = 0; entry < entries.size(); ++entry)
        page += "<option value=\"" + QByteArray::number(entry) + "\">" + Escaped(entries[entry]) +
                "</option>\n";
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
    page += "<table>\n<thead><tr><th scope=\"col\">Предмет</th><th "
            "scope=\"col\">Количество</th></tr></thead>\n<tbody id=\"items\">\n";
    write(page);
    const auto writeRow = [&](const ItemRow& row, const QByteArray& tags) {
        write("<tr data-tags=\" " + tags + "\"><td>" + Escaped(row.name) + "</td><td>" +
              Escaped(row.quantity) + "</td></tr>\n");
    };
    if (index) {
        for (const std::uint32_t position : positions) {
            QByteArray tags;
            for (std::size_t e = entryStart[position]; e < entryStart[position + 1]; ++e)
                tags += QByteArray::number(entriesOf[e]) + ' ';
            writeRow(IndexedItemRow(*index, position), tags);
        }
    } else {
        for (const ItemRow& row : rows)
            writeRow(row, entriesOfItem[row.itemNo]);
    }
    write("</tbody>\n</table>\n<p id=\"empty\"" + QByteArray(rowCount == 0 ? "" : " hidden") +
          ">Нет предметов.</p>\n</main>\n<script>" + kScript + "</script>\n</body>\n</html>\n");
}
