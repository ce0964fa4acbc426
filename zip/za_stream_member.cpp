// Writing a member from a stream of blocks (Begin/Write/EndStreamMember):
// the local header at once, the data as it comes, in blocks deflated and
// written on the helper thread while the caller fills the next (or on
// StreamThreads threads, za_parallel_deflate.h), then the header rewritten
// with the real values.
#include "zip/za_stream_member.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "base/contract.h"
#include "base/scope_guard.h"
#include "zip/ZipArchiver.h"
#include "zip/crc32.h"
#include "zip/dir_manager.h"
#include "zip/za_deflate.h"
#include "zip/za_extra.h"
#include "zip/za_member.h"
#include "zip/za_names.h"
#include "zip/za_paths.h"
#include "zip/za_stream.h"

using za::BlockSizeFor;
using za::kMax32;
using za::kWritebackEvery;
using za::LocalHeader;
using za::Put16;
using za::Put64;

namespace {

// The failure of the check of a stream member's data.
std::string CheckFailureText(const std::string& archive) {
    return "The data written to \"" + za::FullPathForm(archive) +
           "\" does not inflate to what was given";
}

}  // namespace

void TZABaseArchiver::PutStream(const void* data, size_t length) {
    TZAStream& archive = *archive_stream_;
    // Any failure, a full disk included, ends the member: there is no file
    // to retry or to leave out.
    if (archive.Write(data, length) != length) {
        const int err = errno != 0 ? errno : ENOSPC;
        throw std::runtime_error("Cannot write to \"" + za::FullPathForm(current_volume_name_) +
                                 "\": " + std::strerror(err));
    }
}

void TZABaseArchiver::BeginStreamMember(const std::string& storedName, int64_t modTime,
                                        uint32_t unixMode) {
    if (!is_open_) throw EZAException(13, this);
    DBV_CHECK(update_depth_ == 0 && !stream_member_);
    UpdateNewEntryMethod();
    BeginUpdate();
    ScopeGuard abandon([this] {
        if (!stream_member_) {
            directory_->CurrentDir.AssignFrom(directory_->SavedDir);
            update_depth_ = 0;
        }
    });
    TZADirArray& current = directory_->CurrentDir;
    const int index = current.EntryCount();
    current.ResizeTo(index + 1);
    TDirItem& e = current.EntryAt(index);
    e = TDirItem();
    const int32_t t = za::PackDosDateTime(static_cast<std::time_t>(modTime));
    e.HeaderSignature = za::kCentralHeaderSig;
    e.NeededVersion = e.MadeByVersion = options_.OEMFileNames ? 20 : 0x0B14;
    e.Method = e.ChosenMethod = new_entry_method_;
    e.ChosenLevel = compression_mode_;
    e.DosTime = static_cast<uint16_t>(uint32_t(t) & 0xFFFF);
    e.DosDate = static_cast<uint16_t>(uint32_t(t) >> 16);
    e.Crc = 0xFFFFFFFFu;
    int32_t attr = za::kAttrArchive;
    if (!(unixMode & 0200)) attr |= za::kAttrReadOnly;
    if (za::FileNamePart(storedName).rfind('.', 0) == 0) attr |= za::kAttrHidden;
    e.ExternalAttributes = static_cast<uint32_t>(attr) | (unixMode & 0170777) << 16;
    e.HasModTime = true;
    e.ModTime = modTime;
    e.IsPending = true;
    e.PendingOperation = poAdd;
    e.EntryPassword = password_;
    if (!password_.empty()) e.BitFlags |= 1;
    current.RenameEntry(index, storedName);
    e.NameLength = static_cast<uint16_t>(std::min<size_t>(storedName.size(), 0xFFFF));

    const za::EncodedName name = za::EncodeStoredName(storedName, options_.OEMFileNames);
    if (name.bytes.size() > 0xFFFF) throw EZAException(61, {storedName}, this);
    if (name.utf8) e.BitFlags |= 0x0800;
    if (auto b = za::UnicodePathBlock(storedName, name)) e.ExtraBlocks.push_back(*b);
    if (auto b = za::ExtendedTimeBlock(modTime)) e.ExtraBlocks.push_back(*b);

    // Where AddFiles would write: after the members, over the old directory.
    write_start_ = directory_->SavedDir.EntryCount() > 0 ? directory_->CentralDirectoryOffset()
                                                         : directory_->PrefixSize;
    TZAStream& archive = *archive_stream_;
    archive.Seek(write_start_);
    archive.Truncate();
    auto member = std::make_unique<StreamMember>(Worker());
    member->index = index;
    member->headerOffset = write_start_;
    if (write_start_ >= kMax32 || zip64_mode_ == zmAlways) {
        if (zip64_mode_ == zmDisabled) throw EZAException(43, {storedName}, this);
        e.NeedsZip64 = true;
        e.LocalHeaderOffset = 0xFFFFFFFFu;
        e.BigLocalHeaderOffset = static_cast<uint64_t>(write_start_);
    } else {
        e.LocalHeaderOffset = static_cast<uint32_t>(write_start_);
    }
    member->zip64Room = zip64_mode_ == zmAlways;
    member->nameLength = name.bytes.size();
    member->header.resize(30 + name.bytes.size() + (member->zip64Room ? 20 : 0));
    std::memcpy(member->header.data() + 30, name.bytes.data(), name.bytes.size());
    za::AppendBlocks(e.ExtraBlocks, member->header);
    LocalHeader header;
    header.version = e.NeedsZip64 ? 45 : e.NeededVersion;
    header.flags = e.BitFlags;
    header.method = e.Method;
    header.time = e.DosTime;
    header.date = e.DosDate;
    header.crc = e.Crc;
    header.unpacked = member->zip64Room ? 0xFFFFFFFFu : 0;
    header.nameLength = static_cast<uint16_t>(name.bytes.size());
    header.extraLength = static_cast<uint16_t>(member->header.size() - 30 - name.bytes.size());
    header.Put(member->header.data());
    PutStream(member->header.data(), member->header.size());

    member->blockSize = BlockSizeFor(e.ChosenLevel);
    member->writeback = options_.FlushBuffers && archive.IsFile();
    member->crc = za::kCrc32Init;
    member->packedCrc = za::kCrc32Init;
    const int threads = std::clamp(options_.StreamThreads, 1, 64);
    if (e.ChosenMethod != 0 && threads > 1) {
        StreamMember* m = member.get();
        member->parallel = std::make_unique<za::TZAParallelDeflater>(
            threads, member->blockSize, e.ChosenLevel, options_.VerifyStreamMembers,
            CheckFailureText(current_volume_name_),
            [this, m](const uint8_t* data, size_t length) { PutStreamData(*m, data, length); });
    } else {
        member->blocks.At(0).reserve(member->blockSize);
        member->blocks.At(1).reserve(member->blockSize);
    }
    if (e.ChosenMethod != 0 && !member->parallel) {
        member->deflater =
            std::make_unique<za::TZADeflater>(e.ChosenLevel, za::TZADeflater::Format::Raw);
        member->out.resize(za::TZADeflater::OutputCapacity(member->blockSize));
        if (options_.VerifyStreamMembers) member->check = std::make_unique<za::TZAInflater>();
    }
    stream_member_ = std::move(member);
    abandon.Dismiss();
}

// CRC-32, deflate and write of one block of the member.  Runs on the helper
// thread for a block handed over, on the caller's for the last one.
void TZABaseArchiver::WriteStreamBlock(StreamMember& m, std::vector<uint8_t>& block, bool last) {
    if (block.empty()) return;
    m.crc = za::Crc32Update(m.crc, block.data(), block.size());
    if (m.deflater) {
        const size_t n =
            m.deflater->Deflate(block.data(), block.size(), m.out.data(), m.out.size(), last);
        if (m.check) m.check->Feed(m.out.data(), n);
        PutStreamData(m, m.out.data(), n);
    } else {
        PutStreamData(m, block.data(), block.size());
    }
}

// Member data in its order to the archive, counted and checksummed as
// written.  On the thread that writes the block.
void TZABaseArchiver::PutStreamData(StreamMember& m, const uint8_t* data, size_t length) {
    m.packedCrc = za::Crc32Update(m.packedCrc, data, length);
    PutStream(data, length);
    m.packed += static_cast<int64_t>(length);
    // EndStreamMember will fsync the archive: let the disk work while the
    // next blocks come rather than all at the end.
    if (m.writeback && m.packed - m.lastWriteback >= kWritebackEvery) {
        archive_stream_->StartWriteback();
        m.lastWriteback = m.packed;
    }
}

// Waits for the block in flight; its failure ends the member.
void TZABaseArchiver::WaitForStreamBlock() {
    StreamMember& m = *stream_member_;
    if (!m.blocks.Pending()) return;
    try {
        m.blocks.Wait();
    } catch (...) {
        m.failure = std::current_exception();
        throw;
    }
}

// The full block goes to the helper thread once the one before it is
// written; the caller goes on filling the other buffer.
void TZABaseArchiver::HandOverStreamBlock() {
    StreamMember& m = *stream_member_;
    if (m.parallel) {
        try {
            m.parallel->HandOver();
        } catch (...) {
            m.failure = std::current_exception();
            throw;
        }
        return;
    }
    WaitForStreamBlock();
    m.blocks.HandOver(
        [this, &m](std::vector<uint8_t>& block) { WriteStreamBlock(m, block, false); });
    m.Filling().clear();
}

void TZABaseArchiver::WriteStreamMember(const void* data, size_t length) {
    DBV_CHECK(stream_member_ != nullptr);
    StreamMember& m = *stream_member_;
    if (m.failure) std::rethrow_exception(m.failure);
    const auto* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        // A full block is compressed only when more data comes: the last
        // block of the member is finished differently (as AddFiles does).
        if (m.Filling().size() == m.blockSize) HandOverStreamBlock();
        std::vector<uint8_t>& block = m.Filling();
        const size_t n = std::min(length, m.blockSize - block.size());
        block.insert(block.end(), p, p + n);
        p += n;
        length -= n;
        m.size += static_cast<int64_t>(n);
    }
}

uint32_t TZABaseArchiver::EndStreamMember() {
    DBV_CHECK(stream_member_ != nullptr);
    StreamMember& m = *stream_member_;
    if (m.failure) std::rethrow_exception(m.failure);
    try {
        return FinishStreamMember();
    } catch (...) {
        if (stream_member_) stream_member_->failure = std::current_exception();
        throw;
    }
}

uint32_t TZABaseArchiver::FinishStreamMember() {
    StreamMember& m = *stream_member_;
    TDirItem& e = directory_->CurrentDir.EntryAt(m.index);
    const int64_t size = m.size;
    if (m.parallel) {
        m.parallel->Finish();
        DBV_CHECK(m.parallel->Size() == static_cast<uint64_t>(size));
        m.crc = ~m.parallel->Crc32();
        // Each block gave itself back; so must the whole.
        if (options_.VerifyStreamMembers && size > 0 &&
            (m.parallel->CheckedSize() != static_cast<uint64_t>(size) ||
             m.parallel->CheckedCrc32() != ~m.crc))
            throw std::runtime_error(CheckFailureText(current_volume_name_));
    } else {
        // The last block on this thread: there is nothing left to overlap.
        WaitForStreamBlock();
        WriteStreamBlock(m, m.Filling(), true);
        m.Filling().clear();
        if (m.deflater) m.deflater->End(m.size > 0);
        if (m.check && size > 0 &&
            (!m.check->Finished() || m.check->Size() != static_cast<uint64_t>(size) ||
             m.check->Crc32() != ~m.crc))
            throw std::runtime_error(CheckFailureText(current_volume_name_));
    }
    // The same decisions as for a file of this size (WriteEntry).
    const int64_t packedBound = e.ChosenMethod != 0 ? size + size / 10 + 1048576 : size;
    const bool zip64Field = size >= kMax32 || zip64_mode_ == zmAlways ||
                            (zip64_mode_ == zmAuto && packedBound >= kMax32);
    if (zip64Field || m.packed >= kMax32) {
        if (zip64_mode_ == zmDisabled)
            throw EZAException(size >= kMax32 ? 43 : 41, {e.StoredName}, this);
        e.NeedsZip64 = true;
    }
    TZAStream& archive = *archive_stream_;
    const int64_t dataStart = m.headerOffset + static_cast<int64_t>(m.header.size());
    if (zip64Field && !m.zip64Room) {
        // Room for the Zip64 block after the name: the other extra blocks
        // and the data move 20 bytes on, from the end backwards.
        const int64_t from = m.headerOffset + 30 + static_cast<int64_t>(m.nameLength);
        int64_t end = dataStart + m.packed;
        std::vector<uint8_t> buffer(1 << 20);
        while (end > from) {
            const size_t n = static_cast<size_t>(std::min<int64_t>(end - from, buffer.size()));
            archive.Seek(end - static_cast<int64_t>(n));
            if (archive.Read(buffer.data(), n) != n) throw EZAException(35, this);
            archive.Seek(end - static_cast<int64_t>(n) + 20);
            PutStream(buffer.data(), n);
            end -= static_cast<int64_t>(n);
        }
        m.header.insert(m.header.begin() + 30 + static_cast<std::ptrdiff_t>(m.nameLength), 20, 0);
        m.zip64Room = true;
    }
    e.Crc = ~m.crc;
    if (size == 0) e.Method = e.ChosenMethod = 0;
    const bool bigPacked = m.packed >= kMax32 || zip64_mode_ == zmAlways;
    e.PackedSize = bigPacked ? 0xFFFFFFFFu : static_cast<uint32_t>(m.packed);
    e.BigPackedSize = static_cast<uint64_t>(m.packed);
    const bool bigSize = size >= kMax32 || zip64_mode_ == zmAlways;
    e.UnpackedSize = bigSize ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
    e.BigUnpackedSize = static_cast<uint64_t>(size);
    e.NeededVersion = e.MadeByVersion = e.NeedsZip64 ? 45 : e.NeededVersion;

    LocalHeader header;
    header.version = e.NeededVersion;
    header.flags = e.BitFlags;
    header.method = e.Method;
    header.time = e.DosTime;
    header.date = e.DosDate;
    header.crc = e.Crc;
    header.packed = m.zip64Room ? 0xFFFFFFFFu : e.PackedSize;
    header.unpacked = m.zip64Room ? 0xFFFFFFFFu : e.UnpackedSize;
    header.nameLength = static_cast<uint16_t>(m.nameLength);
    header.extraLength = static_cast<uint16_t>(m.header.size() - 30 - m.nameLength);
    header.Put(m.header.data());
    if (m.zip64Room) {
        uint8_t* field = m.header.data() + 30 + m.nameLength;
        Put16(field, za::kZip64ExtraId);
        Put16(field + 2, 16);
        Put64(field + 4, static_cast<uint64_t>(size));
        Put64(field + 12, static_cast<uint64_t>(m.packed));
    }
    archive.Seek(m.headerOffset);
    PutStream(m.header.data(), m.header.size());
    archive.SeekToEnd();
    directory_->WriteCentralDirectory(archive_stream_.get());
    e.IsPending = false;
    const uint32_t crc = e.Crc;
    last_stream_packed_crc_ = ~m.packedCrc;
    stream_member_.reset();
    update_depth_ = 0;
    committed_ = true;
    if (options_.FlushBuffers && archive.IsFile()) archive.Flush();
    return crc;
}

void TZABaseArchiver::AbandonStreamMember() noexcept {
    if (!stream_member_) return;
    stream_member_->blocks.WaitQuietly();
    stream_member_.reset();
    update_depth_ = 0;
    try {
        directory_->CurrentDir.AssignFrom(directory_->SavedDir);
        TZAStream& archive = *archive_stream_;
        archive.Seek(write_start_);
        archive.Truncate();
        directory_->WriteCentralDirectory();
    } catch (...) {
        // The archive cannot be written any more; closing reports nothing
        // either (CloseArchive never throws).
    }
}
