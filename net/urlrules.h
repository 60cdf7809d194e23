#pragma once

#include <QByteArray>
#include <QString>

// Rules every address follows on its way to a transfer and into every text a user sees.

// The settings store reads a value up to 2047 characters: a stored address this long or longer
// may have been cut, and would fetch an address other than the one stored.
constexpr qsizetype kLongestStoredAddress = 2046;

// text without the blanks and tabs at its ends: a pasted address often ends in one, and the
// Windows INI functions drop them on reading.
QString WithoutEndBlanks(const QString& text);

// url as a transfer sends it: UTF-8, with its blanks as "%20" (addresses are typed or pasted
// with blanks, "my catalogue.ini", which curl refuses).
QByteArray SentForm(const QString& url);

// url as given, with the password of its user-info replaced by "***"
// ("http://user:***@host/x"). An address curl cannot parse is returned unchanged when it holds
// no "@"; otherwise everything between its scheme and its last "@" is replaced.
QString MaskUrlPassword(const QString& url);

// Whether two addresses name the same server: the same scheme, host (letter case aside) and
// port (the scheme's own when none is written). False when either is no address.
bool SameOrigin(const QString& first, const QString& second);
