#pragma once
// A value that can only be reached while its reader-writer lock is held.
// Waiters are served so that a waiting writer holds back readers that arrive after it: the
// frequent snapshot reads can never starve the commands that change the lists.

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

namespace vantoria {

class FairRwLock {
 public:
  FairRwLock() {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    if (pthread_rwlock_init(&lock_, &attr) != 0)
      fatal("state lock could not be created");
    pthread_rwlockattr_destroy(&attr);
  }
  ~FairRwLock() { pthread_rwlock_destroy(&lock_); }
  FairRwLock(const FairRwLock&) = delete;
  FairRwLock& operator=(const FairRwLock&) = delete;

  void lock_shared() { check(pthread_rwlock_rdlock(&lock_)); }
  void lock() { check(pthread_rwlock_wrlock(&lock_)); }
  bool try_lock() { return pthread_rwlock_trywrlock(&lock_) == 0; }
  void unlock() { check(pthread_rwlock_unlock(&lock_)); }

 private:
  // A lock left unusable is a broken assumption: end at once rather than run on unguarded.
  [[noreturn]] static void fatal(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::_Exit(1);
  }
  static void check(int rc) {
    if (rc != 0)
      fatal("state lock is unusable");
  }
  pthread_rwlock_t lock_;
};

template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  class ReadGuard {
   public:
    explicit ReadGuard(Guarded& g) : g_(&g) { g_->lock_.lock_shared(); }
    ~ReadGuard() {
      if (g_)
        g_->lock_.unlock();
    }
    ReadGuard(ReadGuard&& o) noexcept : g_(std::exchange(o.g_, nullptr)) {}
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;
    ReadGuard& operator=(ReadGuard&&) = delete;
    const T& operator*() const { return g_->value_; }
    const T* operator->() const { return &g_->value_; }

   private:
    Guarded* g_;
  };

  class WriteGuard {
   public:
    ~WriteGuard() {
      if (g_)
        g_->lock_.unlock();
    }
    WriteGuard(WriteGuard&& o) noexcept : g_(std::exchange(o.g_, nullptr)) {}
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;
    WriteGuard& operator=(WriteGuard&&) = delete;
    T& operator*() const { return g_->value_; }
    T* operator->() const { return &g_->value_; }

   private:
    friend class Guarded;
    struct Adopt {};
    explicit WriteGuard(Guarded& g) : g_(&g) { g_->lock_.lock(); }
    WriteGuard(Guarded& g, Adopt) : g_(&g) {}
    Guarded* g_;
  };

  [[nodiscard]] ReadGuard read() { return ReadGuard(*this); }
  [[nodiscard]] WriteGuard write() { return WriteGuard(*this); }
  [[nodiscard]] std::optional<WriteGuard> try_write() {
    if (!lock_.try_lock())
      return std::nullopt;
    return WriteGuard(*this, typename WriteGuard::Adopt{});
  }

 private:
  FairRwLock lock_;
  T value_;
};

}  // namespace vantoria
