#include "ToolTrace.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "Failure.h"

namespace ostrel::tool {
namespace {

std::string gCommandPrefix = "[]";

// The first line of every trace log the library writes.
const std::string kBannerRow(48, '#');

bool beginsWithBannerRow(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::string firstLine;
  std::getline(file, firstLine);
  return firstLine == kBannerRow;
}

// Accepts a path that does not exist yet, or an existing regular file of a single name (not a
// link, no second hard link) that is empty or already a trace log: the files the library writes
// its log to. Anything else it refuses quietly, and the trace would go to standard error.
void checkTracePath(const std::string &path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return;
    throw Failure(ExitCode::usage, "cannot use \"" + path + "\" as the trace log: " + std::strerror(errno));
  }
  if (S_ISLNK(info.st_mode)) {
    throw Failure(ExitCode::usage, "refusing to write the trace log through the symbolic link \"" + path +
                                       "\": give the path of the file itself");
  }
  if (!S_ISREG(info.st_mode)) {
    throw Failure(ExitCode::usage, "\"" + path + "\" is not a regular file; give a new file for the trace log");
  }
  if (info.st_nlink > 1) {
    throw Failure(ExitCode::usage, "\"" + path + "\" has " + std::to_string(info.st_nlink) +
                                       " names (hard links): the trace log is written only to a plain file of a "
                                       "single name. Give a new file");
  }
  if (info.st_size > 0 && !beginsWithBannerRow(path)) {
    throw Failure(ExitCode::usage, "\"" + path +
                                       "\" exists and is not a trace log; refusing to append to it (the log "
                                       "is made readable and writable by everyone). Give a new file");
  }
}

}  // namespace

TraceSession::TraceSession(const std::string &path, const std::string &commandLine) {
  if (path.empty()) return;
  checkTracePath(path);
  // The library quietly logs to standard error when it cannot open the file; find out first, so
  // that the person hears about it and the tool's messages stay clean.
  if (FILE *probe = std::fopen(path.c_str(), "a")) {
    std::fclose(probe);
  } else {
    throw Failure(ExitCode::usage, "cannot open \"" + path + "\" for the trace log: " + std::strerror(errno));
  }
  TraceStartLog(path.c_str());
  started_ = true;
  TOOL_TRACE("command line: %s", commandLine.c_str());
}

TraceSession::~TraceSession() {
  if (started_) TraceStopLog();
}

void setTraceCommand(const std::string &command) { gCommandPrefix = "[" + command + "]"; }

const char *traceCommandPrefix() { return gCommandPrefix.c_str(); }

}  // namespace ostrel::tool
