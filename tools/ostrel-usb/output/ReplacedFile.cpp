#include "ReplacedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "Failure.h"

namespace ostrel::tool {
namespace {

// The new file, unlinked again unless it took the name.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string &beside) {
    const std::filesystem::path target(beside);
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ >= 0) path_ = name.data();
  }
  ~TemporaryFile() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile &) = delete;
  TemporaryFile &operator=(const TemporaryFile &) = delete;

  int fd() const { return fd_; }
  const std::string &path() const { return path_; }
  // Closed, and no longer to be unlinked: it has taken its name.
  bool closeForGood() {
    const int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
  }
  void named() { path_.clear(); }

 private:
  int fd_ = -1;
  std::string path_;
};

bool writeAll(int fd, const std::string &contents) {
  std::size_t written = 0;
  while (written < contents.size()) {
    const ssize_t now = write(fd, contents.data() + written, contents.size() - written);
    if (now < 0 && errno == EINTR) continue;
    if (now <= 0) return false;
    written += static_cast<std::size_t>(now);
  }
  return true;
}

// The mode of the regular file at the path (a link is not followed), or a new file's.
mode_t modeFor(const std::string &path) {
  struct stat existing {};
  if (lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) return existing.st_mode & 07777;
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// The folder's own entry reaches the disk too, so that the new name survives a crash.
void syncFolderOf(const std::string &path) {
  const std::filesystem::path target(path);
  const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

[[noreturn]] void cannotWrite(const std::string &path, int error) {
  throw Failure(ExitCode::otherError, "cannot write \"" + path + "\": " + std::strerror(error));
}

}  // namespace

void replaceFile(const std::string &path, const std::string &contents) {
  TemporaryFile file(path);
  if (file.fd() < 0) cannotWrite(path, errno);
  if (fchmod(file.fd(), modeFor(path)) != 0 || !writeAll(file.fd(), contents) || fsync(file.fd()) != 0)
    cannotWrite(path, errno);
  if (!file.closeForGood()) cannotWrite(path, errno);
  if (rename(file.path().c_str(), path.c_str()) != 0) cannotWrite(path, errno);
  file.named();
  syncFolderOf(path);
}

}  // namespace ostrel::tool
