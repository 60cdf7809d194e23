#pragma once

// The style and the script of the catalogue's web page, as they go into it whole: the page's
// policy lets exactly these texts run, by their hashes.
//
// The page's items stand once in it, as the rows of a table inside <noscript>: a browser
// without script shows that table, and one with script reads the same rows as a single text
// (it does not build them into the document), keeps them as arrays and draws only the rows in
// view into the table #items, whose rows are thus exactly the ones a person can see.
extern const char kCataloguePageStyle[];
extern const char kCataloguePageScript[];
