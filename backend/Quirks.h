// Per-printer quirks by vendor and product, in the line format of the print server's usb-quirks
// files, so that the entries administrators already know apply here too:
//   # comment
//   0x04a9 blacklist                 every product of the vendor
//   0x03f0 0x0004 soft-reset unidir  one product
// Keywords: blacklist, whitelist (lifts a vendor's blacklist for one product), unidir, no-reattach,
// soft-reset (after the job), delay-close; usb-init and vendor-class are known and do nothing
// here. A line that cannot be read, or an unknown keyword, is named in a warning and left out.
#ifndef OSTREL_BACKEND_QUIRKS_H
#define OSTREL_BACKEND_QUIRKS_H

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::backend {

struct Quirks {
  bool blacklist = false;
  bool unidirectional = false;
  bool noReattach = false;
  bool softReset = false;
  bool delayClose = false;
};

class QuirkTable {
 public:
  // Reads one file's text; `warn` gets "FILE:LINE: what is wrong" for each line left out.
  void read(const std::string &text, const std::string &fileName, const std::function<void(const std::string &)> &warn);
  // Files and the files in folders, in order (a folder's by name); missing ones are passed over.
  void readPaths(const std::vector<std::string> &paths, const std::function<void(const std::string &)> &warn);
  Quirks quirksOf(std::uint16_t vendor, std::uint16_t product) const;

 private:
  struct Entry {
    std::vector<std::string> keywords;
  };
  // Key: vendor and product; a vendor's own entry has no product.
  std::map<std::pair<std::uint16_t, std::optional<std::uint16_t>>, Entry> entries_;
};

// Where the quirks are read from: OSTREL_USB_QUIRKS (paths separated by ':') when it is set;
// else the print server's usb folder (CUPS_DATADIR/usb), then this backend's own file and the
// administrator's folder.
std::vector<std::string> quirkPaths();

}  // namespace ostrel::backend

#endif
