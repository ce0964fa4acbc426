#include "restore/archive_script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "base/contract.h"
#include "base/files.h"
#include "base/scope_guard.h"
#include "base/text_lines.h"
#include "restore/restore.h"
#include "restore/script_splitter.h"
#include "restore/statement_guard.h"

namespace restore {
namespace {

bool IsScript(const std::string& name) {
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".sql") == 0;
}

// Cuts a stream into lines for the fingerprint reader; only lines that
// start with "--" are kept whole, up to kLongestCommentLine, so memory stays
// small whatever a line's length.
constexpr size_t kLongestCommentLine = 1 << 20;

class TCommentLines {
  public:
    explicit TCommentLines(dumpfp::TFingerprintReader& reader) : reader_(reader) {}
    void Feed(const char* data, size_t length) {
        const char* end = data + length;
        while (data < end) {
            const char* eol = static_cast<const char*>(std::memchr(data, '\n', end - data));
            const char* stop = eol ? eol : end;
            if (keep_) {
                line_.append(data, stop);
                // A fingerprint line is short: a longer comment is not one.
                if (line_.size() > kLongestCommentLine) keep_ = false;
                if (line_.size() >= 2 && line_.compare(0, 2, "--") != 0) keep_ = false;
                if (line_.size() == 1 && line_[0] != '-') keep_ = false;
                if (!keep_) line_.clear();
            }
            if (!eol) return;
            if (keep_) End();
            line_.clear();
            keep_ = true;
            data = eol + 1;
        }
    }
    void Finish() {
        if (keep_ && !line_.empty()) End();
    }

  private:
    void End() {
        std::string_view line = line_;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        reader_.Line(line);
    }
    dumpfp::TFingerprintReader& reader_;
    std::string line_;
    bool keep_ = true;
};

// The pieces of the script one thread reads out of the archive (inflating,
// decrypting) for another, which splits and checks them: in order, a few
// MB at most held between them.  The reading's failure is passed on after
// the pieces read before it, where the reading alone would have thrown it.
class TPieceQueue {
  public:
    struct TPiece {
        std::string bytes;
        std::exception_ptr failure;  // the reading's, after its last piece
        bool last = false;
    };
    // Thrown out of the reading when the checking side gave up.
    struct TGivenUp {};

    // The reading's side.  Throws TGivenUp.
    void Put(const char* data, size_t length) {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] { return given_up_ || held_ < kMostHeld; });
        if (given_up_) throw TGivenUp{};
        pieces_.push_back({std::string(data, length), nullptr, false});
        held_ += length;
        ready_.notify_one();
    }
    void End(std::exception_ptr failure) {
        std::lock_guard<std::mutex> lock(mutex_);
        pieces_.push_back({std::string(), std::move(failure), true});
        ready_.notify_one();
    }
    // The checking side: the next piece, in order.
    TPiece Take() {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return !pieces_.empty(); });
        TPiece piece = std::move(pieces_.front());
        pieces_.pop_front();
        held_ -= piece.bytes.size();
        room_.notify_one();
        return piece;
    }
    void GiveUp() {
        std::lock_guard<std::mutex> lock(mutex_);
        given_up_ = true;
        room_.notify_one();
    }

  private:
    static constexpr size_t kMostHeld = 4 << 20;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<TPiece> pieces_;
    size_t held_ = 0;
    bool given_up_ = false;
};

bool IsEncrypted(const std::string& path) {
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".age") == 0;
}

}  // namespace

void TArchiveScript::Read(const za::TZipReader* reader, const za::TZipDataSink& sink,
                          const std::function<void(uint64_t)>& packed) const {
    ReadTapped(reader, sink, packed, nullptr);
}

void TArchiveScript::ReadTapped(const za::TZipReader* reader, const za::TZipDataSink& sink,
                                const std::function<void(uint64_t)>& packed,
                                age::Sha256* plainZip) const {
    if (reader) {
        reader->Extract(reader->Members().at(member_index_), sink, packed);
        return;
    }
    UniqueFd fd;
    TArchiveReading fromSource;
    if (source_.open) {
        fromSource = source_.open();
    } else {
        fd = UniqueFd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) throw za::EZipReadError(std::string("açılamıyor: ") + std::strerror(errno));
    }
    uint64_t done = 0;
    const auto readArchive = [&](char* buffer, size_t size) -> size_t {
        if (fromSource) {
            const size_t n = fromSource(buffer, size);
            done += n;
            packed(done);
            return n;
        }
        for (;;) {
            const ssize_t n = ::read(fd.get(), buffer, size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw za::EZipReadError(std::string("okunamıyor: ") + std::strerror(errno));
            done += static_cast<uint64_t>(n);
            packed(done);
            return static_cast<size_t>(n);
        }
    };
    // A plain archive from a source is read as a stream; an encrypted one
    // is decrypted as it is read.
    std::optional<age::Decryptor> decryptor;
    if (IsEncrypted(path_))
        decryptor.emplace(identities_, [&](void* buffer, size_t size) -> size_t {
            return readArchive(static_cast<char*>(buffer), size);
        });
    const auto plain = [&](char* data, size_t size) {
        const size_t n = decryptor ? decryptor->Read(data, size) : readArchive(data, size);
        if (plainZip) plainZip->Update(data, n);
        return n;
    };
    const za::TZipMember m = za::ExtractFirstMember(plain, sink);
    if (!IsScript(m.name)) throw za::EZipReadError("ilk üyesi bir betik (*.sql) değil");
    // The rest (the directory) is read too: every chunk is authenticated.
    char rest[1 << 16];
    while (plain(rest, sizeof rest) > 0) {
    }
}

std::unique_ptr<za::TZipReader> TArchiveScript::OpenAgain() const {
    if (!reader_) return nullptr;
    return std::make_unique<za::TZipReader>(file_);
}

std::string TooLargeText(uint64_t max_packet) {
    return "ifade sunucunun max_allowed_packet değerinden (" + std::to_string(max_packet) +
           " bayt) büyük; gönderilmedi";
}

void TArchiveScript::Check(const std::string& path, const std::string& identityFile,
                           const TScriptGuard& guard,
                           const std::function<void(uint64_t done, uint64_t total)>& packed,
                           const age::VerifyKey* verifyKey) {
    source_ = TArchiveSource();
    CheckScript(path, identityFile, guard, packed, verifyKey);
}

void TArchiveScript::Check(const TArchiveSource& source, const std::string& identityFile,
                           const TScriptGuard& guard,
                           const std::function<void(uint64_t done, uint64_t total)>& packed,
                           const age::VerifyKey* verifyKey) {
    DBV_CHECK(source.open);
    source_ = source;
    CheckScript(source.name, identityFile, guard, packed, verifyKey);
}

void TArchiveScript::CheckScript(const std::string& path, const std::string& identityFile,
                                 const TScriptGuard& guard,
                                 const std::function<void(uint64_t done, uint64_t total)>& packed,
                                 const age::VerifyKey* verifyKey) {
    path_ = path;
    file_ = path;
    pinned_.reset();
    signature_.reset();
    // Messages name a file by its whole path, an object by its address.
    const std::string shown = "\"" + (source_.open ? path : settings::FullPath(path)) + "\"";
    uint64_t total = 0;
    std::optional<age::Sha256> plainZip;
    const auto checkSignature = [&](const age::Sha256::Digest& digest) {
        try {
            if (!source_.open) {
                signature_ = age::CheckSignatureFile(path, *verifyKey, digest);
                return;
            }
            const std::optional<std::string> text =
                source_.signature ? source_.signature() : std::nullopt;
            if (!text)
                throw age::SignatureError(
                    age::SignatureError::kMissing,
                    "arşivin imza dosyası \"" + age::SignaturePath(path) + "\" yok");
            signature_ = age::CheckSignature(*text, *verifyKey, digest);
        } catch (const age::SignatureError& e) {
            throw ESignatureRefused("arşiv " + path +
                                    " reddedildi, hiçbir şey geri yüklenmedi: " + e.what());
        }
    };
    try {
        if (verifyKey && !source_.open) {
            // Every later reading opens the file verified, whatever the
            // name comes to point at meanwhile.
            pinned_ = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            if (!pinned_)
                throw za::EZipReadError(std::string("açılamıyor: ") + std::strerror(errno));
            file_ = "/proc/self/fd/" + std::to_string(pinned_.get());
        }
        const bool encrypted = IsEncrypted(path);
        if (source_.open) {
            reader_.reset();
            total = source_.size;
        }
        if (encrypted) {
            if (identityFile.empty())
                throw EIdentityUnusable(
                    shown + " arşivi şifreli: kimlik dosyası gerekiyor (--identity DOSYA)");
            identities_ = age::ReadIdentityFile(settings::FullPath(identityFile));
            reader_.reset();
            struct stat st {};
            if (!source_.open && ::stat(file_.c_str(), &st) == 0)
                total = static_cast<uint64_t>(st.st_size);
            if (verifyKey) plainZip.emplace();
        } else if (source_.open) {
            if (verifyKey) plainZip.emplace();
        } else {
            // The bytes signed are the file's: checked before the file is
            // read as an archive, so that nothing of an archive not signed
            // is taken for more than bytes.
            if (verifyKey) checkSignature(age::FileSha256(file_));
            reader_ = std::make_unique<za::TZipReader>(file_);
            const auto& members = reader_->Members();
            member_index_ = members.size();
            for (size_t i = 0; i < members.size(); ++i) {
                if (!IsScript(members[i].name)) continue;
                if (member_index_ < members.size())
                    throw za::EZipReadError("arşivde birden çok betik var");
                member_index_ = i;
            }
            if (member_index_ == members.size())
                throw za::EZipReadError("arşivde betik (*.sql) yok");
            total = members[member_index_].packed_size;
        }
        dumpfp::TFingerprintReader fingerprints;
        TCommentLines lines(fingerprints);
        plan_ = TScriptPlan();
        dynamic_sql_ = guard.dynamic_sql;
        TStatementChecker checker(guard.database, guard.server_version, guard.sql_mode,
                                  guard.dynamic_sql);
        bool tooLarge = false;  // what the server would refuse, not the check
        TScriptSplitter splitter(
            [&](const TStatement& s) {
                plan_.Add(s.text, checker.Mode());
                tooLarge = s.text.size() >= guard.max_packet;
                if (tooLarge)
                    throw EStatementRefused("satır " + std::to_string(s.line) + ": " +
                                            TooLargeText(guard.max_packet));
                try {
                    checker.Check(s.text);
                } catch (const EStatementRefused& e) {
                    throw EStatementRefused("satır " + std::to_string(s.line) +
                                            ": ifade reddedildi (" + e.what() + ")");
                }
            },
            &checker.Mode());
        // After a refusal the rest is still read, unsplit: a damaged archive
        // is said to be damaged, whatever its damage made of a statement.
        std::optional<EStatementRefused> refused;
        // Read on a thread of its own, split and checked on this one.
        TPieceQueue pieces;
        std::atomic<uint64_t> read{0};  // the archive's bytes, for the progress
        std::thread reading([&] {
            std::exception_ptr failure;
            try {
                ReadTapped(
                    reader_.get(),
                    [&](const char* data, size_t length) { pieces.Put(data, length); },
                    [&](uint64_t done) { read = done; }, plainZip ? &*plainZip : nullptr);
            } catch (const TPieceQueue::TGivenUp&) {
            } catch (...) {
                failure = std::current_exception();
            }
            pieces.End(failure);
        });
        ScopeGuard joinReading([&] {
            pieces.GiveUp();
            reading.join();
        });
        for (;;) {
            TPieceQueue::TPiece piece = pieces.Take();
            packed(read, total);
            if (piece.last) {
                joinReading.Dismiss();
                reading.join();
                if (piece.failure) std::rethrow_exception(piece.failure);
                break;
            }
            if (refused) continue;
            try {
                lines.Feed(piece.bytes.data(), piece.bytes.size());
                splitter.Feed(piece.bytes);
            } catch (const EStatementRefused& e) {
                refused = e;
            }
        }
        if (plainZip) checkSignature(plainZip->Final());
        if (refused)
            throw EScriptStatementFault(
                shown + " arşivi reddedildi, hiçbir şey geri yüklenmedi: " + refused->what(),
                /*refused=*/!tooLarge);
        lines.Finish();
        splitter.Finish();
        has_fingerprints_ = fingerprints.Complete();
        expected_ = fingerprints.Result();
    } catch (const ERestoreFailed&) {
        throw;
    } catch (const EArchiveUnreadable& e) {
        throw EArchiveFault("arşiv " + path +
                            " okunamadı, hiçbir şey geri yüklenmedi: " + e.what());
    } catch (const EStatementRefused& e) {
        // Thrown only once the whole script was read: for an encrypted
        // archive, its signature was checked by then.
        throw EScriptStatementFault(
            shown + " arşivi reddedildi, hiçbir şey geri yüklenmedi: " + e.what(),
            /*refused=*/true);
    } catch (const age::AgeError& e) {
        if (e.Kind() == age::ErrorKind::IdentityFile) throw EIdentityUnusable(e.what());
        if (e.Kind() == age::ErrorKind::NoMatchingIdentity)
            throw EIdentityUnusable(shown +
                                    " arşivi açılamıyor, hiçbir şey geri yüklenmedi: " + e.what());
        throw EArchiveFault(shown + " arşivi açılamıyor, hiçbir şey geri yüklenmedi: " + e.what());
    } catch (const std::runtime_error& e) {
        throw EArchiveFault(shown + " arşivi bozuk, hiçbir şey geri yüklenmedi: " + e.what());
    }
}

}  // namespace restore
