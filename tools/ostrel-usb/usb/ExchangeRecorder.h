// The answers a printer gives to requests, packet by packet, as `record` keeps them for the
// simulated printer to give the same: each request is written to the interface's OUT pipe, and
// the packets that come back on its IN pipe are read until a short one, or until the printer is
// silent for the time given.
#ifndef OSTREL_USB_TOOL_EXCHANGERECORDER_H
#define OSTREL_USB_TOOL_EXCHANGERECORDER_H

#include <cstdint>
#include <string>
#include <vector>

#include "Hex.h"
#include "OstrelUsbXface/OstrelUsbXface.h"

namespace ostrel::tool {

struct RecordedExchange {
  Bytes request;
  std::vector<Bytes> packets;  // the answer, one entry per packet; none when the printer said nothing
};

struct RecordedExchanges {
  std::uint8_t outEndpoint = 0;
  std::uint8_t inEndpoint = 0;
  std::vector<RecordedExchange> exchanges;
};

// Opens the interface the object stands at (waiting `retries` seconds while another program holds
// it), makes the exchanges, and closes it again. Throws a Failure when the interface cannot be
// opened, has no pair of pipes, or a transfer fails otherwise than by silence or a stall.
RecordedExchanges recordExchanges(OstrelUsbInterface &interface, const std::string &description,
                                  const std::vector<Bytes> &requests, std::uint32_t timeoutMs, int retries);

}  // namespace ostrel::tool

#endif
