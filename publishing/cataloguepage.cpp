#include "cataloguepage.h"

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
tr[hidden] { display: none; }
)";

// Choices come from the address and the list; rows are shown or hidden, never rebuilt, so no
// catalogue text ever passes through the script.
const char kScript[] = R"(
(function () {
  var select = document.getElementById('tag');
  var rows = document.getElementById('items').rows;
  var count = document.getElementById('count');
  var empty = document.getElementById('empty');
  function show(entry) {
    var shown = 0;
    for (var i = 0; i < rows.length; i++) {
      var listed = entry === '0' || rows[i].getAttribute('data-tags').indexOf(' ' + entry + ' ') >= 0;
      rows[i].hidden = !listed;
      if (listed) shown++;
    }
    count.textContent = 'Предметов: ' + shown;
    empty.hidden = shown > 0;
  }
  function fromAddress() {
    var match = /^#tag=(\d+)$/.exec(location.hash);
    var entry = match && Number(match[1]) < select.options.length ? String(Number(match[1])) : '0';
    select.value = entry;
    show(entry);
  }
  select.addEventListener('change', function () {
    try { history.replaceState(null, '', '#tag=' + select.value); } catch (e) {}
    show(select.value);
  });
  window.addEventListener('hashchange', fromAddress);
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
    const IniStore::Snapshot snapshot(store);
    const QStringList entries = TagEntries(store);
    const std::vector<ItemRow> all = ListItems(store, 0);
    std::map<int, QByteArray> entriesOfItem;
    for (int entry = 1; entry < entries.size(); ++entry)
        for (const ItemRow& row : ListItems(store, entry))
            entriesOfItem[row.itemNo] += QByteArray::number(entry) + ' ';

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
    page += "</select>\n<p id=\"count\" role=\"status\">Предметов: " +
            QByteArray::number(static_cast<qsizetype>(all.size())) + "</p>\n";
    page += "<table>\n<thead><tr><th scope=\"col\">Предмет</th><th "
            "scope=\"col\">Количество</th></tr></thead>\n<tbody id=\"items\">\n";
    for (const ItemRow& row : all)
        page += "<tr data-tags=\" " + entriesOfItem[row.itemNo] + "\"><td>" + Escaped(row.name) +
                "</td><td>" + Escaped(row.quantity) + "</td></tr>\n";
    page += "</tbody>\n</table>\n<p id=\"empty\"" + QByteArray(all.empty() ? "" : " hidden") +
            ">Нет предметов.</p>\n</main>\n<script>" + kScript + "</script>\n</body>\n</html>\n";
    return page;
}
