#pragma once
// Buffered file access for data files that may hold millions of lines: lines
// are read and written through fixed buffers, never the whole file at once.
// Every failure throws OrvError (errno numbers for the operating system's).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

class FileSource {
  public:
    explicit FileSource(const std::string& path);
    ~FileSource();
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    uint64_t Size() const { return size_; }
    // Bytes not yet consumed.
    uint64_t Remaining() const { return size_ > Offset() ? size_ - Offset() : 0; }
    uint64_t Offset() const { return base_ + beg_; }

    int Peek();  // the next byte (0..255), or -1 at the end
    void Advance() { ++beg_; }
    // The next line without its end (CR LF, CR or LF); false at the end of the
    // file. The view lives until the next call.
    bool ReadLine(std::string_view& line);

    // The bytes read but not yet consumed, for a caller that scans them in
    // place: [Cursor(), WindowEnd()), valid until the next Peek, ReadLine or
    // Consume. kReadSlack bytes past WindowEnd() may be loaded (their values
    // are unspecified), so that a scan may load whole words near the end.
    static constexpr size_t kReadSlack = 8;
    const char* Cursor() const { return buf_.data() + beg_; }
    const char* WindowEnd() const { return buf_.data() + end_; }
    void Consume(size_t n) { beg_ += n; }

  private:
    bool Fill();  // reads more; false when nothing more came
    int fd_ = -1;
    uint64_t size_ = 0;
    uint64_t base_ = 0;  // file offset of buf_[0]
    std::vector<char> buf_;
    size_t beg_ = 0, end_ = 0;
    bool eof_ = false;
};

// A new file written whole before it takes its final name. Until CommitAs
// succeeds the file is only a work file, removed again when the sink is
// destroyed, so that a failure leaves neither a half-written file under the
// final name nor litter beside it. Failures name the final file.
class FileSink {
  public:
    FileSink() = default;
    ~FileSink();
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    // A work file with a unique name in the folder of target.
    void CreateTempFor(const std::string& target);
    // A work file of this name (created or truncated).
    void CreateNamed(const std::string& path);
    void Append(std::string_view bytes) {
        buf_.append(bytes);
        if (buf_.size() >= kChunk) Flush();
    }
    std::string& Buffer() { return buf_; }  // append, then MaybeFlush
    // Bytes the caller made in a block of its own go to the file without a
    // copy into the buffer (what the buffer holds goes first).
    void WriteBlock(std::string_view bytes);
    void MaybeFlush() {
        if (buf_.size() >= kChunk) Flush();
    }
    // Flush, fsync and close, then rename over target (atomically replacing
    // an existing file): the bytes are on the disk before the name changes.
    void CommitAs(const std::string& target);
    const std::string& Path() const { return path_; }

  private:
    void Flush();
    static constexpr size_t kChunk = 1 << 20;
    int fd_ = -1;
    std::string path_;
    std::string target_;  // the name failures give: the operator's file, not the work file
    bool committed_ = false;
    std::string buf_;
};

// A large array of doubles for a grid read from a file. It is not cleared
// first (the reader sets every element) and lies on huge pages where the
// system offers them: a grid of millions of points costs a handful of page
// faults instead of one per 4 KiB.
class LargeDoubles {
  public:
    LargeDoubles() = default;
    ~LargeDoubles();
    LargeDoubles(const LargeDoubles&) = delete;
    LargeDoubles& operator=(const LargeDoubles&) = delete;

    // count elements of unspecified value (the previous ones are released).
    // Throws OrvError(kErrOutOfMemory) when the system has no room.
    double* Allocate(size_t count);
    double* data() const { return data_; }
    void Release();

  private:
    void* map_ = nullptr;
    size_t mapBytes_ = 0;
    double* data_ = nullptr;
};

// Asks for huge pages for the whole 2 MiB blocks inside [p, p + bytes), where
// the system offers them: memory not yet touched then costs a page fault per
// 2 MiB instead of one per 4 KiB.
void AdviseHugePages(void* p, size_t bytes);

// Copies a file byte for byte through a work file renamed over dest. Throws.
void CopyFileAtomically(const std::string& source, const std::string& dest);

// Writes bytes to fd completely (EINTR and short writes handled). Throws
// OrvError(errno, what + ": " + the system's reason).
void WriteAll(int fd, std::string_view bytes, const std::string& what);
// Makes a rename in dir durable; errors are ignored (not every file system can).
void SyncDirOf(const std::string& path);
std::string DirOf(const std::string& path);  // "." when the path names no folder

}  // namespace orv
