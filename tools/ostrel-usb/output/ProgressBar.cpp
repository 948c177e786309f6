#include "ProgressBar.h"

#include <algorithm>
#include <cmath>

#include "Counted.h"

namespace ostrel::tool {
namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kBarWidth = 20;

std::string duration(double seconds) {
  if (seconds < 10) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
  }
  const auto whole = static_cast<long>(std::llround(seconds));
  if (whole < 60) return std::to_string(whole) + " s";
  if (whole < 3600) return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
  return std::to_string(whole / 3600) + " h " + std::to_string(whole % 3600 / 60) + " min";
}

}  // namespace

std::string byteAmount(double bytes) {
  if (bytes < 1024) return counted(static_cast<std::uint64_t>(bytes), "byte", "bytes");
  const char *units[] = {"KiB", "MiB", "GiB", "TiB"};
  int unit = -1;
  while (bytes >= 1024 && unit < 3) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", bytes, units[unit]);
  return text;
}

std::string ProgressBar::line(std::uint64_t done, std::optional<std::uint64_t> total, double seconds, bool finished) {
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  const std::string speed = seconds > 0 ? byteAmount(rate) + "/s" : "";
  if (!total) {
    std::string text = byteAmount(static_cast<double>(done)) + " sent";
    if (!speed.empty()) text += ", " + speed;
    if (finished) text += ", done in " + duration(seconds);
    return text;
  }
  const double fraction = *total == 0 ? 1.0 : std::min(1.0, static_cast<double>(done) / static_cast<double>(*total));
  const int filled = static_cast<int>(fraction * kBarWidth);
  std::string bar(static_cast<std::size_t>(filled), '=');
  if (filled < kBarWidth) bar += '>';
  bar.resize(kBarWidth, ' ');
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));
  std::string text = std::string(percent) + " [" + bar + "] " + byteAmount(static_cast<double>(done)) + " of " +
                     byteAmount(static_cast<double>(*total));
  if (!speed.empty()) text += ", " + speed;
  if (finished) {
    text += ", done in " + duration(seconds);
  } else if (rate > 0) {
    text += ", " + duration(static_cast<double>(*total - std::min(done, *total)) / rate) + " left";
  }
  return text;
}

ProgressBar::ProgressBar(std::FILE *stream, bool shown, std::optional<std::uint64_t> total)
    : stream_(stream), shown_(shown), total_(total), start_(Clock::now()) {}

ProgressBar::~ProgressBar() { finish(lastDone_); }

void ProgressBar::update(std::uint64_t done) {
  lastDone_ = done;
  if (!shown_ || finished_) return;
  const Clock::time_point now = Clock::now();
  if (lastDraw_ && now - *lastDraw_ < kRedrawEvery) return;
  lastDraw_ = now;
  draw(done, false);
}

void ProgressBar::finish(std::uint64_t done) {
  if (finished_) return;
  lastDone_ = done;
  if (shown_) {
    draw(done, true);
    std::fputc('\n', stream_);
    std::fflush(stream_);
  }
  finished_ = true;
}

void ProgressBar::draw(std::uint64_t done, bool finished) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  std::string text = line(done, total_, seconds, finished);
  const std::size_t width = text.size();
  // Spaces over what is left of a longer line before.
  if (width < lastWidth_) text.append(lastWidth_ - width, ' ');
  lastWidth_ = width;
  std::fprintf(stream_, "\r%s", text.c_str());
  std::fflush(stream_);
}

}  // namespace ostrel::tool
