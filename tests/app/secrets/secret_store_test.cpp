#include "app/secrets/secret_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include "app/secrets/secrets_file.h"
#include "tests/app/secrets/fake_credentials.h"
#include "tests/support/files.h"
#include "tests/support/job_root.h"
#include "tests/support/temp_dir.h"

namespace lumivane::app {
namespace {

using namespace std::chrono_literals;

class SecretStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("LUMIVANE_SECRETS"); }
  void TearDown() override { ::unsetenv("LUMIVANE_SECRETS"); }

  std::filesystem::path dir() const { return temp_.path() / "config" / "lumivane"; }
  std::filesystem::path file() const { return dir() / "secrets.json"; }
  SecretStore file_store() const { return SecretStore(dir(), {}); }
  SecretStore store_over(std::shared_ptr<FakeCredentials> credentials) const {
    return SecretStore(dir(), {.credentials = std::move(credentials)});
  }
  std::string file_text() const {
    std::ifstream in(file());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Every later save fails: the sibling that a save writes first is a folder.
  void block_saves() const { std::filesystem::create_directories(dir() / "secrets.part"); }
  void unblock_saves() const { std::filesystem::remove(dir() / "secrets.part"); }

  lumivane::testing::TempDir temp_;
};

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST_F(SecretStoreTest, FileModeKeepsTrimmedSecretsInAPrivateFile) {
  SecretStore store = file_store();
  EXPECT_TRUE(store.credential_store_unavailable());
  ASSERT_TRUE(store.write_secret("OPENAI_API_KEY", "  sk-one\u3000\n"));
  ASSERT_TRUE(store.write_secret("MCP_TOKEN", "token"));
  EXPECT_EQ(store.read_secret("OPENAI_API_KEY"), "sk-one");
  EXPECT_EQ(file_text(), "{\n  \"MCP_TOKEN\": \"token\",\n  \"OPENAI_API_KEY\": \"sk-one\"\n}");
  EXPECT_EQ(mode_of(file()), 0600);
  EXPECT_EQ(mode_of(dir()), 0700);
  EXPECT_EQ(mode_of(dir().parent_path()), 0700);

  // Removal by white space, or by no value, leaves an empty text that reads as none.
  ASSERT_TRUE(store.write_secret("OPENAI_API_KEY", " \t "));
  ASSERT_TRUE(store.write_secret("MCP_TOKEN", std::nullopt));
  EXPECT_EQ(store.read_secret("OPENAI_API_KEY"), std::nullopt);
  EXPECT_EQ(file_text(), "{\n  \"MCP_TOKEN\": \"\",\n  \"OPENAI_API_KEY\": \"\"\n}");
  EXPECT_EQ(file_store().read_secret("MCP_TOKEN"), std::nullopt);
}

TEST_F(SecretStoreTest, AFileThatDoesNotReadIsEmptyAndTheNextSaveReplacesIt) {
  const std::vector<std::string> texts = {"not json", "[\"sk-secret-1\"]", "{\"A\": 1}",
                                          "{\"A\": \"sk-secret-2\"} trailing"};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::filesystem::create_directories(dir());
    std::ofstream(file()) << texts[i];
    ::chmod(file().c_str(), 0600);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(load_secrets_file(file()).empty()) << texts[i];
    // Kept aside under a name of its own, with its mode, and said once, without a secret.
    const std::string said = ::testing::internal::GetCapturedStderr();
    std::filesystem::path kept = file();
    kept += i == 0 ? std::string(".damaged") : ".damaged-" + std::to_string(i + 1);
    EXPECT_EQ(lumivane::testing::read_text(kept), texts[i]);
    EXPECT_EQ(mode_of(kept), 0600);
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(said, "secrets: " + file().string() + " could not be read; it was kept as " +
                        kept.string() + "\n");
    EXPECT_EQ(said.find("sk-secret"), std::string::npos);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(load_secrets_file(file()).empty());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  SecretStore store = file_store();
  EXPECT_EQ(store.read_secret("A"), std::nullopt);
  ASSERT_TRUE(store.write_secret("B", "b"));
  EXPECT_EQ(file_text(), "{\n  \"B\": \"b\"\n}");
}

TEST_F(SecretStoreTest, AFailedSaveChangesNoAnswerAndNamesNoSecret) {
  SecretStore store = file_store();
  ASSERT_TRUE(store.write_secret("K", "first"));
  block_saves();
  const auto failed = store.write_secret("K", "second");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Could not save the secret: Is a directory");
  EXPECT_EQ(store.read_secret("K"), "first");
  EXPECT_EQ(file_store().read_secret("K"), "first");
}

TEST_F(SecretStoreTest, TheProbeDecidesWhereSecretsLive) {
  // A store without the probe's entry works; secrets go there, not to the file.
  auto working = std::make_shared<FakeCredentials>();
  SecretStore store = store_over(working);
  EXPECT_FALSE(store.credential_store_unavailable());
  ASSERT_TRUE(store.write_secret("K", " v "));
  EXPECT_EQ(working->get("K"), "v");
  EXPECT_FALSE(std::filesystem::exists(file()));

  // A store that fails to read is not used at all.
  auto broken = std::make_shared<FakeCredentials>();
  broken->fail_reads();
  SecretStore fallback = store_over(broken);
  EXPECT_TRUE(fallback.credential_store_unavailable());
  ASSERT_TRUE(fallback.write_secret("K", "w"));
  EXPECT_EQ(load_secrets_file(file()).at("K"), "w");
}

TEST_F(SecretStoreTest, AProbeThatAnswersAfterTheDeadlineLeavesFileMode) {
  auto slow = std::make_shared<FakeCredentials>();
  slow->hold_probe();
  SecretStore store(dir(), {.credentials = slow, .probe_wait = 50ms});
  EXPECT_TRUE(store.credential_store_unavailable());
  slow->release_probe();
  EXPECT_TRUE(store.credential_store_unavailable());
  ASSERT_TRUE(store.write_secret("K", "v"));
  EXPECT_EQ(slow->get("K"), std::nullopt);
}

// A credential store that never answers holds up neither the end nor the store's going:
// its stop ends the probe's call, and later secrets keep to the file.
TEST_F(SecretStoreTest, AStopEndsAProbeThatNeverAnswers) {
  auto hung = std::make_shared<FakeCredentials>();
  hung->hold_probe();
  auto store = std::make_unique<SecretStore>(dir(), SecretStore::Options{hung, 50ms});
  while (hung->probes() == 0) std::this_thread::sleep_for(1ms);
  auto ending = std::async(std::launch::async, [&store] {
    store->stop();
    EXPECT_TRUE(store->write_secret("K", "v"));
    store.reset();
  });
  const bool ended = ending.wait_for(5s) == std::future_status::ready;
  if (!ended) hung->release_probe();
  EXPECT_TRUE(ended) << "the store waited for a credential store that never answers";
  ending.wait();
  EXPECT_EQ(hung->get("K"), std::nullopt);
  EXPECT_EQ(load_secrets_file(file()).at("K"), "v");
}

// The probe is a job of the tree it is given, as the state gives it its root: the tree's
// join waits for it, and the tree's stop, which stops the store, ends it.
TEST_F(SecretStoreTest, TheProbeCountsInItsTreeUntilTheStopEndsIt) {
  core::runtime::JobGroup root = core::runtime::test_job_root();
  auto hung = std::make_shared<FakeCredentials>();
  hung->hold_probe();
  SecretStore store(dir(), {.credentials = hung, .probe_wait = 50ms, .probe_job = root.mark()});
  EXPECT_EQ(root.running(), 1u);
  EXPECT_FALSE(root.join_for(50ms));
  const core::runtime::JobGroup::Link stopping = root.link([&store] { store.stop(); });
  root.stop();
  const bool ended = root.join_for(5s);
  if (!ended) hung->release_probe();
  EXPECT_TRUE(ended);
}

TEST_F(SecretStoreTest, OnlyTheExactWordFileSkipsTheProbe) {
  for (const char* value : {"file", "File"}) {
    ::setenv("LUMIVANE_SECRETS", value, 1);
    auto credentials = std::make_shared<FakeCredentials>();
    SecretStore store = open_secret_store(dir(), credentials);
    const bool file_mode = std::string_view(value) == "file";
    EXPECT_EQ(store.credential_store_unavailable(), file_mode) << value;
    EXPECT_EQ(credentials->probes(), file_mode ? 0 : 1) << value;
  }
}

TEST_F(SecretStoreTest, FileValuesMoveIntoAWorkingCredentialStore) {
  ASSERT_TRUE(save_secrets_file(file(), {{"A", "from file"}, {"B", ""}, {"C", "stays"}}));
  auto credentials = std::make_shared<FakeCredentials>();
  credentials->set("B", "stale");
  SecretStore store = store_over(credentials);
  EXPECT_EQ(store.read_secret("A"), "from file");
  EXPECT_EQ(credentials->get("A"), "from file");
  // An empty text removes the credential.
  EXPECT_EQ(store.read_secret("B"), std::nullopt);
  EXPECT_EQ(credentials->get("B"), std::nullopt);
  EXPECT_EQ(load_secrets_file(file()), (SecretsMap{{"C", "stays"}}));
}

TEST_F(SecretStoreTest, ACredentialStoreThatFailsLaterHandsOverToTheFile) {
  auto credentials = std::make_shared<FakeCredentials>();
  SecretStore store = store_over(credentials);
  ASSERT_FALSE(store.credential_store_unavailable());
  credentials->fail_writes(true);
  ASSERT_TRUE(store.write_secret("K", "v"));
  EXPECT_TRUE(store.credential_store_unavailable());
  EXPECT_EQ(store.read_secret("K"), "v");
  EXPECT_EQ(load_secrets_file(file()).at("K"), "v");

  // The next run finds the credential store working again and moves the value over.
  credentials->fail_writes(false);
  SecretStore next_run = store_over(credentials);
  EXPECT_EQ(next_run.read_secret("K"), "v");
  EXPECT_EQ(credentials->get("K"), "v");
  EXPECT_FALSE(load_secrets_file(file()).contains("K"));
}

TEST_F(SecretStoreTest, AfterAHalfDoneWriteTheAnswerIsWhatIsReallyStored) {
  auto credentials = std::make_shared<FakeCredentials>();
  credentials->set("K", "v1");
  SecretStore store = store_over(credentials);
  EXPECT_EQ(store.read_secret("K"), "v1");
  // Another instance of the program, in file mode, leaves a value for the key in the
  // file; this one's next save fails.
  ASSERT_TRUE(file_store().write_secret("K", "from the file"));
  block_saves();

  // The credential store takes "v2", but the file entry, which every read takes first,
  // cannot be removed: that entry is what stands, not "v2" and not the cached "v1".
  ASSERT_FALSE(store.write_secret("K", "v2"));
  EXPECT_EQ(store.read_secret("K"), "from the file");

  unblock_saves();
  SecretStore next_run = store_over(credentials);
  EXPECT_EQ(next_run.read_secret("K"), "from the file");
  EXPECT_EQ(credentials->get("K"), "from the file");
}

}  // namespace
}  // namespace lumivane::app
