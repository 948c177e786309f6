#include "LibusbEvents.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>

#include "cf/FileDescriptorSource.h"

namespace ostrel::platform::libusbbus {

namespace {

// Errors and hang-ups need no bit here, since epoll reports them unasked.
std::uint32_t epollEvents(short pollEvents) {
  std::uint32_t events = 0;
  if (pollEvents & POLLIN) events |= EPOLLIN;
  if (pollEvents & POLLOUT) events |= EPOLLOUT;
  if (pollEvents & POLLPRI) events |= EPOLLPRI;
  return events;
}

// libusb keeps one pair of descriptor notifiers per context, and two buses share its default
// context while one replaces the other: every live LibusbEvents of a context hears of its
// descriptors, and the notifiers are taken away only with the last of them (else the bus that
// goes would leave the one that stays deaf to the devices it opens, and its asynchronous
// transfers would never complete).
std::mutex &listenersMutex() {
  static std::mutex mutex;
  return mutex;
}

std::multimap<libusb_context *, LibusbEvents *> &listeners() {
  static std::multimap<libusb_context *, LibusbEvents *> all;
  return all;
}

}  // namespace

LibusbEvents::LibusbEvents(libusb_context *context) : context_(context) {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_ < 0) return;
  alwaysReady_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (alwaysReady_ >= 0) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = alwaysReady_;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, alwaysReady_, &event);
  }
  // Notifiers first, then the current set: a descriptor that appears in between is added twice,
  // which epoll answers with EEXIST and no harm.
  {
    std::lock_guard lock(listenersMutex());
    listeners().emplace(context_, this);
    libusb_set_pollfd_notifiers(context_, &LibusbEvents::descriptorAdded, &LibusbEvents::descriptorRemoved, context_);
  }
  if (const libusb_pollfd **descriptors = libusb_get_pollfds(context_)) {
    for (const libusb_pollfd **d = descriptors; *d; ++d) add((*d)->fd, (*d)->events);
    libusb_free_pollfds(descriptors);
  }
  source_ = cf::createFileDescriptorSource(epoll_, POLLIN, [this] { handleReadyEvents(); });
}

LibusbEvents::~LibusbEvents() {
  {
    std::lock_guard lock(listenersMutex());
    auto [first, last] = listeners().equal_range(context_);
    for (auto it = first; it != last; ++it) {
      if (it->second == this) {
        listeners().erase(it);
        break;
      }
    }
    if (listeners().count(context_) == 0) libusb_set_pollfd_notifiers(context_, nullptr, nullptr, nullptr);
  }
  if (source_) {
    CFRunLoopSourceInvalidate(source_);
    CFRelease(source_);
  }
  if (alwaysReady_ >= 0) close(alwaysReady_);
  if (epoll_ >= 0) close(epoll_);
}

void LibusbEvents::handleReadyEvents() {
  timeval zero{};
  libusb_handle_events_timeout_completed(context_, &zero, nullptr);
}

void LibusbEvents::handleEventsFor(unsigned milliseconds) {
  timeval limit{};
  limit.tv_sec = milliseconds / 1000;
  // The remainder goes into microseconds: 1500 ms becomes 1 s and 500000 us.
  limit.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
  libusb_handle_events_timeout_completed(context_, &limit, nullptr);
}

void LibusbEvents::descriptorAdded(int fd, short events, void *context) {
  std::lock_guard lock(listenersMutex());
  auto [first, last] = listeners().equal_range(static_cast<libusb_context *>(context));
  for (auto it = first; it != last; ++it) it->second->add(fd, events);
}

void LibusbEvents::descriptorRemoved(int fd, void *context) {
  std::lock_guard lock(listenersMutex());
  auto [first, last] = listeners().equal_range(static_cast<libusb_context *>(context));
  for (auto it = first; it != last; ++it) it->second->remove(fd);
}

void LibusbEvents::add(int fd, short events) {
  if (epoll_ < 0) return;
  epoll_event event{};
  event.events = epollEvents(events);
  event.data.fd = fd;
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) == 0 || errno == EEXIST) return;
  if (errno == EPERM) {
    std::lock_guard lock(mutex_);
    alwaysReadyDescriptors_.insert(fd);
    updateAlwaysReady();
  }
}

void LibusbEvents::remove(int fd) {
  if (epoll_ < 0) return;
  std::lock_guard lock(mutex_);
  // A descriptor found here never entered the epoll set, so there is nothing to delete from it.
  if (alwaysReadyDescriptors_.erase(fd)) {
    updateAlwaysReady();
    return;
  }
  epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
}

// Called with mutex_ held. The eventfd is touched only when the set turns empty or non-empty: the
// first descriptor writes 1, a second changes nothing, and removing the last reads the counter
// back to 0.
void LibusbEvents::updateAlwaysReady() {
  if (alwaysReady_ < 0) return;
  const bool wanted = !alwaysReadyDescriptors_.empty();
  if (wanted == alwaysReadySignalled_) return;
  std::uint64_t value = 1;
  if (wanted) {
    [[maybe_unused]] auto written = write(alwaysReady_, &value, sizeof value);
  } else {
    [[maybe_unused]] auto consumed = read(alwaysReady_, &value, sizeof value);
  }
  alwaysReadySignalled_ = wanted;
}

}  // namespace ostrel::platform::libusbbus
