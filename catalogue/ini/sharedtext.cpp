/*
 * Keeps file bytes behind a shared pointer to const, so copying a SharedText copies only the
 * pointer. ReadSharedText checks the stamp, then maps or reads through the same ReadableFile and
 * returns stamp and text together. View hides which of the two happened.
 */
#include "sharedtext.h"

#include "mappedfile.h"
#include "readablefile.h"

#include <optional>

// One member is in use: with mapped set, bytes stays empty and View ignores it.
struct SharedText::Held {
    QByteArray bytes;
    std::optional<MappedFile> mapped;
};

SharedText::SharedText(QByteArray bytes) {
    auto held = std::make_shared<Held>();
    held->bytes = std::move(bytes);
    held_ = std::move(held);
}

SharedText::SharedText(std::shared_ptr<const Held> held) : held_(std::move(held)) {}

std::string_view SharedText::View() const {
    if (!held_)
        return {};
    if (held_->mapped)
        return held_->mapped->Bytes();
    return {held_->bytes.constData(), static_cast<std::size_t>(held_->bytes.size())};
}

bool SharedText::Mapped() const {
    return held_ && held_->mapped;
}

FileBackedBytes SharedText::Backing() const {
    return {View(), Mapped() ? &held_->mapped->File() : nullptr};
}

SharedTextContent ReadSharedText(const FilePlace& place) {
    const ReadableFile file(place);
    const FileStamp& stamp = file.Stamp();
    if (stamp.state != FileStamp::State::Present)
        return {stamp, {}};
    const auto size = static_cast<std::size_t>(stamp.size);
    if (size >= SharedText::kSmallestMapped) {
        // A failed mapping is no error: control falls through to ReadAll below.
        if (std::optional<MappedFile> mapped = MappedFile::Map(file.Handle(), size)) {
            auto held = std::make_shared<SharedText::Held>();
            held->mapped.emplace(std::move(*mapped));
            return {stamp, SharedText(std::shared_ptr<const SharedText::Held>(std::move(held)))};
        }
    }
    std::optional<QByteArray> bytes = file.ReadAll();
    // Replaces the Present stamp, so that the empty text is not taken for an empty file.
    if (!bytes)
        return {{FileStamp::State::Unreadable}, {}};
    return {stamp, SharedText(std::move(*bytes))};
}

SharedTextContent ReadSharedText(const QString& path) {
    return ReadSharedText(PlaceOf(path));
}
