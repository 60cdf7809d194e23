/*
 * Reads, writes, backs up and replaces the files of a command, turning failures into
 * OperationError texts that name the path. Reading the catalogue checks what stands at the path
 * and hands back a stamp; the replacement takes that stamp, so the read must come first. Both
 * forms of output and both forms of replacement end in the one that takes a producer, which is
 * where errors are handled.
 */
#include "toolfiles.h"

#include "inistore.h"
#include "operationerror.h"
#include "systemreason.h"
#include "versionkeeper.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>

namespace {

[[noreturn]] void Fail(const QString& path, const QString& reason) {
    throw OperationError(QStringLiteral("%1: %2").arg(path, reason));
}

// What stands at path, as the keeper is told when it is no file to read.
QFileInfo RequireRegularFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        Fail(path, QStringLiteral("файл не найден"));
    // A folder is told apart before the general test, which would refuse it too but with a vaguer
    // message.
    if (info.isDir())
        Fail(path, QStringLiteral("это папка, а не файл"));
    if (!info.isFile())
        Fail(path, QStringLiteral("это не обычный файл"));
    return info;
}

[[noreturn]] void FailUnreadable(const QString& path, const QFileInfo& info) {
    // Missing read permission is the one cause named; otherwise the message stays general.
    Fail(path, info.isReadable() ? QStringLiteral("не удаётся прочитать")
                                 : QStringLiteral("не удаётся прочитать: нет прав на чтение"));
}

} // namespace

QByteArray ReadCatalogue(const QString& path, FileStamp* stamp) {
    const QFileInfo info = RequireRegularFile(path);
    FileContent content = ReadRegularFile(path);
    // The file can vanish or change its kind between the check above and this read, so the state
    // is judged again from the stamp of the read itself.
    if (content.stamp.state == FileStamp::State::Missing)
        Fail(path, QStringLiteral("файл не найден"));
    if (content.stamp.state != FileStamp::State::Present)
        FailUnreadable(path, info);
    if (stamp)
        *stamp = content.stamp;
    // A member of a local object is not moved by a plain return; without the move the bytes would
    // be taken as a copy.
    return std::move(content.bytes);
}

void RequireCatalogue(const QString& path) {
    const QFileInfo info = RequireRegularFile(path);
    // Knowing it may be read is enough: the store reads it whole right after, and a first read
    // here would cost as much as that one.
    if (!MayRead(path))
        FailUnreadable(path, info);
}

QByteArray ReadInput(const QString& path) {
    QFile file;
    if (path == QLatin1String("-")) {
        if (!file.open(stdin, QIODevice::ReadOnly))
            Fail(QStringLiteral("стандартный ввод"), QStringLiteral("не удаётся прочитать"));
        return file.readAll();
    }
    // Only a missing path and a folder are refused here, unlike in ReadCatalogue, so an input may
    // also be a pipe or a device.
    const QFileInfo info(path);
    if (!info.exists())
        Fail(path, QStringLiteral("файл не найден"));
    if (info.isDir())
        Fail(path, QStringLiteral("это папка, а не файл"));
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        Fail(path, QStringLiteral("не удаётся прочитать: %1").arg(SystemReason(file)));
    QByteArray bytes = file.readAll();
    // readAll returns whatever it got before an error, so a partial read shows only in the error
    // state.
    if (file.error() != QFileDevice::NoError)
        Fail(path, QStringLiteral("не удаётся прочитать: %1").arg(SystemReason(file)));
    return bytes;
}

void WriteOutput(const QString& path, const QByteArray& bytes) {
    WriteOutput(path, [&](const PieceWriter& write) { write(bytes); });
}

void WriteOutput(const QString& path, const std::function<void(const PieceWriter&)>& produce) {
    if (path == QLatin1String("-")) {
        produce([](const QByteArray& piece) {
            if (std::fwrite(piece.constData(), 1, size_t(piece.size()), stdout) !=
                size_t(piece.size()))
                Fail(QStringLiteral("стандартный вывод"), QStringLiteral("не удаётся записать"));
        });
        // Bytes that fwrite accepted may still sit in the stdio buffer; a full disk or closed pipe
        // can surface only at this flush.
        if (std::fflush(stdout) != 0)
            Fail(QStringLiteral("стандартный вывод"), QStringLiteral("не удаётся записать"));
        return;
    }
    if (QFileInfo(path).isDir())
        Fail(path, QStringLiteral("это папка, а не файл"));
    int error = 0;
    const std::optional<FileStamp> written = ReplaceFileFrom(
        path,
        [&](const FilePieceSink& write) {
            // Pieces are often a row or less: each would be a system call of its own.
            constexpr qsizetype kHeld = qsizetype{1} << 18;
            // Small pieces gather here up to 262144 bytes. With 262000 held, a piece of 200 would
            // make 262200, so the held bytes are passed on first and the 200 start the next batch.
            QByteArray held;
            held.reserve(kHeld);
            // Turns false at the first refused write. The producer still runs to its end, but its
            // later pieces are not written.
            bool writing = true;
            const auto pass = [&] {
                if (writing && !held.isEmpty())
                    writing =
                        write(std::string_view(held.constData(), static_cast<size_t>(held.size())));
                held.clear();
            };
            produce([&](const QByteArray& piece) {
                if (held.size() + piece.size() > kHeld)
                    pass();
                // A piece as large as the buffer goes straight through. Whatever was held has been
                // passed on just above, so the order of the bytes is kept.
                if (piece.size() >= kHeld) {
                    if (writing)
                        writing = write(
                            std::string_view(piece.constData(), static_cast<size_t>(piece.size())));
                    return;
                }
                held += piece;
            });
            // The last batch is seldom full, and without this call the end of the output would be
            // missing.
            pass();
        },
        {}, &error);
    if (!written)
        Fail(path, QStringLiteral("не удаётся записать: %1").arg(SystemReason(error)));
}

QString BackUp(const QString& path) {
    QString backup = path + QStringLiteral(".bak");
    // With name.bak and name.bak.1 present the loop stops at name.bak.2, so earlier copies stay.
    for (int n = 1; QFileInfo::exists(backup); ++n)
        backup = path + QStringLiteral(".bak.") + QString::number(n);
    if (CopyFile(path, backup) != 0)
        Fail(backup, QStringLiteral("не удаётся сохранить копию каталога"));
    return backup;
}

void RequireWritable(const QString& path) {
    if (ReadOnlyFile(path))
        Fail(path, QStringLiteral("файл только для чтения"));
}

IniStore::Replacement ReplaceCatalogue(const QString& path, const FileStamp& stamp,
                                       const QByteArray& bytes,
                                       const std::function<void()>& first) {
    return ReplaceCatalogue(
        path, stamp,
        [&](const FilePieceSink& write) {
            // The whole content goes as a single piece; bytes is captured by reference and needs
            // to live only until the call returns.
            write(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
        },
        first);
}

IniStore::Replacement ReplaceCatalogue(const QString& path, const FileStamp& stamp,
                                       const std::function<void(const FilePieceSink&)>& produce,
                                       const std::function<void()>& first) {
    RequireWritable(path);
    // Tells an error of first from one of the store, since both can arrive as OperationError.
    // Without it a failed backup, whose message names the backup file, would be reported as a
    // failure to write the catalogue.
    bool firstFailed = false;
    const auto guardedFirst = [&] {
        try {
            // An empty first is allowed, and calling an empty std::function would throw.
            if (first)
                first();
        } catch (...) {
            firstFailed = true;
            throw;
        }
    };
    try {
        return IniStore::ReplaceIfUnchanged(path, stamp, produce, guardedFirst, KeepVersions());
    } catch (const FileChangedError&) {
        throw OperationError(ChangedMeanwhile(path));
    } catch (const NoRoomError&) {
        Fail(path, QStringLiteral("не удаётся записать: ") + SystemReason(ENOSPC));
    } catch (const OperationError&) {
        // The message from first is already complete and passes on as it is; an error of the store
        // is replaced below by one naming the catalogue and, if found, what is wrong with its
        // folder.
        if (firstFailed)
            throw;
        const QString reason = FolderWriteReason(path);
        Fail(path, reason.isEmpty() ? QStringLiteral("не удаётся записать")
                                    : QStringLiteral("не удаётся записать: ") + reason);
    }
}

QString VersionNotKept(const ReplacementHook::Keeping& keeping) {
    if (keeping.outcome != ReplacementHook::Keeping::Outcome::Failed)
        return {};
    return QStringLiteral("прежний каталог не сохранён версией в %1: %2 (каталог записан)")
        .arg(keeping.where, SystemReason(keeping.error));
}

QString ChangedMeanwhile(const QString& path) {
    return QStringLiteral("%1: каталог изменён другой программой, пока шла команда; файл не "
                          "изменён, запустите команду снова")
        .arg(path);
}

QChar SeparatorOption(const QString& value) {
    // Size counts UTF-16 units, so an empty value and a character outside the basic plane, which
    // takes two units, are both refused, while a tab is accepted. The quote and line breaks are
    // refused because they are one unit long and would pass the size test.
    if (value.size() != 1 || value == QLatin1String("\"") || value == QLatin1String("\n") ||
        value == QLatin1String("\r"))
        throw OperationError(
            QStringLiteral("разделитель должен быть одним знаком, не кавычкой: «%1»").arg(value));
    return value[0];
}
