// What the JSON loader takes from a document before it reads it, and how much of a bad value it
// repeats in a message. A description of a bus is a few levels deep and a few kilobytes long, so
// a document nested deeper than any description can be is refused before it is parsed (the
// values it would build, and the messages about them, are recursive), and a value quoted in a
// message is cut short, so that one hostile value cannot make the message huge or scramble the
// terminal it is shown on.
#ifndef OSTREL_PLATFORM_BUS_SIM_JSONINPUTLIMITS_H
#define OSTREL_PLATFORM_BUS_SIM_JSONINPUTLIMITS_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::sim::detail {

// Arrays and objects inside one another, counted from the document itself (1).
constexpr std::size_t kMaxNesting = 64;
// Characters of a value repeated in a message.
constexpr std::size_t kMaxQuotedLength = 40;
// The longest the parser's own words after a value it quotes run ("'; expected '[', '{', or a
// literal" and the like).
constexpr std::size_t kMaxExpectedPart = 80;
// The largest file read as a description.
constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

// Where the document first goes deeper than maxDepth, as "line L, column C: ...", or nothing.
// Brackets inside strings do not count; whatever else is wrong is left to the parser.
std::optional<std::string> nestingTooDeep(std::string_view text, std::size_t maxDepth = kMaxNesting);

// The text cut to at most kMaxQuotedLength characters (then ending in "..."), never inside a
// UTF-8 sequence, with control characters written as \xNN.
std::string shortened(std::string_view text);
// shortened(text) in double quotes.
std::string quotedValue(std::string_view text);

// The parser's message with the value it quotes (in single quotes) shortened likewise.
std::string withShortQuotes(const std::string &message);

}  // namespace ostrel::sim::detail

#endif
