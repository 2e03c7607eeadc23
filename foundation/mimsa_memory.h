// The foundation's non-copyable base and its reference-counted shared pointer. Counts change
// atomically: packets and connections are handed between threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace mimsa {

class noncopyable {
 public:
  virtual ~noncopyable() = default;
  noncopyable(const noncopyable&) = delete;
  noncopyable& operator=(const noncopyable&) = delete;

 protected:
  noncopyable() = default;
};

namespace memory {

template <int N>
class counter {
 public:
  explicit counter(int32_t initial = 1) : count_(initial) {}
  virtual ~counter() = default;

  int32_t add_ref() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // The new count; a count already at 0 or below stays and gives 0.
  int32_t release() {
    int32_t now = count_.load(std::memory_order_relaxed);
    while (now > 0) {
      if (count_.compare_exchange_weak(now, now - 1, std::memory_order_acq_rel,
                                       std::memory_order_relaxed))
        return now - 1;
    }
    return 0;
  }
  int32_t value() const { return count_.load(std::memory_order_acquire); }

 private:
  std::atomic<int32_t> count_;
};

template <class T, int A = 0, int B = 0>
class _shared_baseptr {
 public:
  // Pointee and shared count; both null when empty.
  struct _ptr_data {
    T* pointee = nullptr;
    counter<0>* count = nullptr;

    _ptr_data() = default;
    _ptr_data(T* p, counter<0>* c) : pointee(p), count(c) {}
    virtual ~_ptr_data() = default;
    _ptr_data(const _ptr_data&) = default;
    _ptr_data& operator=(const _ptr_data&) = default;

    // The new count, -1 when empty.
    int32_t add_ref() { return count ? count->add_ref() : -1; }
    // -1 when empty; the remaining count while above 0; at 0 the pointee and the count go,
    // both pointers become null and the answer is 0.
    int32_t release() {
      if (!count) return -1;
      const int32_t left = count->release();
      if (left > 0) {
        pointee = nullptr;
        count = nullptr;
        return left;
      }
      delete pointee;
      delete count;
      pointee = nullptr;
      count = nullptr;
      return 0;
    }
  };

  virtual ~_shared_baseptr() = default;

 protected:
  _shared_baseptr() = default;
  _ptr_data data_;
};

}  // namespace memory

template <class T, class Base = memory::_shared_baseptr<T, 0, 0>>
class stshared_ptr : public Base {
  template <class U, class B2>
  friend class stshared_ptr;

 public:
  stshared_ptr() = default;
  explicit stshared_ptr(T* object) {
    if (object) this->data_ = typename Base::_ptr_data(object, new memory::counter<0>(1));
  }
  stshared_ptr(const stshared_ptr& other) {
    this->data_ = other.data_;
    this->data_.add_ref();
  }
  stshared_ptr(stshared_ptr&& other) noexcept {
    this->data_ = other.data_;
    other.data_ = typename Base::_ptr_data();
  }
  // From a pointer to a derived class; the pointee must then have a virtual destructor.
  template <class U, class B2>
  stshared_ptr(const stshared_ptr<U, B2>& other) {
    this->data_ = typename Base::_ptr_data(other.data_.pointee, other.data_.count);
    this->data_.add_ref();
  }
  ~stshared_ptr() override { this->data_.release(); }

  stshared_ptr& operator=(const stshared_ptr& other) {
    if (other.data_.count != this->data_.count) {
      typename Base::_ptr_data taken = other.data_;
      taken.add_ref();
      this->data_.release();
      this->data_ = taken;
    }
    return *this;
  }
  stshared_ptr& operator=(stshared_ptr&& other) noexcept {
    if (this != &other) {
      this->data_.release();
      this->data_ = other.data_;
      other.data_ = typename Base::_ptr_data();
    }
    return *this;
  }

  // Takes a new object under a new count, then drops the old reference.
  void reset(T* object = nullptr) {
    stshared_ptr fresh(object);
    std::swap(this->data_, fresh.data_);
  }

  // Drops this holder's reference: -1 when empty, the remaining count, 0 when the object went.
  int32_t Release() { return this->data_.release(); }

  T* get() const { return this->data_.pointee; }
  T* operator->() const { return this->data_.pointee; }
  T& operator*() const { return *this->data_.pointee; }
  explicit operator bool() const { return this->data_.pointee != nullptr; }
  // Holders of the object, 0 when empty.
  int32_t use_count() const { return this->data_.count ? this->data_.count->value() : 0; }

  friend bool operator==(const stshared_ptr& a, const stshared_ptr& b) { return a.get() == b.get(); }
  friend bool operator!=(const stshared_ptr& a, const stshared_ptr& b) { return a.get() != b.get(); }
  friend bool operator<(const stshared_ptr& a, const stshared_ptr& b) { return a.get() < b.get(); }
};

}  // namespace mimsa
