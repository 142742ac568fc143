#include "DataFileIo.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "Error.h"

namespace orv {

namespace {
// Bytes read at a time: small enough that they are still in the cache when
// the lines are scanned (with a megabyte here and for the writing, a filter
// pass over a large file took about a third more CPU).
constexpr size_t kReadChunk = 1 << 18;
// A line longer than this is not a data file's line; refuse it rather than
// let one line take the memory.
constexpr size_t kMaxLine = 16 << 20;
}  // namespace

FileSource::FileSource(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) ThrowErrno(path);
    struct stat st {};
    int err = 0;
    if (::fstat(fd_, &st) != 0)
        err = errno;
    else if (S_ISDIR(st.st_mode))
        err = EISDIR;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;  // a device or a pipe is no data file
    if (err) {
        ::close(fd_);
        fd_ = -1;
        errno = err;
        ThrowErrno(path);
    }
    size_ = static_cast<uint64_t>(st.st_size);
    // A small file gets a buffer of its size: most files are opened twice
    // (header, then data), and clearing a megabyte each time cost more than
    // reading them. Fill grows the buffer should the file have grown.
    buf_.resize(static_cast<size_t>(std::clamp<uint64_t>(size_ + 1, 4096, kReadChunk)) +
                kReadSlack);
}

FileSource::~FileSource() {
    if (fd_ >= 0) ::close(fd_);
}

bool FileSource::Fill() {
    if (eof_) return false;
    if (beg_ > 0) {
        std::memmove(buf_.data(), buf_.data() + beg_, end_ - beg_);
        base_ += beg_;
        end_ -= beg_;
        beg_ = 0;
    }
    // The last kReadSlack bytes are never filled: see Cursor().
    const size_t room = buf_.size() - kReadSlack;
    if (end_ == room) {
        if (room >= kMaxLine)
            throw OrvError(kErrBadRecord, "1行が長すぎます(" + std::to_string(kMaxLine) +
                                              "バイトを超えています)。");
        buf_.resize(room * 2 + kReadSlack);
    }
    for (;;) {
        const ssize_t n = ::read(fd_, buf_.data() + end_, buf_.size() - kReadSlack - end_);
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowErrno("読み込み");
        }
        if (n == 0) {
            eof_ = true;
            return false;
        }
        end_ += static_cast<size_t>(n);
        return true;
    }
}

int FileSource::Peek() {
    if (beg_ == end_ && !Fill()) return -1;
    return static_cast<unsigned char>(buf_[beg_]);
}

namespace {

// The first CR or LF in [p, end), or end. Eight bytes at a time: a byte
// equal to the pattern becomes zero after the xor, and the lowest byte the
// zero test flags is always a true one.
const char* FindLineEnd(const char* p, const char* end) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
    if constexpr (std::endian::native == std::endian::little) {
        for (; end - p >= 8; p += 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            const uint64_t cr = w ^ (kOnes * '\r'), lf = w ^ (kOnes * '\n');
            const uint64_t hit = ((cr - kOnes) & ~cr & kHigh) | ((lf - kOnes) & ~lf & kHigh);
            if (hit) return p + std::countr_zero(hit) / 8;
        }
    }
    for (; p < end; ++p) {
        if (*p == '\r' || *p == '\n') return p;
    }
    return end;
}

}  // namespace

bool FileSource::ReadLine(std::string_view& line) {
    size_t scanned = 0;  // bytes after beg_ already known to hold no line end
    for (;;) {
        const char* b = buf_.data() + beg_;
        const size_t avail = end_ - beg_;
        const char* stop = FindLineEnd(b + scanned, b + avail);
        if (stop < b + avail) {
            if (*stop == '\n') {
                line = std::string_view(b, static_cast<size_t>(stop - b));
                beg_ += static_cast<size_t>(stop - b) + 1;
                return true;
            }
            // A CR ends the line; an LF right after it belongs to it, so a CR
            // at the very end of the buffer waits for the next byte.
            if (stop + 1 < b + avail || eof_) {
                line = std::string_view(b, static_cast<size_t>(stop - b));
                size_t used = static_cast<size_t>(stop - b) + 1;
                if (stop + 1 < b + avail && stop[1] == '\n') ++used;
                beg_ += used;
                return true;
            }
        }
        scanned = static_cast<size_t>(stop - b);
        if (!Fill()) {
            if (end_ == beg_) return false;
            if (scanned < end_ - beg_) continue;  // the CR that was last is final now
            line = std::string_view(buf_.data() + beg_, end_ - beg_);
            beg_ = end_;
            return true;
        }
    }
}

namespace {

// The operator's file by its name (never the work file beside it), in the
// operator's words, then the system's reason.
std::string Doing(const std::string& file, const char* what) {
    return "ファイル「" + file + "」" + what;
}

}  // namespace

FileSink::~FileSink() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
}

void FileSink::CreateTempFor(const std::string& target) {
    std::string tmp = target + ".tmpXXXXXX";
    fd_ = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd_ < 0) ThrowErrno(Doing(target, "を作成できません"));
    path_ = tmp;
    target_ = target;
    // mkstemp makes the file private; a data file gets the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    (void)::fchmod(fd_, 0666 & ~mask);
    buf_.reserve(kChunk + 4096);
}

void FileSink::CreateNamed(const std::string& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) ThrowErrno(Doing(path, "を作成できません"));
    path_ = path;
    target_ = path;
    buf_.reserve(kChunk + 4096);
}

void FileSink::Flush() {
    if (buf_.empty()) return;
    WriteAll(fd_, buf_, Doing(target_, "に書き込めません"));
    buf_.clear();
}

void FileSink::WriteBlock(std::string_view bytes) {
    Flush();
    WriteAll(fd_, bytes, Doing(target_, "に書き込めません"));
}

void FileSink::CommitAs(const std::string& target) {
    Flush();
    if (::fsync(fd_) != 0) ThrowErrno(Doing(target_, "に書き込めません"));
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) ThrowErrno(Doing(target_, "に書き込めません"));
    if (::rename(path_.c_str(), target.c_str()) != 0)
        ThrowErrno(Doing(target, "を置き換えられません"));
    committed_ = true;
    SyncDirOf(target);
}

LargeDoubles::~LargeDoubles() {
    Release();
}

void LargeDoubles::Release() {
    if (map_) ::munmap(map_, mapBytes_);
    map_ = nullptr;
    mapBytes_ = 0;
    data_ = nullptr;
}

double* LargeDoubles::Allocate(size_t count) {
    Release();
    constexpr size_t kHuge = size_t{2} << 20;
    if (count > (SIZE_MAX - 2 * kHuge) / sizeof(double))
        throw OrvError(kErrOutOfMemory, "メモリが不足しています。");
    const size_t bytes = std::max<size_t>(count * sizeof(double), 1);
    // Huge pages need a 2 MiB boundary: map a little more and start there.
    const size_t want = bytes >= kHuge ? bytes + kHuge : bytes;
    void* m = ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw OrvError(kErrOutOfMemory, "メモリが不足しています。");
    map_ = m;
    mapBytes_ = want;
    auto at = reinterpret_cast<uintptr_t>(m);
    if (bytes >= kHuge) {
        at = (at + kHuge - 1) & ~(uintptr_t{kHuge} - 1);
        AdviseHugePages(reinterpret_cast<void*>(at), bytes);
    }
    data_ = reinterpret_cast<double*>(at);
    return data_;
}

void AdviseHugePages(void* p, size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHuge - 1);
    if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

void CopyFileAtomically(const std::string& source, const std::string& dest) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) ThrowErrno(Doing(source, "を開けません"));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{in};
    FileSink out;
    out.CreateTempFor(dest);
    std::string chunk(kReadChunk, '\0');
    for (;;) {
        const ssize_t n = ::read(in, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowErrno(Doing(source, "を読めません"));
        }
        if (n == 0) break;
        out.Append(std::string_view(chunk.data(), static_cast<size_t>(n)));
    }
    out.CommitAs(dest);
}

void WriteAll(int fd, std::string_view bytes, const std::string& what) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowErrno(what);
        }
        done += static_cast<size_t>(n);
    }
}

std::string DirOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void SyncDirOf(const std::string& path) {
    const int fd = ::open(DirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace orv
