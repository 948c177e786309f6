#include "bus/sim/TimedWrites.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace ostrel::sim::detail {

namespace {

using Seconds = std::chrono::duration<double>;

constexpr double kUnlimited = std::numeric_limits<double>::infinity();
// A buffer this close to full counts as full, and a write this close to its end as ended: the
// times they took were rounded.
constexpr double kFullEnough = 1e-6;
constexpr double kNearlyAll = 1e-6;

double secondsLeft(const TimedWrite &write, double rate) {
  const double left = static_cast<double>(write.size) - write.moved;
  if (left <= 0) return 0;
  return rate > 0 ? left / rate : kUnlimited;
}

}  // namespace

void TimedWrites::setIntake(DeviceId device, std::optional<double> bytesPerSecond, std::uint64_t bufferBytes) {
  if (!bytesPerSecond) {
    intake_.erase(device);
    return;
  }
  Intake &intake = intake_[device];
  intake.bytesPerSecond = std::max(0.0, *bytesPerSecond);
  intake.capacity = static_cast<double>(bufferBytes);
  intake.level = 0;
}

TimedWrites::Motion TimedWrites::motion() const {
  Motion m;
  // The most each first write may take: all the bandwidth while its device's buffer has room,
  // else what the device takes.
  std::vector<double> caps;
  caps.reserve(queues_.size());
  for (const auto &[key, queue] : queues_) {
    // A device's intake takes what is written to it; what it sends is not bound by it.
    const auto intake = isIn(key) ? intake_.end() : intake_.find(key.first);
    const bool hasRoom = intake == intake_.end() || intake->second.level < intake->second.capacity;
    caps.push_back(hasRoom ? kUnlimited : intake->second.bytesPerSecond);
  }
  // The bandwidth shared out, smallest cap first: a write that takes less than its share leaves
  // the rest to the others.
  std::vector<std::size_t> order(caps.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return caps[a] < caps[b]; });
  m.rates.assign(caps.size(), 0);
  double left = bandwidth_;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const double share = left / static_cast<double>(order.size() - i);
    m.rates[order[i]] = std::min(caps[order[i]], share);
    left -= m.rates[order[i]];
  }
  std::size_t index = 0;
  m.soonest = kUnlimited;
  for (const auto &[key, queue] : queues_) {
    if (!isIn(key)) m.intakes[key.first] += m.rates[index];
    m.untilFinished.push_back(secondsLeft(queue.front(), m.rates[index]));
    m.soonest = std::min(m.soonest, m.untilFinished.back());
    ++index;
  }
  for (const auto &[device, intake] : intake_) {
    const auto flowing = m.intakes.find(device);
    const double filling = (flowing == m.intakes.end() ? 0 : flowing->second) - intake.bytesPerSecond;
    if (intake.level < intake.capacity && filling > 0)
      m.soonest = std::min(m.soonest, (intake.capacity - intake.level) / filling);
  }
  return m;
}

void TimedWrites::move(const Motion &m, double seconds) {
  std::size_t index = 0;
  for (auto &[key, queue] : queues_) queue.front().moved += m.rates[index++] * seconds;
  for (auto &[device, intake] : intake_) {
    const auto flowing = m.intakes.find(device);
    const double in = flowing == m.intakes.end() ? 0 : flowing->second;
    intake.level = std::clamp(intake.level + (in - intake.bytesPerSecond) * seconds, 0.0, intake.capacity);
  }
}

EndedWrite TimedWrites::ended(TimedWrite write, IOReturn status, TimePoint at) {
  EndedWrite end;
  if (status == kIOReturnSuccess || write.moved >= static_cast<double>(write.size)) {
    end.taken = write.size;
  } else {
    // A device takes whole packets; the one under way when the write ended is not taken.
    auto taken = static_cast<std::uint32_t>(std::floor(write.moved + kNearlyAll));
    if (write.packetSize > 0) taken -= taken % write.packetSize;
    end.taken = std::min(taken, write.size);
  }
  end.write = std::move(write);
  end.status = status;
  end.at = at;
  return end;
}

void TimedWrites::advanceTo(TimePoint now, std::vector<EndedWrite> &finished) {
  while (now > now_) {
    const Motion m = motion();
    const double untilNow = Seconds(now - now_).count();
    if (m.soonest > untilNow) {
      move(m, untilNow);
      now_ = now;
      return;
    }
    move(m, m.soonest);
    now_ = std::min(now, now_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(Seconds(m.soonest)));
    // The writes that finish first end here, and those behind them start; a buffer that filled
    // changes the rates from here on.
    std::size_t index = 0;
    for (auto it = queues_.begin(); it != queues_.end(); ++index) {
      std::deque<TimedWrite> &queue = it->second;
      // A write whose last byte and a buffer's filling fall together may miss the last byte by a
      // rounding: it has moved it.
      if (m.untilFinished[index] <= m.soonest ||
          static_cast<double>(queue.front().size) - queue.front().moved <= kNearlyAll) {
        finished.push_back(ended(std::move(queue.front()), kIOReturnSuccess, now_));
        queue.pop_front();
      }
      it = queue.empty() ? queues_.erase(it) : std::next(it);
    }
    for (auto &[device, intake] : intake_) {
      if (intake.capacity - intake.level <= kFullEnough) intake.level = intake.capacity;
    }
  }
}

std::uint64_t TimedWrites::add(TimedWrite write) {
  write.id = nextId_++;
  write.moved = 0;
  const std::uint64_t id = write.id;
  queues_[{write.device, write.endpoint}].push_back(std::move(write));
  return id;
}

void TimedWrites::endEndpoint(DeviceId device, std::uint8_t endpoint, IOReturn status, std::vector<EndedWrite> &ended) {
  auto found = queues_.find({device, endpoint});
  if (found == queues_.end()) return;
  for (TimedWrite &write : found->second) ended.push_back(TimedWrites::ended(std::move(write), status, now_));
  queues_.erase(found);
}

void TimedWrites::endFirst(DeviceId device, std::uint8_t endpoint, IOReturn status, std::vector<EndedWrite> &ended) {
  auto found = queues_.find({device, endpoint});
  if (found == queues_.end()) return;
  ended.push_back(TimedWrites::ended(std::move(found->second.front()), status, now_));
  found->second.pop_front();
  if (found->second.empty()) queues_.erase(found);
}

bool TimedWrites::end(std::uint64_t id, IOReturn status, std::vector<EndedWrite> &ended) {
  for (auto it = queues_.begin(); it != queues_.end(); ++it) {
    std::deque<TimedWrite> &queue = it->second;
    auto write = std::find_if(queue.begin(), queue.end(), [id](const TimedWrite &w) { return w.id == id; });
    if (write == queue.end()) continue;
    ended.push_back(TimedWrites::ended(std::move(*write), status, now_));
    queue.erase(write);
    if (queue.empty()) queues_.erase(it);
    return true;
  }
  return false;
}

void TimedWrites::endDevice(DeviceId device, IOReturn status, std::vector<EndedWrite> &ended) {
  for (auto it = queues_.begin(); it != queues_.end();) {
    if (it->first.first != device) {
      ++it;
      continue;
    }
    for (TimedWrite &write : it->second) ended.push_back(TimedWrites::ended(std::move(write), status, now_));
    it = queues_.erase(it);
  }
}

std::optional<TimePoint> TimedWrites::nextEvent() const {
  const Motion m = motion();
  if (std::isinf(m.soonest)) return std::nullopt;
  return now_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(Seconds(m.soonest));
}

std::size_t TimedWrites::waiting(DeviceId device, std::uint8_t endpoint) const {
  auto found = queues_.find({device, endpoint});
  return found == queues_.end() ? 0 : found->second.size();
}

}  // namespace ostrel::sim::detail
