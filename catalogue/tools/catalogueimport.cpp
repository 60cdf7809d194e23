#include "catalogueimport.h"

#include "catalogueedits.h"
#include "cataloguelayout.h"
#include "globaltaglist.h"
#include "inidocument.h"
#include "inigrammar.h"
#include "namefolding.h"
#include "operationerror.h"
#include "sharedtext.h"
#include "tagregistration.h"
#include "textencoding.h"

#include <QFileInfo>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace {

using NameFolding::FoldedName;
using NameFolding::NameBytes;

// The number of the next row's item: the first is NextItemNo, which refuses a catalogue with
// no number left.
int NextAfter(int itemNo) {
    if (itemNo == std::numeric_limits<int>::max())
        throw OperationError(
            QStringLiteral("Unable to add an item: the catalogue already holds %1 items")
                .arg(itemNo));
    return itemNo + 1;
}

// The row's tags as they are stored: no tag line can hold a comma.
void DropCommas(ImportRow& row) {
    for (QString& tag : row.tags)
        tag.remove(u',');
}

// The writes of the editor's save to an item's own section (WriteNewItem), in their order.
// Its tag count is written once, with the number of its tags: the save writes it first and
// then raises it tag by tag, which changes its value and not where it stands.
void WriteItemSection(IniDocument& doc, const QString& section, int itemNo, const ImportRow& row) {
    doc.WriteValue(section, kTagCount, QString::number(row.tags.size()));
    for (qsizetype k = 0; k < row.tags.size(); ++k)
        doc.WriteValue(section, TagKey(static_cast<int>(k)), row.tags[k]);
    doc.WriteValue(section, kNumber, QString::number(itemNo));
    doc.WriteValue(section, kName, row.name);
    doc.WriteValue(section, kCount, row.quantity);
}

// A new item section as the document writes a section it added: the header, then each key in
// the order WriteItemSection first writes it, every line ended by CR LF.
void AppendNewItemSection(std::string& out, HeldEncoding encoding, int itemNo,
                          const ImportRow& row) {
    const auto line = [&](const QString& key, const QString& value) {
        out.append(NameBytes(key, encoding)).append("=");
        out.append(IniDocument::ValueBytes(value, encoding)).append("\r\n");
    };
    out.append("[").append(NameBytes(ItemSection(itemNo), encoding)).append("]\r\n");
    line(kTagCount, QString::number(row.tags.size()));
    for (qsizetype k = 0; k < row.tags.size(); ++k)
        line(TagKey(static_cast<int>(k)), row.tags[k]);
    line(kNumber, QString::number(itemNo));
    line(kName, row.name);
    line(kCount, row.quantity);
}

// The new file's bytes handed on in pieces of about a megabyte; the text of a UTF-16LE file,
// held as UTF-8, turned back into UTF-16LE behind its mark as the store writes it.
class PieceWriter {
public:
    PieceWriter(const FilePieceSink& sink, HeldEncoding encoding)
        : sink_(sink), utf16_(encoding == HeldEncoding::Utf8) {
        if (utf16_)
            buffer_.append("\xFF\xFE", 2);
    }
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;

    void Write(std::string_view bytes) {
        if (bytes.empty())
            return;
        written_ += bytes.size();
        last_ = bytes.back();
        if (!utf16_ && bytes.size() >= kPiece) {
            Flush();
            Send(bytes);
            return;
        }
        while (!bytes.empty()) {
            size_t size = std::min(bytes.size(), kPiece);
            // A piece converted on its own must end between two characters.
            while (utf16_ && size < bytes.size() && size > 0 &&
                   (static_cast<unsigned char>(bytes[size]) & 0xC0) == 0x80)
                --size;
            if (size == 0)
                size = std::min(bytes.size(), kPiece);
            const std::string_view piece = bytes.substr(0, size);
            if (utf16_) {
                const QByteArray text(piece.data(), static_cast<qsizetype>(piece.size()));
                const QByteArray converted = Utf8ToUtf16File(text).sliced(2);
                buffer_.append(converted.constData(), static_cast<size_t>(converted.size()));
            } else {
                buffer_.append(piece);
            }
            if (buffer_.size() >= kPiece)
                Flush();
            bytes.remove_prefix(size);
        }
    }

    // Whether the text written so far ends a line (or is none): a section added after it
    // starts on a line of its own.
    bool LineEnded() const { return written_ == 0 || last_ == '\n' || last_ == '\r'; }

    void Flush() {
        Send(buffer_);
        buffer_.clear();
    }

private:
    static constexpr size_t kPiece = size_t{1} << 20;

    void Send(std::string_view bytes) {
        if (ok_ && !bytes.empty())
            ok_ = sink_(bytes);
    }

    const FilePieceSink& sink_;
    const bool utf16_;
    std::string buffer_;
    size_t written_ = 0;
    char last_ = '\n';
    bool ok_ = true;
};

// The new file written from the document of the file as read, whose global count and tag list
// hold the import's changes and whose removed item sections are gone: its text in order with
// those changes, each item section rewritten in place made from its row where it stands, and
// after the text the sections added, the document's and the new items' in the order the
// editor's saves would have added them.
class ImportWriting {
public:
    ImportWriting(const IniDocument& doc, PieceWriter& out,
                  const std::vector<std::size_t>& addedAfter)
        : doc_(doc), text_(doc.Held().View()), rewrite_(doc.Rewritten()), out_(out),
          addedAfter_(addedAfter) {
        const bool anyAdded =
            std::ranges::any_of(rewrite_.addedHeaders, [](size_t at) { return at != npos; });
        splices_ = rewrite_.splices;
        // The sections added come as one last splice at the text's end.
        if (anyAdded) {
            added_ = splices_.back().with;
            splices_ = splices_.first(splices_.size() - 1);
        }
    }

    // Item itemNo's section, which stands at header, rewritten with its row: the text before
    // it written first.
    void InPlace(std::uint32_t header, int itemNo, const ImportRow& row) {
        CopyTextTo(header);
        const std::string_view body = doc_.Body(header);
        const size_t end = static_cast<size_t>(body.data() - text_.data()) + body.size();
        // The section alone, as a document of its own, takes the store's writes exactly as the
        // whole would: its lines and the line end of its header are the same.
        IniDocument section(
            SharedText(QByteArray(text_.data() + header, static_cast<qsizetype>(end - header))),
            doc_.TextEncoding());
        WriteItemSection(section, ItemSection(itemNo), itemNo, row);
        const QByteArray bytes = section.Serialize();
        out_.Write({bytes.constData(), static_cast<size_t>(bytes.size())});
        copiedTo_ = end;
    }

    // A new item's section after the text, and before it the sections the document added
    // before that item.
    void Appended(int itemNo, const ImportRow& row) {
        CopyTextTo(text_.size());
        AddedUpTo(appended_);
        item_.clear();
        if (!out_.LineEnded())
            item_.append("\r\n");
        AppendNewItemSection(item_, doc_.TextEncoding(), itemNo, row);
        out_.Write(item_);
        ++appended_;
    }

    void Finish() {
        CopyTextTo(text_.size());
        AddedUpTo(std::numeric_limits<std::size_t>::max());
        out_.Flush();
    }

private:
    static constexpr size_t npos = std::string::npos;

    // The text up to the offset, with the document's changes that lie before it or start at it
    // (a change of the section before it that ends there).
    void CopyTextTo(size_t offset) {
        while (nextSplice_ < splices_.size() && splices_[nextSplice_].from <= offset) {
            const IniDocument::Splice& splice = splices_[nextSplice_++];
            out_.Write(text_.substr(copiedTo_, splice.from - copiedTo_));
            out_.Write(splice.with);
            copiedTo_ = splice.to;
        }
        if (offset > copiedTo_) {
            out_.Write(text_.substr(copiedTo_, offset - copiedTo_));
            copiedTo_ = offset;
        }
    }

    // The document's added sections that came before the given number of new items.
    void AddedUpTo(std::size_t items) {
        const std::vector<size_t>& headers = rewrite_.addedHeaders;
        while (nextAdded_ < headers.size() && nextAdded_ < addedAfter_.size() &&
               addedAfter_[nextAdded_] <= items) {
            const size_t at = headers[nextAdded_++];
            if (at == npos)
                continue;
            size_t end = added_.size();
            for (size_t k = nextAdded_; k < headers.size(); ++k)
                if (headers[k] != npos) {
                    end = headers[k];
                    break;
                }
            if (!out_.LineEnded())
                out_.Write("\r\n");
            out_.Write(added_.substr(at, end - at));
        }
    }

    const IniDocument& doc_;
    const std::string_view text_;
    const IniDocument::Rewrite rewrite_;
    PieceWriter& out_;
    const std::vector<std::size_t>& addedAfter_;
    std::span<const IniDocument::Splice> splices_;
    std::string_view added_;
    size_t copiedTo_ = 0;
    size_t nextSplice_ = 0;
    size_t nextAdded_ = 0;
    std::size_t appended_ = 0;
    std::string item_;
};

} // namespace

void ImportItems(IniStore& store, const std::vector<ImportRow>& rows, ImportMode mode,
                 const std::function<void(int)>& progress) {
    ImportItems(
        store, rows.size(),
        [&](const std::function<void(ImportRow&)>& visit) {
            for (ImportRow row : rows)
                visit(row);
        },
        mode, progress);
}

void ImportItems(IniStore& store, std::size_t rowCount, const ImportRowSource& rows,
                 ImportMode mode, const std::function<void(int)>& progress) {
    // A long rewrite: the lock is taken only to check that the file is still the one read and
    // to replace it, so the manager's saves are not held up meanwhile.
    IniStore::Batch batch(store, IniStore::Batch::Lock::AtCommit);
    // Replacing saves over the listed sections in place and erases the other item sections:
    // erasing a section costs a pass over the file's sections. Appending starts after every
    // item section present, as the editor's add does.
    int itemNo = 1;
    if (mode == ImportMode::Append) {
        itemNo = NextItemNo(store);
    } else {
        const int listed = std::max(StoredItemCount(store), 0);
        for (const int n : store.SectionNumbers(kItemPrefix))
            if (n > listed || static_cast<std::size_t>(n) > rowCount)
                store.EraseSection(ItemSection(n));
        store.WriteInteger(kGlobal, kCount, 0);
    }
    int done = 0;
    // The global list is read once for all rows: each row's tags are looked up in a set.
    TagRegistration registration(store);
    rows([&](ImportRow& row) {
        DropCommas(row);
        WriteNewItem(store, itemNo, row.name, row.quantity, row.tags, registration);
        if (progress)
            progress(++done);
        if (static_cast<std::size_t>(done) < rowCount)
            itemNo = NextAfter(itemNo);
    });
    batch.Commit();
}

IniStore::Replacement StreamImportItems(const QString& path, const IniStore::Hook& hook,
                                        std::size_t rowCount, const ImportRowSource& rows,
                                        ImportMode mode, const std::function<void(int)>& progress) {
    const QString refused =
        QStringLiteral("Unable to write to %1").arg(QFileInfo(path).absoluteFilePath());
    // What the editor's rules read of the catalogue is read through the store, which is then
    // let go; the document written is made from the same state of the file.
    const FileStamp read = StampOf(path);
    int itemNo = 1;
    int listed = 0;
    std::vector<int> itemSections;
    std::optional<GlobalTagList> globalTags;
    {
        const IniStore store(path);
        if (mode == ImportMode::Append) {
            itemNo = NextItemNo(store);
            if (rowCount == 0)
                return {};
        }
        if (store.ReadFailed())
            throw OperationError(refused);
        if (mode == ImportMode::Replace) {
            listed = std::max(StoredItemCount(store), 0);
            itemSections = store.SectionNumbers(kItemPrefix);
        }
        globalTags.emplace(store);
    }
    SharedTextContent content = ReadSharedText(path);
    if (content.stamp != read)
        throw FileChangedError(refused);
    IniDocument doc;
    if (content.stamp.state == FileStamp::State::Present) {
        const std::string_view view = content.text.View();
        const QByteArrayView bytes(view.data(), static_cast<qsizetype>(view.size()));
        if (IsUtf16File(bytes)) {
            // The file's own text goes once its UTF-8 is made, as the store lets it go.
            SharedText text(Utf16FileToUtf8(bytes));
            content.text = SharedText();
            doc = IniDocument(std::move(text), HeldEncoding::Utf8);
        } else {
            doc = IniDocument(std::move(content.text), HeldEncoding::Ansi);
        }
    }
    const HeldEncoding encoding = doc.TextEncoding();

    // The writes to the global count and tag list are made in the document as the editor's
    // saves make them; for each section they add, how many new item sections come before it.
    std::vector<std::size_t> addedAfter;
    std::size_t appended = 0;
    const auto write = [&](const QString& section, const QString& key, const QString& value) {
        if (doc.WriteValue(section, key, value))
            addedAfter.push_back(appended);
    };
    // Item sections that stay are rewritten in place, each where it stands, in its row's turn.
    std::vector<std::uint32_t> inPlace;
    std::vector<int> inPlaceNumbers;
    if (mode == ImportMode::Replace) {
        for (const int n : itemSections) {
            if (n > listed || static_cast<std::size_t>(n) > rowCount)
                doc.EraseSection(FoldedName(ItemSection(n), encoding));
            else if (n >= 1)
                inPlaceNumbers.push_back(n);
        }
        for (const int n : inPlaceNumbers) {
            inPlace.push_back(*doc.Find(FoldedName(ItemSection(n), encoding)));
            // Written in the text's order, the rows would have to be held to be taken in
            // another: such a file is imported as a whole in memory.
            if (inPlace.size() > 1 && inPlace.back() < inPlace[inPlace.size() - 2]) {
                IniStore store(path, hook);
                ImportItems(store, rowCount, rows, mode, progress);
                return store.LastReplacement();
            }
        }
        write(kGlobal, kCount, QStringLiteral("0"));
    }

    const int firstItemNo = itemNo;
    std::size_t done = 0;
    std::size_t nextInPlace = 0;
    bool tagsAdded = false;
    rows([&](ImportRow& row) {
        // The count is written at each row: the first write puts the key in place, the last one
        // leaves its value.
        if (done == 0 || done + 1 == rowCount)
            write(kGlobal, kCount, QString::number(itemNo));
        DropCommas(row);
        for (const QString& tag : row.tags) {
            if (!globalTags->Register(tag))
                continue;
            if (const std::optional<GlobalTagList::Moved>& moved = globalTags->Displaced())
                write(kTags, TagKey(moved->position), moved->text);
            if (!std::exchange(tagsAdded, true))
                write(kGlobal, kTagCount, QString::number(globalTags->Count()));
            write(kTags, TagKey(globalTags->Count() - 1), tag);
        }
        if (nextInPlace < inPlaceNumbers.size() && inPlaceNumbers[nextInPlace] == itemNo)
            ++nextInPlace;
        else
            ++appended;
        if (++done < rowCount)
            itemNo = NextAfter(itemNo);
    });
    if (tagsAdded)
        write(kGlobal, kTagCount, QString::number(globalTags->Count()));

    // With every row that stays in place before the first new one, one more reading of the
    // rows writes them all; otherwise the rows in place are written in a reading of their own.
    const bool inPlaceFirst = inPlaceNumbers.empty() || inPlaceNumbers.back() - firstItemNo + 1 ==
                                                            static_cast<int>(inPlaceNumbers.size());
    const auto produce = [&](const FilePieceSink& sink) {
        PieceWriter out(sink, encoding);
        ImportWriting writing(doc, out, addedAfter);
        int stored = 0;
        const auto visitRows = [&](bool inPlaceRows, bool newRows) {
            // Past the largest number once the last row is taken.
            std::int64_t rowItemNo = firstItemNo;
            std::size_t next = 0;
            rows([&](ImportRow& row) {
                const int number = static_cast<int>(rowItemNo);
                const bool stays = next < inPlaceNumbers.size() && inPlaceNumbers[next] == number;
                if (stays ? inPlaceRows : newRows) {
                    DropCommas(row);
                    if (stays)
                        writing.InPlace(inPlace[next], number, row);
                    else
                        writing.Appended(number, row);
                    if (progress)
                        progress(++stored);
                }
                next += stays ? 1 : 0;
                ++rowItemNo;
            });
        };
        if (!inPlaceFirst)
            visitRows(true, false);
        visitRows(inPlaceFirst, true);
        writing.Finish();
    };
    return IniStore::ReplaceIfUnchanged(path, content.stamp, produce, {}, hook);
}
