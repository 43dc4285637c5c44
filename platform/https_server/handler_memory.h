// Memory set aside for one asynchronous operation at a time, so that arming it again, or telling
// the I/O thread something, cannot fail for want of memory.
#pragma once

#include <atomic>
#include <cstddef>
#include <new>
#include <utility>

namespace platform::https_server {

// Room for one operation in flight; one that does not fit, or a second one at the same time,
// goes to the heap as usual.
class HandlerSlot {
 public:
  HandlerSlot() = default;
  HandlerSlot(const HandlerSlot&) = delete;
  HandlerSlot& operator=(const HandlerSlot&) = delete;

  void* allocate(std::size_t size) {
    if (size <= sizeof storage_ && !used_.exchange(true)) return storage_;
    return ::operator new(size);
  }
  void deallocate(void* p) {
    if (p == storage_) {
      used_ = false;
    } else {
      ::operator delete(p);
    }
  }

 private:
  alignas(std::max_align_t) unsigned char storage_[512];
  std::atomic<bool> used_{false};
};

template <class T>
class SlotAllocator {
 public:
  using value_type = T;

  explicit SlotAllocator(HandlerSlot& slot) noexcept : slot_(&slot) {}
  template <class U>
  SlotAllocator(const SlotAllocator<U>& other) noexcept : slot_(other.slot_) {}

  T* allocate(std::size_t n) { return static_cast<T*>(slot_->allocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t) noexcept { slot_->deallocate(p); }

  template <class U>
  bool operator==(const SlotAllocator<U>& other) const noexcept {
    return slot_ == other.slot_;
  }

 private:
  template <class>
  friend class SlotAllocator;
  HandlerSlot* slot_;
};

// A handler whose operation lives in `slot` (Asio takes the allocator from allocator_type).
template <class Handler>
class InSlot {
 public:
  using allocator_type = SlotAllocator<Handler>;

  InSlot(HandlerSlot& slot, Handler handler) : slot_(&slot), handler_(std::move(handler)) {}

  allocator_type get_allocator() const noexcept { return allocator_type(*slot_); }

  template <class... Args>
  void operator()(Args&&... args) {
    handler_(std::forward<Args>(args)...);
  }

 private:
  HandlerSlot* slot_;
  Handler handler_;
};

template <class Handler>
InSlot<Handler> inSlot(HandlerSlot& slot, Handler handler) {
  return InSlot<Handler>(slot, std::move(handler));
}

}  // namespace platform::https_server
