// A responder described by data rather than code, as JSON files and the sample printer describe
// one: the first rule whose prefix starts the received bytes gives the reply; otherwise the
// device echoes, sends a fixed reply, or stays silent.
#ifndef OSTREL_PLATFORM_BUS_SIM_SCRIPTEDRESPONDER_H
#define OSTREL_PLATFORM_BUS_SIM_SCRIPTEDRESPONDER_H

#include <cstdint>
#include <vector>

#include "OstrelUsbXface/platform/SimulatedBus.h"

namespace ostrel::sim::detail {

struct ReplyRule {
  Packet prefix;              // matches when the received bytes start with it (empty: always)
  std::vector<Packet> reply;  // the transfers the device sends back
};

enum class Otherwise { Silence, Echo, Reply };

struct ResponderScript {
  std::uint8_t outEndpoint = 0;
  std::uint8_t inEndpoint = 0;
  std::vector<ReplyRule> rules;
  Otherwise otherwise = Otherwise::Silence;
  std::vector<Packet> otherwiseReply;  // for Otherwise::Reply
};

// The responder for the script. A device sends a reply longer than its IN endpoint's packet size
// as several packets, so every reply (an echo included) is cut into packets of at most
// inMaxPacketSize bytes; a reply that is a whole number of packets gets no zero-length packet
// after it unless the script lists one.
Responder makeResponder(ResponderScript script, std::uint16_t inMaxPacketSize);

// A device that echoes holds at most this many bytes of echo waiting to be read; it takes no more
// data until some is read, as a printer whose buffer is full.
constexpr std::size_t kEchoHeldAtMost = 1024 * 1024;

// How many bytes of answers waiting unread make the script's device refuse more data (0: none).
std::size_t answersHeldAtMost(const ResponderScript &script);

// Text as the bytes of a packet (no terminating zero).
Packet textPacket(const std::string &text);

}  // namespace ostrel::sim::detail

#endif
