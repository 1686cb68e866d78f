#include "app/secrets/secret_store.h"

#include <system_error>
#include <thread>

#include "app/secrets/secret_service.h"
#include "app/secrets/secrets_file.h"
#include "core/runtime/environment.h"
#include "protocol/text/white_space.h"

namespace lumivane::app {

namespace {

std::optional<std::string> answer_of(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// Both a read that finds an entry and one that reports none mean the store works.
bool probe_credential_store(CredentialStore& credentials) {
  const auto answer = credentials.read(std::string(kProbeAccount));
  return answer || answer.error() == CredentialError::no_entry;
}

}  // namespace

SecretStore::SecretStore(const std::filesystem::path& directory, Options options)
    : file_path_(directory / "secrets.json"), credentials_(std::move(options.credentials)) {
  if (!credentials_) return;
  std::promise<bool> answer;
  probe_answer_ = answer.get_future();
  deadline_ = std::chrono::steady_clock::now() +
              std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.probe_wait);
  try {
    // The thread shares nothing with the store but the promise; a late answer goes to a
    // future that nobody holds any more.
    probe_ = std::jthread([credentials = credentials_, answer = std::move(answer),
                           job = std::move(options.probe_job)]() mutable {
      answer.set_value(probe_credential_store(*credentials));
      job.reset();  // counted out last
    });
    availability_ = Availability::probing;
  } catch (const std::system_error&) {
    probe_answer_ = {};
  }
}

bool SecretStore::credential_store_unavailable() {
  std::lock_guard lock(availability_mutex_);
  if (availability_ == Availability::probing) {
    const bool works =
        probe_answer_.wait_until(deadline_) == std::future_status::ready && probe_answer_.get();
    availability_ = works ? Availability::available : Availability::unavailable;
    probe_answer_ = {};
  }
  return availability_ == Availability::unavailable;
}

void SecretStore::stop() {
  if (credentials_) credentials_->stop();
}

void SecretStore::mark_credential_store_unavailable() {
  std::lock_guard lock(availability_mutex_);
  probe_answer_ = {};
  availability_ = Availability::unavailable;
}

std::optional<std::optional<std::string>> SecretStore::cached(const std::string& key) {
  std::lock_guard lock(cache_mutex_);
  if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  return std::nullopt;
}

std::optional<std::string> SecretStore::read_secret(std::string_view key_view) {
  const std::string key(key_view);
  if (auto answer = cached(key)) return *answer;
  std::lock_guard update(update_mutex_);
  // A write or another read may have answered while this one waited.
  if (auto answer = cached(key)) return *answer;
  auto answer = look_up(key);
  std::lock_guard lock(cache_mutex_);
  cache_[key] = answer;
  return answer;
}

std::optional<std::string> SecretStore::look_up(const std::string& key) {
  std::optional<std::string> in_file;
  {
    std::lock_guard lock(file_mutex_);
    const SecretsMap secrets = load_secrets_file(file_path_);
    if (auto it = secrets.find(key); it != secrets.end()) in_file = it->second;
  }
  if (in_file) {
    if (!credential_store_unavailable()) {
      const auto moved =
          in_file->empty() ? credentials_->remove(key) : credentials_->write(key, *in_file);
      if (moved || moved.error() == CredentialError::no_entry) {
        std::lock_guard lock(file_mutex_);
        SecretsMap secrets = load_secrets_file(file_path_);
        secrets.erase(key);
        // The file keeps the value when this fails, and the next run moves it again.
        (void)save_secrets_file(file_path_, secrets);
      } else {
        mark_credential_store_unavailable();
      }
    }
    return answer_of(*in_file);
  }
  if (credential_store_unavailable()) return std::nullopt;
  const auto stored = credentials_->read(key);
  if (stored) return answer_of(*stored);
  if (stored.error() != CredentialError::no_entry) mark_credential_store_unavailable();
  return std::nullopt;
}

std::expected<void, std::string> SecretStore::write_secret(std::string_view key_view,
                                                           std::optional<std::string_view> value) {
  const std::string key(key_view);
  const std::string trimmed = value ? std::string(text::trim_white_space(*value)) : std::string();
  const bool removal = trimmed.empty();
  std::lock_guard update(update_mutex_);

  bool in_credentials = false;
  if (!credential_store_unavailable()) {
    const auto done = removal ? credentials_->remove(key) : credentials_->write(key, trimmed);
    in_credentials = done || (removal && done.error() == CredentialError::no_entry);
    if (!in_credentials) mark_credential_store_unavailable();
  }

  std::expected<void, std::string> saved;
  std::optional<std::string> left_in_file;  // an entry that a failed save could not remove
  {
    std::lock_guard lock(file_mutex_);
    SecretsMap secrets = load_secrets_file(file_path_);
    if (in_credentials) {
      if (auto it = secrets.find(key); it != secrets.end()) {
        left_in_file = it->second;
        secrets.erase(it);
        saved = save_secrets_file(file_path_, secrets);
      }
    } else {
      secrets[key] = trimmed;
      saved = save_secrets_file(file_path_, secrets);
    }
  }

  std::lock_guard lock(cache_mutex_);
  if (!saved) {
    // The credential store took the value, but the file still holds its old entry, which
    // every later read takes first (and moves back into the credential store): that
    // entry is what is stored now, not the value just written nor an older answer.
    if (in_credentials && left_in_file) cache_[key] = answer_of(*left_in_file);
    return std::unexpected(std::move(saved.error()));
  }
  cache_[key] = removal ? std::nullopt : std::optional<std::string>(trimmed);
  return {};
}

SecretStore open_secret_store(const std::filesystem::path& directory,
                              std::optional<core::runtime::JobGroup::Mark> probe_job) {
  return open_secret_store(directory, make_secret_service_store(), std::chrono::milliseconds(1500),
                           std::move(probe_job));
}

SecretStore open_secret_store(const std::filesystem::path& directory,
                              std::shared_ptr<CredentialStore> platform,
                              std::chrono::nanoseconds probe_wait,
                              std::optional<core::runtime::JobGroup::Mark> probe_job) {
  if (core::runtime::environment_variable("LUMIVANE_SECRETS") == "file") {
    return SecretStore(directory, {});
  }
  return SecretStore(directory, {.credentials = std::move(platform),
                                 .probe_wait = probe_wait,
                                 .probe_job = std::move(probe_job)});
}

}  // namespace lumivane::app
