#include "merik-load/lines.h"

#include <unistd.h>

#include <cerrno>

namespace load {

namespace {

void DropCR(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

}  // namespace

LineReader::~LineReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool LineReader::Next(std::string& line) {
  if (done_) return false;
  for (;;) {
    size_t lf = buf_.find('\n', pos_ + scanned_);
    // Without a line end in sight, a full line's worth of bytes can no longer
    // fit together with the LF still to come.
    size_t taken = lf == std::string::npos ? buf_.size() - pos_ + 1 : lf - pos_ + 1;
    if (taken > kMaxLine) {
      err_ = base::Error::New("line longer than " + std::to_string(kMaxLine) + " bytes with its line end");
      done_ = true;
      return false;
    }
    if (lf != std::string::npos) {
      line.assign(buf_, pos_, lf - pos_);
      DropCR(line);
      pos_ = lf + 1;
      scanned_ = 0;
      return true;
    }
    scanned_ = buf_.size() - pos_;
    if (eof_) {
      done_ = true;
      if (scanned_ == 0) return false;
      line.assign(buf_, pos_);
      DropCR(line);
      pos_ = buf_.size();
      return true;
    }
    if (!Fill()) {
      done_ = true;
      return false;
    }
  }
}

// Reads more of the file behind the unread bytes; false on a read error.
bool LineReader::Fill() {
  buf_.erase(0, pos_);
  pos_ = 0;
  if (in_memory_) {
    // The piece a read of a regular file would return, without zeroing a
    // whole piece first (costly where every byte store is instrumented).
    std::string_view piece = text_.substr(0, kMaxLine);
    buf_.append(piece);
    text_.remove_prefix(piece.size());
    if (piece.empty()) eof_ = true;
    return true;
  }
  size_t old = buf_.size();
  buf_.resize(old + kMaxLine);
  for (;;) {
    ssize_t n = ::read(fd_, buf_.data() + old, kMaxLine);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      buf_.resize(old);
      err_ = base::Error::New(base::ErrnoText(errno));
      return false;
    }
    buf_.resize(old + static_cast<size_t>(n));
    if (n == 0) eof_ = true;
    return true;
  }
}

}  // namespace load
