#include "systemreason.h"

#include "fileaccess.h"

#include <QFileInfo>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

const std::array<std::pair<int, const char*>, 8> kReasons{{
    {ENOENT, "нет такого файла или папки"},
    {EACCES, "нет прав доступа"},
    {EPERM, "действие не разрешено"},
    {ENOSPC, "нет места на диске"},
    {EDQUOT, "превышена квота на диске"},
    {EROFS, "файловая система только для чтения"},
    {EISDIR, "это папка, а не файл"},
    {EIO, "ошибка ввода-вывода"},
}};

} // namespace

QString SystemReason(int errorNumber) {
    for (const auto& [code, reason] : kReasons)
        if (code == errorNumber)
            return QString::fromUtf8(reason);
    return QStringLiteral("ошибка системы: «%1»")
        .arg(QString::fromLocal8Bit(std::strerror(errorNumber)));
}

QString SystemReason(const QFileDevice& file) {
    const QString text = file.errorString();
    for (const auto& [code, reason] : kReasons)
        if (text.contains(QString::fromLocal8Bit(std::strerror(code)), Qt::CaseInsensitive))
            return QString::fromUtf8(reason);
    return QStringLiteral("ошибка системы: «%1»").arg(text);
}

QString FolderWriteReason(const QString& path) {
    const QString folder = QFileInfo(path).absolutePath();
    const int error = FolderWriteError(folder);
    return error == 0 ? QString() : SystemReason(error);
}
