/*
 * Holds an archive's member records in memory, finds them by name without regard to case, and
 * writes them out as the central directory. The record array keeps a name list in step, key i for
 * entry i, and the list builds its hash only when a lookup asks for it. Deleting moves later
 * positions, so it marks the hash stale for the next lookup to rebuild. The directory writer walks
 * the records in order, buffers their headers, drains them to the stream in large pieces and
 * closes with the end records, from which the directory's offset can be read back.
 */
#include "zip/dir_manager.h"

#include <algorithm>
#include <cstring>

#include "base/scope_guard.h"
#include "zip/za_bytes.h"
#include "zip/za_extra.h"
#include "zip/za_names.h"
#include "zip/za_paths.h"
#include "zip/za_records.h"
#include "zip/za_stream.h"

namespace {

using za::Get32;
using za::Get64;
using za::Put16;
using za::Put32;
using za::Put64;

}  // namespace

// --- TDirItem ---------------------------------------------------------------

void TDirItem::ClearHeaderImage() {
    // Only the fixed header fields are zeroed; the name, comment, extra blocks and the 64-bit Big
    // values keep what they hold.
    HeaderSignature = 0;
    MadeByVersion = NeededVersion = BitFlags = Method = DosTime = DosDate = 0;
    Crc = PackedSize = UnpackedSize = 0;
    NameLength = ExtraLength = CommentLength = StartDisk = InternalAttributes = 0;
    ExternalAttributes = LocalHeaderOffset = 0;
}

// The last field covers bytes 42 to 45, so `p` needs 46 writable bytes. The three length fields
// are copied as they stand, so WriteCentralDirectory sets them just before the call.
void TDirItem::PutHeaderImage(uint8_t* p) const {
    Put32(p + 0, HeaderSignature);
    Put16(p + 4, MadeByVersion);
    Put16(p + 6, NeededVersion);
    Put16(p + 8, BitFlags);
    Put16(p + 10, Method);
    Put16(p + 12, DosTime);
    Put16(p + 14, DosDate);
    Put32(p + 16, Crc);
    Put32(p + 20, PackedSize);
    Put32(p + 24, UnpackedSize);
    Put16(p + 28, NameLength);
    Put16(p + 30, ExtraLength);
    Put16(p + 32, CommentLength);
    Put16(p + 34, StartDisk);
    Put16(p + 36, InternalAttributes);
    Put32(p + 38, ExternalAttributes);
    Put32(p + 42, LocalHeaderOffset);
}

// --- TZAStringHash -----------------------------------------------------------

TZAStringHash::TZAStringHash(size_t buckets) : buckets_(std::max<size_t>(buckets, 1)) {}

TZAStringHash::~TZAStringHash() { Clear(); }

// Rotates by 2 bits before each XOR, so early characters are not shifted out of long keys. For
// "ab", 0x61 rotates to 0x184, and 0x184 ^ 0x62 gives 0x1E6, which is bucket 486 of 1000.
uint32_t TZAStringHash::HashOf(const std::u16string& key) {
    uint32_t h = 0;
    for (char16_t c : key) h = ((h << 2) | (h >> 30)) ^ c;
    return h;
}

// Does not look for an equal key: the new item goes to the head of its chain, so Find returns the
// value inserted last.
void TZAStringHash::Insert(const std::u16string& key, int value) {
    auto& head = buckets_[HashOf(key) % buckets_.size()];
    auto item = std::make_unique<THashItem>();
    item->key = key;
    item->value = value;
    item->next = std::move(head);
    head = std::move(item);
}

int TZAStringHash::Find(const std::u16string& key) const {
    for (const THashItem* p = buckets_[HashOf(key) % buckets_.size()].get(); p; p = p->next.get())
        if (p->key == key) return p->value;
    return -1;
}

void TZAStringHash::Remove(const std::u16string& key) {
    // `link` points at the pointer that owns the current item, be it the bucket head or a
    // predecessor's `next`, so both cases unlink the same way. Only the first match goes.
    std::unique_ptr<THashItem>* link = &buckets_[HashOf(key) % buckets_.size()];
    while (*link) {
        if ((*link)->key == key) {
            *link = std::move((*link)->next);
            return;
        }
        link = &(*link)->next;
    }
}

void TZAStringHash::Clear() {
    // Unlink iteratively: a long chain must not recurse in the destructors.
    for (auto& head : buckets_) {
        while (head) head = std::move(head->next);
    }
}

// --- TZAHashedStringList --------------------------------------------------------

int TZAHashedStringList::Add(const std::u16string& s) {
    strings_.push_back(s);
    const int index = Count() - 1;
    // A stale hash is left alone, since IndexOf refills it from the strings anyway.
    if (hash_ && !stale_) hash_->Insert(s, index);
    // Past five names per bucket the chains get long: drop the hash, the
    // next lookup builds a larger one.
    if (hash_ && strings_.size() > 5 * hash_->BucketCount()) hash_.reset();
    return index;
}

void TZAHashedStringList::Put(int i, const std::u16string& s) {
    if (hash_) hash_->Remove(strings_[i]);
    strings_[i] = s;
    if (hash_) hash_->Insert(s, i);
}

// Renumbering the hash here would touch each later name; marking it stale lets a run of deletions
// share one rebuild at the next IndexOf.
void TZAHashedStringList::Delete(int i) {
    strings_.erase(strings_.begin() + i);
    stale_ = true;  // later positions moved
}

void TZAHashedStringList::Clear() {
    strings_.clear();
    if (hash_) hash_->Clear();
    // An empty list and an emptied hash agree, so no rebuild is due.
    stale_ = false;
}

int TZAHashedStringList::IndexOf(const std::u16string& s) {
    if (!hash_) {
        // At least 1000 buckets. When Add drops such a hash at the 5001st name, the next lookup
        // makes one with 5001 buckets.
        hash_ = std::make_unique<TZAStringHash>(std::max<size_t>(strings_.size(), 1000));
        stale_ = true;
    }
    if (stale_) {
        hash_->Clear();
        // Ascending order puts the highest position at the head of a chain, so among equal names
        // the last one is found.
        for (size_t i = 0; i < strings_.size(); ++i) hash_->Insert(strings_[i], int(i));
        stale_ = false;
        ++rebuilds_;
    }
    return hash_->Find(s);
}

// --- TZADirArray -----------------------------------------------------------

void TZADirArray::ResizeTo(int n) {
    // The step doubles up to 10000 before it is used: with capacity 100 and step 100, asking for
    // 101 gives step 200 and capacity 300. The name index is not touched here; a new entry has no
    // key until StoreEntry or RenameEntry gives it one.
    if (n > Capacity()) {
        grow_step_ = std::min(grow_step_ * 2, 10000);
        slots_.resize(std::max(Capacity() + grow_step_, n));
    } else if (n == 0) {
        slots_.clear();
        slots_.shrink_to_fit();
    }
    entry_count_ = n;
}

TDirItem TZADirArray::ReadEntry(int i) const {
    if (i < 0 || i >= entry_count_) throw EZAException(2);
    return slots_[i];
}

// A StoredName changed through this reference leaves the index with the old key; RenameEntry
// changes both.
TDirItem& TZADirArray::EntryAt(int i) {
    if (i < 0 || i >= entry_count_) throw EZAException(3);
    return slots_[i];
}

const TDirItem& TZADirArray::EntryAt(int i) const {
    if (i < 0 || i >= entry_count_) throw EZAException(3);
    return slots_[i];
}

void TZADirArray::StoreEntry(int i, const TDirItem& record) {
    if (i < 0 || i >= entry_count_) throw EZAException(1);
    const std::u16string key = za::LowerCaseKey(record.StoredName);
    // Keys must stay without gaps: `i` may replace an existing key or be the next one, so new
    // entries are stored in ascending order. The record is copied only after the index has
    // accepted the key.
    if (i < name_index_.Count())
        name_index_.Put(i, key);
    else if (i == name_index_.Count())
        name_index_.Add(key);
    else
        throw EZAException(58);
    slots_[i] = record;
}

void TZADirArray::RenameEntry(int i, const std::string& name) {
    TDirItem& entry = EntryAt(i);
    // Key i belongs to entry i; a new last entry gets its key appended.
    const std::u16string key = za::LowerCaseKey(name);
    if (i < name_index_.Count())
        name_index_.Put(i, key);
    else if (i == name_index_.Count())
        name_index_.Add(key);
    else
        throw EZAException(59);
    entry.StoredName = name;
}

bool TZADirArray::FindEntry(const std::string& name, int& index) {
    index = name_index_.IndexOf(za::LowerCaseKey(name));
    return index >= 0;
}

bool TZADirArray::FindExactEntry(const std::string& name, int& index) {
    if (!FindEntry(name, index)) return false;
    if (slots_[index].StoredName == name) return true;
    // Names that differ in case (or in bytes that are not UTF-8) share an
    // index key: look among them for the exact one.
    for (int i = 0; i < entry_count_; ++i) {
        // Scans from the front, so of several identical names the lowest index wins here.
        if (slots_[i].StoredName == name) {
            index = i;
            return true;
        }
    }
    index = -1;
    return false;
}

void TZADirArray::DeleteEntry(int i) {
    if (i < 0 || i >= entry_count_) throw EZAException(4);
    slots_[i] = TDirItem();  // releases an owned source stream and the blocks
    if (i < name_index_.Count()) name_index_.Delete(i);
    // Entries after `i` move down one place, as their keys just did; the vacated last slot is then
    // blanked so that it holds on to nothing.
    std::move(slots_.begin() + i + 1, slots_.begin() + entry_count_, slots_.begin() + i);
    slots_[entry_count_ - 1] = TDirItem();
    ResizeTo(entry_count_ - 1);
}

void TZADirArray::AssignFrom(const TZADirArray& other) {
    if (&other == this) return;
    ClearEntries();
    ResizeTo(other.EntryCount());
    // Ascending order is required, because StoreEntry appends a key only at the end of the index,
    // which ClearEntries has just emptied.
    for (int i = 0; i < other.EntryCount(); ++i) StoreEntry(i, other.ReadEntry(i));
}

void TZADirArray::ClearEntries() {
    for (int i = 0; i < entry_count_; ++i) slots_[i] = TDirItem();
    entry_count_ = 0;
    name_index_.Clear();
}

// --- TZADirManager -----------------------------------------------------------

TZADirManager::TZADirManager(TZAStream* stream, TZABaseArchiver& owner, bool create)
    : stream_(stream), owner_(owner) {
    Reset();
    if (create) owner_.volume_number_ = 0;
}

void TZADirManager::Reset() {
    // ClearEntries blanks the records and names but keeps the slots; ResizeTo(0) then frees their
    // storage.
    CurrentDir.ClearEntries();
    CurrentDir.ResizeTo(0);
    std::memset(EndRecord, 0, sizeof EndRecord);
    Put32(EndRecord, za::kEndRecordSig);
}

void TZADirManager::Put(const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    pending_.insert(pending_.end(), p, p + length);
    // The check comes after the append, so a piece is never split and the buffer may pass 1 MiB by
    // the piece's length.
    if (pending_.size() >= (1u << 20)) Drain();
}

void TZADirManager::Drain() {
    const size_t length = pending_.size();
    // A short write counts as failure. The buffer is cleared before the throw, so the failed bytes
    // are not written again by a later Drain.
    const bool ok = length == 0 || stream_->Write(pending_.data(), length) == length;
    pending_.clear();
    if (!ok) throw EZAException(46, &owner_);
}

// Reads the end record held in memory. A directory at 5,000,000,000 has 0xFFFFFFFF in the 32-bit
// field, and its real offset comes from the Zip64 record; after Reset the result is 0.
int64_t TZADirManager::CentralDirectoryOffset() const {
    const uint32_t offset = Get32(EndRecord + 16);
    if (offset == 0xFFFFFFFFu) return static_cast<int64_t>(Get64(Zip64EndRecord + 48));
    return offset;
}

void TZADirManager::WriteCentralDirectory(TZAStream* stream) {
    if (stream) stream_ = stream;
    stream_->SeekToEnd();
    stream_->Truncate();
    // Taken while nothing is buffered, so the stream position is exactly where the first header
    // will go.
    DirStart = stream_->Position();
    pending_.clear();
    // Runs on a throw as well, so neither a failed nor a finished write keeps the buffer's memory.
    ScopeGuard release([this] {
        pending_.clear();
        pending_.shrink_to_fit();
    });
    const int volume = owner_.volume_number_;
    Put16(EndRecord + 6, volume > 0xFFFE ? 0xFFFF : uint16_t(volume));

    const int count = CurrentDir.EntryCount();
    for (int i = 0; i < count; ++i) {
        TDirItem& e = CurrentDir.EntryAt(i);
        // The Zip64 extended information field carries the values whose
        // 32-bit fields are at their maximum, in this order.
        std::vector<uint8_t> zip64;
        auto add64 = [&zip64](uint64_t v) {
            uint8_t b[8];
            Put64(b, v);
            zip64.insert(zip64.end(), b, b + 8);
        };
        // The caller must have set a 32-bit field to its maximum for the Big value to be written.
        // If only UnpackedSize is, `zip64` holds 8 bytes and the whole field takes 12; with all
        // four values it holds 28.
        if (e.UnpackedSize == 0xFFFFFFFFu) add64(e.BigUnpackedSize);
        if (e.PackedSize == 0xFFFFFFFFu) add64(e.BigPackedSize);
        if (e.LocalHeaderOffset == 0xFFFFFFFFu) add64(e.BigLocalHeaderOffset);
        if (e.StartDisk == 0xFFFF) {
            uint8_t b[4];
            Put32(b, e.BigStartDisk);
            zip64.insert(zip64.end(), b, b + 4);
        }
        std::vector<uint8_t> extra;
        if (!zip64.empty()) {
            uint8_t h[4];
            Put16(h, za::kZip64ExtraId);
            Put16(h + 2, uint16_t(zip64.size()));
            extra.insert(extra.end(), h, h + 4);
            extra.insert(extra.end(), zip64.begin(), zip64.end());
        }
        za::AppendBlocks(e.ExtraBlocks, extra);  // all but Zip64, written above
        e.ExtraLength = static_cast<uint16_t>(extra.size());

        const za::EncodedName name =
            za::EncodeStoredName(e.StoredName, owner_.Options().OEMFileNames);
        // The length field has 16 bits, and a cut name would be another name. Headers of earlier
        // entries may already have been drained when this throws.
        if (name.bytes.size() > 0xFFFF) throw EZAException(61, {e.StoredName}, &owner_);
        // Bit 11 tells readers that the name is UTF-8. It is set or cleared in the record itself,
        // so a flag left from an earlier encoding cannot contradict the bytes written.
        if (name.utf8)
            e.BitFlags |= 0x0800;
        else
            e.BitFlags &= ~0x0800;
        e.NameLength = static_cast<uint16_t>(name.bytes.size());
        // A longer comment is cut to 65535 bytes; the same length is used for the data below, so
        // header and data agree.
        e.CommentLength = static_cast<uint16_t>(std::min<size_t>(e.EntryComment.size(), 0xFFFF));

        uint8_t image[TDirItem::kHeaderImageSize];
        e.PutHeaderImage(image);
        Put(image, sizeof image);
        Put(name.bytes.data(), name.bytes.size());
        Put(extra.data(), extra.size());
        Put(e.EntryComment.data(), e.CommentLength);
    }

    // Drained bytes are in the stream position and the rest are still pending, so the sum is where
    // the next byte will land.
    const int64_t end = stream_->Position() + static_cast<int64_t>(pending_.size());
    const int64_t size = end - DirStart;
    // 65534 entries are stored as they are; from 65535 on the field holds 0xFFFF, and the
    // condition below writes the true count to the Zip64 record.
    const uint16_t count16 = count > 0xFFFE ? 0xFFFF : uint16_t(count);
    Put16(EndRecord + 8, count16);
    Put16(EndRecord + 10, count16);
    Put32(EndRecord + 12, size >= 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(size));
    Put32(EndRecord + 16, DirStart >= 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(DirStart));
    Put16(EndRecord + 20, uint16_t(std::min<size_t>(CommentText.size(), 0xFFFF)));

    // `end` is DirStart plus size, so if either reaches the 32-bit limit, `end` does too, and the
    // Zip64 record is there for CentralDirectoryOffset to read.
    if (end >= 0xFFFFFFFFll || count >= 0xFFFF) {
        std::memset(Zip64EndRecord, 0, sizeof Zip64EndRecord);
        Put32(Zip64EndRecord, za::kZip64EndRecordSig);
        // The stored size leaves out the signature and the size field itself, 12 bytes together.
        Put64(Zip64EndRecord + 4, sizeof Zip64EndRecord - 12);
        Put16(Zip64EndRecord + 12, 45);
        Put16(Zip64EndRecord + 14, 45);
        Put32(Zip64EndRecord + 16, uint32_t(volume));
        Put32(Zip64EndRecord + 20, uint32_t(volume));
        Put64(Zip64EndRecord + 24, uint64_t(count));
        Put64(Zip64EndRecord + 32, uint64_t(count));
        Put64(Zip64EndRecord + 40, uint64_t(size));
        Put64(Zip64EndRecord + 48, uint64_t(DirStart));
        std::memset(Zip64Locator, 0, sizeof Zip64Locator);
        Put32(Zip64Locator, za::kZip64LocatorSig);
        Put32(Zip64Locator + 4, uint32_t(volume));
        // The Zip64 record is put right after the last header, so its offset is `end`.
        Put64(Zip64Locator + 8, uint64_t(end));
        // Volumes count from 0, so volume 0 means a total of 1.
        Put32(Zip64Locator + 16, uint32_t(volume + 1));
        Put(Zip64EndRecord, sizeof Zip64EndRecord);
        Put(Zip64Locator, sizeof Zip64Locator);
    }
    Put(EndRecord, sizeof EndRecord);
    Put(CommentText.data(), std::min<size_t>(CommentText.size(), 0xFFFF));
    // What is left below the 1 MiB threshold exists only in the buffer; without this call the
    // guard would discard it.
    Drain();
}
