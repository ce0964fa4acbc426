// Streams the archiver writes to and reads from: the archive file (or an
// in-memory archive), the commit's temporary tail copy, and source files.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// A seekable byte stream.  Write() reports how many bytes were accepted, so
// that the caller decides what a short write (a full disk, a quota or a file
// size limit) means; every other failure, of writes too, throws
// std::runtime_error with the system's text.
class TZAStream {
  public:
    virtual ~TZAStream() = default;
    // Writes at the position and moves it; returns the bytes accepted.
    virtual size_t Write(const void* data, size_t length) = 0;
    // Reads at the position; fewer bytes than asked at the end of the data.
    virtual size_t Read(void* data, size_t length) = 0;
    virtual void Seek(int64_t position) = 0;
    virtual int64_t Position() const = 0;
    virtual int64_t Size() const = 0;
    // Cuts the stream at the position.
    virtual void Truncate() = 0;
    // Makes written data durable (fsync for a file).
    virtual void Flush() {}
    // Starts making what was written so far durable, without waiting, so
    // that a later Flush() has little left to wait for.
    virtual void StartWriteback() {}
    virtual bool IsFile() const { return false; }

    void SeekToEnd() { Seek(Size()); }
};

class TZAFileStream : public TZAStream {
  public:
    // Creates or truncates `path` for reading and writing and takes an
    // exclusive flock on it, so a second writer fails.  Throws EFCreateError
    // with the full path and the system's text.
    static std::unique_ptr<TZAFileStream> Create(const std::string& path);
    // A new unique temporary file "FC......" in `dir` (empty: $TMPDIR or
    // /tmp); its name goes to `name`.  Throws EFCreateError.
    static std::unique_ptr<TZAFileStream> CreateTemp(const std::string& dir, std::string& name);

    ~TZAFileStream() override;
    size_t Write(const void* data, size_t length) override;
    size_t Read(void* data, size_t length) override;
    void Seek(int64_t position) override;
    int64_t Position() const override { return position_; }
    int64_t Size() const override;
    void Truncate() override;
    void Flush() override;
    void StartWriteback() override;
    bool IsFile() const override { return true; }

  private:
    TZAFileStream(int fd, std::string path);
    void Advance(size_t written);
    // Ends the background sync, if one was started: waits for it.
    void JoinSync();
    int fd_;
    std::string path_;
    // The file's offset and, for a regular file, its size: kept here rather
    // than asked of the system each time (the file is ours alone, under the
    // exclusive lock).
    int64_t position_ = 0;
    bool regular_ = false;
    int64_t size_ = 0;
    // StartWriteback's fdatasync, on a thread of its own: the disk takes in
    // the data while the rest is still being written, and the final fsync
    // finds little to wait for (on a virtual disk it otherwise waits tens of
    // milliseconds for the device's cache whatever was written back
    // before).  One at a time; the first error it met is kept for Flush(),
    // since the system reports a write-back error only once.
    std::thread sync_;
    std::atomic<bool> syncDone_{true};
    int syncError_ = 0;  // read only after the thread is joined
};

class TZAMemoryStream : public TZAStream {
  public:
    size_t Write(const void* data, size_t length) override;
    size_t Read(void* data, size_t length) override;
    void Seek(int64_t position) override { position_ = position; }
    int64_t Position() const override { return position_; }
    int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }
    void Truncate() override { bytes_.resize(static_cast<size_t>(position_)); }
    const std::vector<unsigned char>& Bytes() const { return bytes_; }

  private:
    std::vector<unsigned char> bytes_;
    int64_t position_ = 0;
};

// A source file opened for reading, closed with the object.
class TZAFileSource {
  public:
    // Returns null when the file cannot be opened (errno tells why).
    static std::unique_ptr<TZAFileSource> Open(const std::string& path);
    ~TZAFileSource();
    TZAFileSource(const TZAFileSource&) = delete;
    TZAFileSource& operator=(const TZAFileSource&) = delete;

    int64_t Size() const { return size_; }
    void Rewind();
    // Reads up to `length` bytes; fewer only at the end of the file or on a
    // read error.
    size_t Read(void* data, size_t length);

  private:
    TZAFileSource(int fd, int64_t size) : fd_(fd), size_(size) {}
    int fd_;
    int64_t size_;
    bool read_ = false;  // the offset has moved from the start
};
