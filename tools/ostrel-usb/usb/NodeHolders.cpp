#include "NodeHolders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>

namespace ostrel::tool {
namespace {

struct DirectoryCloser {
  void operator()(DIR *directory) const { closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

bool isNumber(const char *name) {
  return *name != '\0' && std::all_of(name, name + std::char_traits<char>::length(name),
                                      [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// Whether one of the process's descriptors is the file: the same inode on the same file system,
// however the process named it.
bool holds(const std::string &process, const struct stat &file) {
  const Directory descriptors(opendir((process + "/fd").c_str()));
  if (!descriptors) return false;
  while (const dirent *entry = readdir(descriptors.get())) {
    if (!isNumber(entry->d_name)) continue;
    struct stat opened {};
    if (stat((process + "/fd/" + entry->d_name).c_str(), &opened) != 0) continue;
    if (opened.st_dev == file.st_dev && opened.st_ino == file.st_ino) return true;
  }
  return false;
}

std::string commandOf(const std::string &process) {
  std::ifstream comm(process + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

std::vector<NodeHolder> processesHolding(const std::string &path) {
  std::vector<NodeHolder> holders;
  struct stat file {};
  if (stat(path.c_str(), &file) != 0) return holders;
  const Directory processes(opendir("/proc"));
  if (!processes) return holders;
  const int self = getpid();
  while (const dirent *entry = readdir(processes.get())) {
    if (!isNumber(entry->d_name)) continue;
    const int pid = std::stoi(entry->d_name);
    const std::string process = std::string("/proc/") + entry->d_name;
    if (pid != self && holds(process, file)) holders.push_back({pid, commandOf(process)});
  }
  std::sort(holders.begin(), holders.end(), [](const NodeHolder &a, const NodeHolder &b) { return a.pid < b.pid; });
  return holders;
}

}  // namespace ostrel::tool
