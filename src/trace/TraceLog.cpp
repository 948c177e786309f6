// The process-wide trace log: a start banner, timestamped entries, a stop banner.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "OstrelUsbXface/OstrelTrace.h"
#include "SharedLogFile.h"

FILE *gFileStream = nullptr;

namespace {

// 48 number signs and the newline: the first and last line of both banners.
constexpr char kBannerRow[] = "################################################\n";
static_assert(sizeof kBannerRow - 1 == 49);

// Writes a banner whose middle line is title followed by the asctime text of now, which brings
// its own newline.
void writeBanner(std::FILE *stream, const char *title) {
  std::fwrite(kBannerRow, 1, sizeof kBannerRow - 1, stream);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[26];  // asctime's fixed form, "Www Mmm dd hh:mm:ss yyyy\n" and NUL
  const bool converted = localtime_r(&now, &local) != nullptr && asctime_r(&local, text) != nullptr;
  std::fprintf(stream, "%s%s", title, converted ? text : "\n");
  std::fwrite(kBannerRow, 1, sizeof kBannerRow - 1, stream);
}

// Writes one entry so that processes sharing the log never tear it: a stream's buffer would
// split an entry longer than the buffer into several writes, and another process's entry could
// land between them. With the buffer emptied first, one write(2) in append mode keeps it whole.
void writeWhole(std::FILE *stream, const char *entry, std::size_t length) {
  std::fflush(stream);
  const int descriptor = fileno(stream);
  if (descriptor < 0) {
    std::fwrite(entry, 1, length, stream);
    return;
  }
  while (length > 0) {
    const ssize_t written = write(descriptor, entry, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    entry += written;
    length -= static_cast<std::size_t>(written);
  }
}

// The file that a start opened, for as long as it may still be the log: the stream and the file
// behind it. gFileStream is the callers' to set as well; a start ends only this file, and only
// while it is still the current stream. The file's identity guards against a caller who closed
// that stream and set one of their own that happens to get the same address.
struct OpenedLog {
  std::FILE *stream = nullptr;
  dev_t device = 0;
  ino_t inode = 0;
};
OpenedLog openedLog;

bool identifies(const OpenedLog &log, std::FILE *stream) {
  if (stream == nullptr || stream != log.stream) return false;
  struct stat info {};
  const int descriptor = fileno(stream);
  return descriptor >= 0 && fstat(descriptor, &info) == 0 && info.st_dev == log.device && info.st_ino == log.inode;
}

void remember(std::FILE *stream) {
  openedLog = OpenedLog{};
  struct stat info {};
  if (stream == nullptr || fstat(fileno(stream), &info) != 0) return;
  openedLog = OpenedLog{stream, info.st_dev, info.st_ino};
}

}  // namespace

extern "C" {

int TraceStartLog(const char *path) {
  // A log file still open from an earlier start is ended as a stop would end it, so that it is
  // closed and not leaked and its readers see where that log ended. Any other stream, standard
  // error or one a caller put in gFileStream (standard output, say), is not ours to end.
  if (identifies(openedLog, gFileStream)) TraceStopLog();
  openedLog = OpenedLog{};

  std::FILE *file = path != nullptr ? ostrel::trace::openSharedLogFile(path) : nullptr;
  remember(file);
  gFileStream = file != nullptr ? file : stderr;
  writeBanner(gFileStream, "##### START LOG : ");
  return std::fflush(gFileStream);
}

void TraceLogBody(const char *prefix1, const char *prefix2, const char *name, const char *file, int line,
                  const char *format, ...) {
  if (gFileStream == nullptr) return;

  char *message = nullptr;
  std::va_list arguments;
  va_start(arguments, format);
  const int length = vasprintf(&message, format, arguments);
  va_end(arguments);
  // On failure the pointer's content is not promised, so the count decides.
  if (length < 0 || message == nullptr) return;

  timeval now{};
  gettimeofday(&now, nullptr);
  const std::time_t seconds = now.tv_sec;
  std::tm local{};
  localtime_r(&seconds, &local);
  char *entry = nullptr;
  const int entryLength =
      asprintf(&entry, "%s%s<%2.2d:%2.2d:%2.2d.%u> : %s in file:%s line:%d ## %s%s\n", prefix1, prefix2, local.tm_hour,
               local.tm_min, local.tm_sec, static_cast<unsigned>(now.tv_usec), name, file, line, message, "");
  if (entryLength >= 0 && entry != nullptr) {
    writeWhole(gFileStream, entry, static_cast<std::size_t>(entryLength));
    std::free(entry);
  }
  std::fflush(gFileStream);
  std::free(message);
}

void TraceStopLog(void) {
  if (gFileStream == nullptr) return;
  writeBanner(gFileStream, "##### STOP LOG : ");
  std::fflush(gFileStream);
  // Standard error belongs to the process: it is neither closed nor forgotten.
  if (gFileStream != stderr) {
    if (gFileStream == openedLog.stream) openedLog = OpenedLog{};
    std::fclose(gFileStream);
    gFileStream = nullptr;
  }
}

}  // extern "C"
