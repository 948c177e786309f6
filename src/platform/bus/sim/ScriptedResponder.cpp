/*
 * Turns a ResponderScript into a callable that maps the bytes of one write to the packets the
 * device sends back. The callable first picks a list of whole transfers, then cuts each to the IN
 * endpoint's packet size. It owns its script and changes nothing between calls, so equal input
 * gives equal replies.
 */
#include "bus/sim/ScriptedResponder.h"

#include <algorithm>

namespace ostrel::sim::detail {
namespace {

// With maxPacketSize 64, 150 bytes become 64, 64 and 22. An empty transfer needs the early return,
// as the loop would drop it; a size of 0 would keep the loop from ever advancing.
void appendAsPackets(const Packet &transfer, std::uint16_t maxPacketSize, std::vector<Packet> &packets) {
  if (transfer.empty() || maxPacketSize == 0) {
    packets.push_back(transfer);
    return;
  }
  for (std::size_t offset = 0; offset < transfer.size(); offset += maxPacketSize) {
    std::size_t length = std::min<std::size_t>(maxPacketSize, transfer.size() - offset);
    packets.emplace_back(transfer.begin() + static_cast<std::ptrdiff_t>(offset),
                         transfer.begin() + static_cast<std::ptrdiff_t>(offset + length));
  }
}

// The size check comes first because std::equal would read past the end of a shorter received
// packet.
bool startsWith(const Packet &received, const Packet &prefix) {
  return received.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), received.begin());
}

}  // namespace

Packet textPacket(const std::string &text) { return Packet(text.begin(), text.end()); }

std::size_t answersHeldAtMost(const ResponderScript &script) {
  return script.otherwise == Otherwise::Echo ? kEchoHeldAtMost : 0;
}

Responder makeResponder(ResponderScript script, std::uint16_t inMaxPacketSize) {
  return [script = std::move(script), inMaxPacketSize](const std::vector<std::uint8_t> &received) {
    // Points into the script or at echo, which is declared out here to outlive the branch that
    // fills it; null means silence.
    const std::vector<Packet> *transfers = nullptr;
    std::vector<Packet> echo;
    // Order matters: a rule with an empty prefix hides those after it and the otherwise case. A
    // matching rule with no reply transfers stays silent.
    auto rule = std::find_if(script.rules.begin(), script.rules.end(),
                             [&](const ReplyRule &candidate) { return startsWith(received, candidate.prefix); });
    if (rule != script.rules.end()) {
      transfers = &rule->reply;
    } else if (script.otherwise == Otherwise::Echo) {
      echo.push_back(received);
      transfers = &echo;
    } else if (script.otherwise == Otherwise::Reply) {
      transfers = &script.otherwiseReply;
    }
    std::vector<Packet> packets;
    if (transfers != nullptr) {
      for (const Packet &transfer : *transfers) appendAsPackets(transfer, inMaxPacketSize, packets);
    }
    return packets;
  };
}

}  // namespace ostrel::sim::detail
