/*
 * Keeps secrets in a map by account, behind one mutex shared by the code under test and the test's
 * own calls. A read of kProbeAccount also waits on a condition variable until the hold is lifted
 * or stop() is called, and two counters tell how many such reads have begun and how many have got
 * past the wait.
 */
#pragma once

// A credential store in memory whose failures the test chooses, and whose availability
// probe can be held back to answer late.

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/secrets/credential_store.h"

namespace lumivane::app {

class FakeCredentials final : public CredentialStore {
 public:
  std::expected<std::string, CredentialError> read(const std::string& account) override {
    std::unique_lock lock(mutex_);
    if (account == kProbeAccount) {
      ++probes_;
      changed_.notify_all();
      // The wait gives up the mutex, so release_probe() and stop() can get in while a probe is
      // held.
      changed_.wait(lock, [this] { return !hold_probe_ || stopped_; });
      ++probes_answered_;
      changed_.notify_all();
    }
    // Looked at after the wait, so a probe that stop() ends answers failed and not no_entry, which
    // would pass for a working store.
    if (fail_reads_ || stopped_) return std::unexpected(CredentialError::failed);
    auto it = entries_.find(account);
    if (it == entries_.end()) return std::unexpected(CredentialError::no_entry);
    return it->second;
  }
  std::expected<void, CredentialError> write(const std::string& account,
                                             const std::string& secret) override {
    std::lock_guard lock(mutex_);
    if (fail_writes_) return std::unexpected(CredentialError::failed);
    entries_[account] = secret;
    return {};
  }
  std::expected<void, CredentialError> remove(const std::string& account) override {
    std::lock_guard lock(mutex_);
    // The switch for failing writes covers removals too, and leaves the entry in place.
    if (fail_writes_) return std::unexpected(CredentialError::failed);
    if (entries_.erase(account) == 0) return std::unexpected(CredentialError::no_entry);
    return {};
  }

  void stop() override {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

  void set(const std::string& account, const std::string& secret) {
    std::lock_guard lock(mutex_);
    entries_[account] = secret;
  }
  std::optional<std::string> get(const std::string& account) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(account);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  void fail_reads() {
    std::lock_guard lock(mutex_);
    fail_reads_ = true;
  }
  void fail_writes(bool on) {
    std::lock_guard lock(mutex_);
    fail_writes_ = on;
  }
  void hold_probe() {
    std::lock_guard lock(mutex_);
    hold_probe_ = true;
  }
  // Lets a held probe answer and waits until it has.
  void release_probe() {
    std::unique_lock lock(mutex_);
    hold_probe_ = false;
    changed_.notify_all();
    // Returns at once if no probe has begun (0 == 0). Otherwise the mutex comes free only when the
    // probe's read returns, so its answer is settled by then.
    changed_.wait(lock, [this] { return probes_answered_ == probes_; });
  }
  int probes() {
    std::lock_guard lock(mutex_);
    return probes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::string> entries_;
  bool fail_reads_ = false;
  bool fail_writes_ = false;
  bool hold_probe_ = false;
  bool stopped_ = false;
  int probes_ = 0;
  int probes_answered_ = 0;
};

}  // namespace lumivane::app
