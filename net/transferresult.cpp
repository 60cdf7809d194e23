/*
 * Recognises TLS mismatches from the wording of replies and error details, by case-insensitive
 * patterns built once on first use.
 */
#include "transferresult.h"

#include <QRegularExpression>

bool TransferResult::TlsDemanded() const {
    static const QRegularExpression demand(
        QStringLiteral("^534|encrypt|\\bTLS\\b|\\bSSL\\b|cleartext"),
        QRegularExpression::CaseInsensitiveOption);
    // The leading digit keeps this to refusals: "530 ... must use encryption" matches, "234 AUTH
    // TLS ok" does not.
    return (serverReply.startsWith(u'4') || serverReply.startsWith(u'5')) &&
           demand.match(serverReply).hasMatch();
}

bool TransferResult::PlainTextWhereTlsExpected() const {
    static const QRegularExpression plain(
        QStringLiteral("wrong version number|packet length too long|unexpected TLS packet"),
        QRegularExpression::CaseInsensitiveOption);
    return fault != TransferFault::None && plain.match(detail).hasMatch();
}
