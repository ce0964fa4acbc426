// The directory of an open archive: one TDirItem per member, in archive
// order, with a hashed index over the member names, and the writer of the
// central directory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zip/ZipArchiver.h"

struct ExtraBlock {
    uint16_t BlockId = 0;
    uint16_t BlockSize = 0;
    std::vector<uint8_t> BlockData;  // BlockSize bytes, or empty
};

// One member.  The fields from HeaderSignature to LocalHeaderOffset are the
// 46-byte central directory file header, in file order.
struct TDirItem {
    uint32_t HeaderSignature = 0;
    uint16_t MadeByVersion = 0;
    uint16_t NeededVersion = 0;
    uint16_t BitFlags = 0;
    uint16_t Method = 0;
    uint16_t DosTime = 0;
    uint16_t DosDate = 0;
    uint32_t Crc = 0;  // 0xFFFFFFFF while pending (0 for a folder)
    uint32_t PackedSize = 0;
    uint32_t UnpackedSize = 0;
    uint16_t NameLength = 0;
    uint16_t ExtraLength = 0;
    uint16_t CommentLength = 0;
    uint16_t StartDisk = 0;
    uint16_t InternalAttributes = 0;
    uint32_t ExternalAttributes = 0;
    uint32_t LocalHeaderOffset = 0;

    std::string StoredName;  // '/' separators, folders end in '/'
    std::string PriorName;
    std::string EntryComment;  // bytes, written as they are
    std::vector<ExtraBlock> ExtraBlocks;
    uint8_t CipherKind = 0;
    bool NeedsZip64 = false;
    uint64_t BigUnpackedSize = 0;
    uint64_t BigPackedSize = 0;
    uint64_t BigLocalHeaderOffset = 0;
    uint32_t BigStartDisk = 0;
    bool IsPending = false;
    std::string EntryPassword;
    std::shared_ptr<TZAStream> SourceStream;  // stream members only
    bool OwnsSourceStream = false;
    int32_t SourceStart = 0;
    std::string SourcePath;
    // The source's last-write time in seconds since 1970 (UTC), for the
    // extended timestamp field; absent when it could not be read.
    bool HasModTime = false;
    int64_t ModTime = 0;
    uint16_t ChosenMethod = 0;
    uint8_t ChosenLevel = 0;
    TZAProcessOperation PendingOperation = poAdd;

    static constexpr size_t kHeaderImageSize = 46;
    // Zeroes the header image fields.
    void ClearHeaderImage();
    // The 46 bytes of the header image, little-endian.
    void PutHeaderImage(uint8_t* out) const;
    bool IsFolder() const { return ExternalAttributes & 0x10; }
};

// Buckets of singly linked chains; the newest of equal keys is found first.
class TZAStringHash {
  public:
    explicit TZAStringHash(size_t buckets);
    ~TZAStringHash();
    void Insert(const std::u16string& key, int value);
    int Find(const std::u16string& key) const;  // -1 when missing
    void Remove(const std::u16string& key);
    void Clear();
    size_t BucketCount() const { return buckets_.size(); }
    static uint32_t HashOf(const std::u16string& key);

  private:
    struct THashItem {
        std::unique_ptr<THashItem> next;
        std::u16string key;
        int value;
    };
    std::vector<std::unique_ptr<THashItem>> buckets_;
};

// A list of (lower-cased) strings with a hash index that is rebuilt lazily.
class TZAHashedStringList {
  public:
    int Add(const std::u16string& s);
    void Put(int i, const std::u16string& s);
    void Delete(int i);
    void Clear();
    int IndexOf(const std::u16string& s);
    int Count() const { return static_cast<int>(strings_.size()); }
    const std::u16string& Get(int i) const { return strings_[i]; }
    // For tests: how many times the hash was built.
    int Rebuilds() const { return rebuilds_; }

  private:
    std::vector<std::u16string> strings_;
    std::unique_ptr<TZAStringHash> hash_;
    bool stale_ = false;
    int rebuilds_ = 0;
};

class TZADirArray {
  public:
    int EntryCount() const { return entry_count_; }
    int Capacity() const { return static_cast<int>(slots_.size()); }
    void ResizeTo(int n);
    // Copy of entry i; EZAException 2 when i is out of range.
    TDirItem ReadEntry(int i) const;
    // Entry i for changing it in place; EZAException 3 when out of range.
    TDirItem& EntryAt(int i);
    const TDirItem& EntryAt(int i) const;
    // Puts `record` into slot i (code 1 out of range, 58 when the name index
    // is out of step).
    void StoreEntry(int i, const TDirItem& record);
    void RenameEntry(int i, const std::string& name);
    bool FindEntry(const std::string& name, int& index);
    // The entry whose stored name is exactly `name` (Linux names differ by
    // case: "A.txt" and "a.txt" are two members).
    bool FindExactEntry(const std::string& name, int& index);
    void DeleteEntry(int i);
    void AssignFrom(const TZADirArray& other);
    void ClearEntries();
    TZAHashedStringList& NameIndex() { return name_index_; }

  private:
    std::vector<TDirItem> slots_;
    int entry_count_ = 0;
    int grow_step_ = 500;
    TZAHashedStringList name_index_;
};

class TZADirManager {
  public:
    TZADirManager(TZAStream* stream, TZABaseArchiver& owner, bool create);

    TZADirArray CurrentDir;
    TZADirArray SavedDir;
    uint8_t EndRecord[22] = {};
    uint8_t Zip64EndRecord[56] = {};
    uint8_t Zip64Locator[20] = {};
    int64_t PrefixSize = 0;
    int64_t DirStart = 0;
    std::string CommentText;

    void Reset();
    // Writes the central directory of CurrentDir and the end records at the
    // end of the archive stream (`stream`, when given, becomes the archive
    // stream).  A short write: EZAException 46.
    void WriteCentralDirectory(TZAStream* stream = nullptr);
    TZAStream* Stream() const { return stream_; }
    void SetStream(TZAStream* stream) { stream_ = stream; }
    // The central directory offset the end record names (Zip64 when needed).
    int64_t CentralDirectoryOffset() const;

  private:
    // The directory goes out in pieces of about a megabyte, not record by
    // record: Put() collects, Drain() writes what is collected.
    void Put(const void* data, size_t length);
    void Drain();
    std::vector<uint8_t> pending_;
    TZAStream* stream_;
    TZABaseArchiver& owner_;
};
