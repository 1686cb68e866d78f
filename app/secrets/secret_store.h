#pragma once

// The secret store: provider keys, service tokens, the MCP token and the stored ChatGPT
// sign-in, kept out of the study library. Secrets live in the credential store whenever
// it works and otherwise in the fallback file `secrets.json` of the store's folder.
// Whether the credential store works is asked once per run by a probe on a thread of its
// own, awaited at most until the deadline (1.5 seconds after opening) by the first
// operation that needs the answer. Values found in the file move into the credential
// store as soon as it works. Every answer is cached for the rest of the run.
//
// All operations are safe from any thread and run on the calling thread. No secret ever
// appears in an error text.

#include <chrono>
#include <expected>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <string_view>

#include "app/secrets/credential_store.h"
#include "core/runtime/job_group.h"

namespace lumivane::app {

class SecretStore {
 public:
  struct Options {
    // The credential store; none keeps every secret in the file, without a probe.
    std::shared_ptr<CredentialStore> credentials;
    // From opening to the deadline of the probe's answer.
    std::chrono::nanoseconds probe_wait = std::chrono::milliseconds(1500);
    // The job the probe's thread counts in until it has ended (the state's root, whose
    // join then waits for it); none for a store of its own.
    std::optional<core::runtime::JobGroup::Mark> probe_job = std::nullopt;
  };

  // Starts the probe and returns at once; never fails. A probe thread that cannot be
  // started leaves the store in file mode.
  SecretStore(const std::filesystem::path& directory, Options options);
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;

  // True when secrets live in the fallback file ("file" in the settings status, else
  // "keychain"). May wait for the probe, at most until the deadline; a probe that has
  // not answered by then leaves the store in file mode for the run.
  bool credential_store_unavailable();
  // File mode for the rest of the run.
  void mark_credential_store_unavailable();

  // The secret, or none (never an empty text).
  std::optional<std::string> read_secret(std::string_view key);
  // Stores the value trimmed of white space; none, or only white space, removes the
  // secret. Fails with "Could not save the secret: " and the system's message when the
  // file cannot be written. After a failure, `read_secret` answers what the stores
  // really hold for the key.
  std::expected<void, std::string> write_secret(std::string_view key,
                                                std::optional<std::string_view> value);

  const std::filesystem::path& file_path() const { return file_path_; }

  // Ends the credential store's calls under way, the probe's included, and fails later
  // ones (which then keep their secrets in the file), so that a credential store that
  // never answers holds up neither the end nor the probe's join. The tree's stop calls it.
  void stop();

 private:
  enum class Availability : std::uint8_t { probing, available, unavailable };

  // The cached answer (which may be none), or none when the key was not answered yet.
  std::optional<std::optional<std::string>> cached(const std::string& key);
  // The answer from the file and the credential store, moving a file value over.
  std::optional<std::string> look_up(const std::string& key);

  const std::filesystem::path file_path_;
  const std::shared_ptr<CredentialStore> credentials_;

  std::mutex availability_mutex_;
  Availability availability_ = Availability::unavailable;
  std::future<bool> probe_answer_;
  std::chrono::steady_clock::time_point deadline_;

  std::mutex cache_mutex_;
  std::map<std::string, std::optional<std::string>, std::less<>> cache_;

  std::mutex file_mutex_;

  // Held across each write and each read that misses the cache, so that a slow read can
  // never cache, or move into the credential store, an answer older than a write.
  std::mutex update_mutex_;

  // The credential store's probe, ended by `stop` and joined when the store goes. Last, so
  // that it goes first.
  std::jthread probe_;
};

// Opens the store of `directory` over the platform's credential store (the Secret
// Service), its probe counted in `probe_job` (Options). With the environment variable
// LUMIVANE_SECRETS set to exactly "file" the credential store is not used and no probe
// runs.
SecretStore open_secret_store(const std::filesystem::path& directory,
                              std::optional<core::runtime::JobGroup::Mark> probe_job);
// The same over another credential store (tests give a fake).
SecretStore open_secret_store(
    const std::filesystem::path& directory, std::shared_ptr<CredentialStore> platform,
    std::chrono::nanoseconds probe_wait = std::chrono::milliseconds(1500),
    std::optional<core::runtime::JobGroup::Mark> probe_job = std::nullopt);

}  // namespace lumivane::app
