/*
 * Keeps one publishing target in the [publish] section of publish.ini, in the catalogue's
 * directory. Remember checks the address first and touches the disk only when it passes, then
 * replaces the whole section in one batch. Read takes the section back and treats a blank url as
 * nothing remembered; Forget asks Read whether there is anything to erase.
 */
#include "publishsettings.h"

#include "ansicodec.h"
#include "fileaccess.h"
#include "inistore.h"
#include "operationerror.h"
#include "parsedurl.h"
#include "settingspolicy.h"
#include "urlrules.h"

#include <QFileInfo>
#include <QUrl>

namespace {

const QString kSection = QStringLiteral("publish");

QString Key(const char* name) {
    return QString::fromLatin1(name);
}

// The file holds Windows-1251: an address the code page cannot spell is kept percent-encoded,
// which every transfer reads as the same address.
QString StoredForm(const QString& url) {
    // ToAnsi puts "?" for a character outside the code page, so an address that would be damaged
    // comes back different. The encoded form is plain ASCII and survives.
    if (FromAnsi(ToAnsi(url)) == url)
        return url;
    return QString::fromLatin1(QUrl(url).toEncoded());
}

} // namespace

PublishSettings::PublishSettings(const QString& cataloguePath)
    : path_(QFileInfo(cataloguePath).absolutePath() + QStringLiteral("/publish.ini")) {}

std::optional<PublishTarget> PublishSettings::Read() const {
    const IniStore store(path_);
    const IniStore::Snapshot snapshot(store);
    PublishTarget target;
    target.url = WithoutEndBlanks(store.ReadString(kSection, Key("url"), {}));
    if (target.url.isEmpty())
        return std::nullopt;
    target.html = store.ReadInteger(kSection, Key("html"), 0) != 0;
    target.tls = store.ReadInteger(kSection, Key("tls"), 0) != 0;
    target.caFile = store.ReadString(kSection, Key("cacert"), {});
    return target;
}

void PublishSettings::Remember(const PublishTarget& target) {
    const QString url = StoredForm(WithoutEndBlanks(target.url));
    const std::optional<ParsedUrl> parsed = ParsedUrl::Parse(SentForm(url));
    if (parsed && !parsed->Password().isEmpty())
        throw OperationError(QStringLiteral("адрес %1 не запомнен: пароль в адресе не хранится; "
                                            "запишите его в ~/.netrc")
                                 .arg(MaskUrlPassword(url)));
    // Measured on the stored form, which percent-encoding can lengthen: a letter of two UTF-8
    // bytes becomes six characters.
    if (url.size() > kLongestStoredAddress || target.caFile.size() > kLongestStoredAddress)
        throw OperationError(
            QStringLiteral("адрес %1 не запомнен: он слишком длинный").arg(MaskUrlPassword(url)));
    SettingsPolicy::CreateOwnerOnly(path_);
    IniStore store(path_);
    IniStore::Batch batch(store);
    store.EraseSection(kSection);
    store.WriteString(kSection, Key("url"), url);
    // Only flags that are set get a key: Read takes a missing one as 0, and the erased section
    // holds no old value.
    if (target.html)
        store.WriteInteger(kSection, Key("html"), 1);
    if (target.tls)
        store.WriteInteger(kSection, Key("tls"), 1);
    if (!target.caFile.isEmpty())
        store.WriteString(kSection, Key("cacert"), target.caFile);
    batch.Commit();
}

bool PublishSettings::Forget() {
    if (!Read())
        return false;
    IniStore store(path_);
    store.EraseSection(kSection);
    // A failed removal is ignored, because the url is already erased and Read finds nothing either
    // way.
    if (store.SectionCount() == 0)
        (void)RemoveFile(path_);
    return true;
}
