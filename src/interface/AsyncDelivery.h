// Which completion of an object's own record this thread is delivering, so that an object
// destroyed from inside the caller's callback can tell the completion routine to keep its hands
// off the record. Internal to the library.
#ifndef OSTREL_INTERFACE_ASYNCDELIVERY_H
#define OSTREL_INTERFACE_ASYNCDELIVERY_H

#include "OstrelUsbXface/OstrelUsbInterface.h"

namespace ostrel::interface {

// One completion being delivered on this thread; deliveries nest when a callback runs the run
// loop itself. Construct it on the stack of the completion routine.
class Delivery {
 public:
  explicit Delivery(const AsyncReadContext *record);
  ~Delivery();
  Delivery(const Delivery &) = delete;
  Delivery &operator=(const Delivery &) = delete;

  // False once the record went away with its object.
  bool recordAlive() const { return alive_; }

 private:
  const AsyncReadContext *record_;
  bool alive_ = true;
  Delivery *outer_;
  friend void recordDestroyed(const AsyncReadContext *record);
};

// Called by the object's destructor: deliveries of this record on this thread must stop.
void recordDestroyed(const AsyncReadContext *record);

}  // namespace ostrel::interface

#endif
