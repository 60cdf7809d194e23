#include "cataloguepageassets.h"

// Fixed column widths keep the columns still while the drawn rows change, and let a long
// quantity wrap inside its column instead of widening the table past a narrow screen.
const char kCataloguePageStyle[] = R"(
:root { color-scheme: light dark; --line: #8884; --accent: #2a6db0; }
body { margin: 0; font: 16px/1.4 system-ui, sans-serif; overflow-anchor: none; }
main { max-width: 40rem; margin: 0 auto; padding: 1rem; }
h1 { font-size: 1.4rem; margin: 0 0 .25rem; }
.date { margin: 0 0 1rem; opacity: .75; }
label { display: block; margin-bottom: .25rem; }
select { width: 100%; font: inherit; padding: .5rem; }
select:focus-visible { outline: 3px solid var(--accent); outline-offset: 2px; }
#count { margin: .75rem 0 .25rem; }
table { width: 100%; border-collapse: collapse; table-layout: fixed; }
th, td { padding: .5rem .25rem; border-bottom: 1px solid var(--line); vertical-align: top; }
th { text-align: left; }
td { overflow-wrap: anywhere; white-space: pre-wrap; }
th:last-child, td:last-child { text-align: right; width: 8rem; }
.gap td { padding: 0; border: 0; }
[hidden] { display: none !important; }
.tools { display: flex; flex-wrap: wrap; gap: .5rem 1rem; margin-top: .75rem; }
.tools > div { flex: 1 1 12rem; }
input { box-sizing: border-box; width: 100%; font: inherit; padding: .5rem; }
input:focus-visible { outline: 3px solid var(--accent); outline-offset: 2px; }
)";

// The rows are read from the <noscript> text by their fixed markup: every catalogue text in it
// is escaped, so "<" only ever opens that markup. Texts reach the document through textContent
// and attribute values only, never as markup.
const char kCataloguePageScript[] = R"(
(function () {
  var select = document.getElementById('tag');
  var search = document.getElementById('search');
  var order = document.getElementById('order');
  var count = document.getElementById('count');
  var empty = document.getElementById('empty');
  var source = document.getElementById('rows');
  // Names are searched without regard to case, and "ё" stands for "е".
  function folded(text) { return text.toLowerCase().replace(/ё/g, 'е'); }

  // A row of the text: <tr data-t="1 3"><td>name<td>quantity, up to the next row or the end.
  // No text holds "<", so the next "<" ends a quantity.
  var names = [], quantities = [], tags = [], foldedNames = [];
  (function read(text) {
    var entities = { '&lt;': '<', '&gt;': '>', '&quot;': '"', '&amp;': '&' };
    function plain(html) {
      return html.indexOf('&') < 0 ? html : html.replace(/&(lt|gt|quot|amp);/g, function (e) { return entities[e]; });
    }
    // Folding the whole text at once is far quicker than name by name; it keeps every place
    // in the text unless a letter lowers to two ("İ"), and then the names are folded alone.
    var lowered = text.indexOf('\u0130') < 0 ? folded(text) : null;
    var opening = '<tr data-t="';
    for (var at = text.indexOf(opening); at >= 0; at = text.indexOf(opening, at)) {
      var tagsEnd = text.indexOf('"', at + opening.length);
      var nameEnd = text.indexOf('<td>', tagsEnd + 6);
      var end = text.indexOf('<', nameEnd + 4);
      // A page cut short in its transfer lists the rows that came whole.
      if (tagsEnd < 0 || nameEnd < 0 || end < 0) break;
      var name = plain(text.slice(tagsEnd + 6, nameEnd));
      tags.push(' ' + text.slice(at + opening.length, tagsEnd) + ' ');
      names.push(name);
      foldedNames.push(lowered === null ? folded(name) : plain(lowered.slice(tagsEnd + 6, nameEnd)));
      quantities.push(plain(text.slice(nameEnd + 4, end)));
      at = end;
    }
  })(source.textContent);

  function element(name, text) {
    var made = document.createElement(name);
    if (text !== undefined) made.textContent = text;
    return made;
  }
  function gap() {
    var group = element('tbody'), row = element('tr'), cell = element('td');
    group.className = 'gap';
    group.setAttribute('aria-hidden', 'true');
    cell.colSpan = 2;
    row.appendChild(cell);
    group.appendChild(row);
    return { group: group, cell: cell };
  }
  var table = element('table'), head = element('thead'), headRow = element('tr');
  ['Предмет', 'Количество'].forEach(function (text) {
    var cell = element('th', text);
    cell.scope = 'col';
    headRow.appendChild(cell);
  });
  head.appendChild(headRow);
  var above = gap(), below = gap(), body = element('tbody');
  body.id = 'items';
  table.appendChild(head);
  table.appendChild(above.group);
  table.appendChild(body);
  table.appendChild(below.group);
  source.parentNode.replaceChild(table, source);

  var collator = window.Intl ? new Intl.Collator('ru', { numeric: true }) : null;
  function compareText(a, b) {
    return collator ? collator.compare(a, b) : (a < b ? -1 : a > b ? 1 : 0);
  }
  // A quantity sorts as a number when it is one, and after every number when it is not; the
  // numbers are read when an order by quantity is first chosen.
  var numbers = null;
  function readNumbers() {
    numbers = quantities.map(function (text) {
      text = text.trim();
      return /^[+-]?\d+$/.test(text) ? Number(text) : NaN;
    });
  }
  function byName(a, b) { return compareText(names[a], names[b]); }
  function byQuantity(direction) {
    return function (a, b) {
      if (!numbers) readNumbers();
      var x = numbers[a], y = numbers[b];
      if (isNaN(x) || isNaN(y)) {
        if (!isNaN(x)) return -1;
        if (!isNaN(y)) return 1;
        return compareText(quantities[a], quantities[b]);
      }
      return direction * (x - y);
    };
  }
  var comparisons = {
    'name': byName,
    'name-desc': function (a, b) { return byName(b, a); },
    'quantity': byQuantity(1),
    'quantity-desc': byQuantity(-1)
  };
  // Each order is worked out once, on its first use, as the items' places in that order.
  var orders = {};
  function ordered(how) {
    if (!orders[how]) {
      var places = new Array(names.length);
      for (var i = 0; i < places.length; i++) places[i] = i;
      if (comparisons[how]) places.sort(comparisons[how]);
      orders[how] = places;
    }
    return orders[how];
  }

  // The items listed, in the order shown, and what they were chosen by: a search that only
  // grows the last one's text looks within the last result.
  var shown = [], chosen = null;
  function choose() {
    var now = { entry: select.value, wanted: folded(search.value.trim()), how: order.value };
    var within = chosen && chosen.entry === now.entry && chosen.how === now.how &&
                 now.wanted.indexOf(chosen.wanted) >= 0;
    var from = within ? shown : ordered(now.how);
    var mark = ' ' + now.entry + ' ', all = now.entry === '0', wanted = now.wanted;
    var kept = [];
    for (var k = 0; k < from.length; k++) {
      var i = from[k];
      if ((all || tags[i].indexOf(mark) >= 0) && (wanted === '' || foldedNames[i].indexOf(wanted) >= 0))
        kept.push(i);
    }
    shown = kept;
    chosen = now;
    count.textContent = 'Предметов: ' + shown.length;
    empty.hidden = shown.length > 0;
    draw(true);
  }

  // Only the rows in view are drawn, and a few beyond; the gaps above and below stand for the
  // rest at the height of an average row, and the row at the top of the view is drawn where
  // that height places it, so the list moves evenly under the scroll bar.
  var rowHeight = 0, drawnFrom = -1, spare = 4;
  function row(i) {
    var made = element('tr');
    made.setAttribute('data-tags', tags[i]);
    made.appendChild(element('td', names[i]));
    made.appendChild(element('td', quantities[i]));
    return made;
  }
  function draw(again) {
    var height = rowHeight || 40;
    // How far the view's top lies below the list's first row.
    var into = -head.getBoundingClientRect().bottom;
    var top = Math.max(0, Math.min(shown.length - 1, Math.floor(into / height)));
    var from = Math.max(0, top - spare);
    if (!again && from === drawnFrom) return;
    var room = window.innerHeight + spare * height;
    var rows = document.createDocumentFragment(), to = from;
    body.textContent = '';
    // Rows are added until those from the top one fill the view: rows of wrapped names are
    // taller than the average, and then fewer are needed.
    while (to < shown.length) {
      var stop = Math.min(shown.length, to + Math.ceil(room / height) + spare);
      for (; to < stop; to++) rows.appendChild(row(shown[to]));
      body.appendChild(rows);
      var first = body.rows[top - from];
      if (!first || body.getBoundingClientRect().bottom - first.getBoundingClientRect().top >= room) break;
    }
    if (!rowHeight && body.rows.length) {
      rowHeight = Math.max(1, body.getBoundingClientRect().height / body.rows.length);
      draw(true);
      return;
    }
    var offset = body.rows.length ? body.rows[top - from].getBoundingClientRect().top -
                                    body.getBoundingClientRect().top : 0;
    var gapAbove = Math.max(0, top * height - offset), gapBelow = (shown.length - to) * height;
    above.cell.style.height = gapAbove + 'px';
    below.cell.style.height = gapBelow + 'px';
    above.group.hidden = gapAbove === 0;
    below.group.hidden = gapBelow === 0;
    drawnFrom = from;
  }
  window.addEventListener('scroll', function () { draw(false); });
  window.addEventListener('resize', function () { rowHeight = 0; draw(true); });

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
    choose();
  }
  select.addEventListener('change', function () {
    try { history.replaceState(null, '', addressOf(select.value)); } catch (e) {}
    choose();
  });
  search.addEventListener('input', choose);
  order.addEventListener('change', choose);
  window.addEventListener('hashchange', fromAddress);
  document.getElementById('tools').hidden = false;
  fromAddress();
})();
)";
