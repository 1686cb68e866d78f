// The credential store against a real Secret Service: a private session bus with a
// keyring daemon of its own, so that no keyring of the machine is touched. Skipped
// where the two programs cannot run.

#include "app/secrets/secret_service.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/secrets/secret_store.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace lumivane::app {
namespace {

using namespace std::chrono_literals;
using lumivane::testing::start_program;
using lumivane::testing::stop_program;

// A bus that only this test uses, without service activation, so that the keyring
// daemon started below is the only one.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Reads one line from `fd` within `limit`.
std::string read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char c;
    if (::read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return {};
}

// One bus and one keyring daemon per test program: a process keeps the first session
// bus it reaches.
class SecretService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { skip_reason_ = start_services(); }

  static void TearDownTestSuite() {
    if (keyring_) stop_program(*keyring_);
    if (bus_) stop_program(*bus_);
    keyring_.reset(), bus_.reset(), credentials_.reset();
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    delete temp_;
    temp_ = nullptr;
  }

  void SetUp() override {
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
  }

  // Answers why the Secret Service cannot be tested here, or nothing.
  static std::string start_services() {
    temp_ = new lumivane::testing::TempDir;
    const auto& root = temp_->path();
    std::filesystem::create_directories(root / "data");
    std::filesystem::create_directories(root / "run");
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
    std::ofstream(root / "bus.conf") << kBusConfig;

    int address_pipe[2];
    if (::pipe2(address_pipe, O_CLOEXEC) != 0) return "no pipe";
    bus_ = start_program({"dbus-daemon", "--config-file=" + (root / "bus.conf").string(),
                          "--nofork", "--print-address=1"},
                         {.stdin_fd = -1, .stdout_fd = address_pipe[1]});
    ::close(address_pipe[1]);
    const std::string address = bus_ ? read_line(address_pipe[0], 5s) : "";
    ::close(address_pipe[0]);
    if (address.empty()) return "no private D-Bus session bus (dbus-daemon) runs here";

    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    ::setenv("HOME", root.c_str(), 1);

    // The daemon unlocks (and first creates) its login keyring with the password it
    // reads from standard input.
    int password_pipe[2];
    if (::pipe2(password_pipe, O_CLOEXEC) != 0) return "no pipe";
    keyring_ =
        start_program({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                      {.stdin_fd = password_pipe[0], .stdout_fd = -1});
    ::close(password_pipe[0]);
    (void)!::write(password_pipe[1], "test-keyring", 12);
    ::close(password_pipe[1]);
    if (!keyring_) return "gnome-keyring-daemon cannot be started here";

    credentials_ = make_secret_service_store();
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      const auto probe = credentials_->read(std::string(kProbeAccount));
      if (probe || probe.error() == CredentialError::no_entry) return {};
      std::this_thread::sleep_for(50ms);
    }
    return "the keyring daemon did not offer the Secret Service on the private bus";
  }

  static inline lumivane::testing::TempDir* temp_ = nullptr;
  static inline std::optional<pid_t> bus_, keyring_;
  static inline std::shared_ptr<CredentialStore> credentials_;
  static inline std::string skip_reason_;
};

TEST_F(SecretService, StoresReadsAndRemovesOneItemPerKey) {
  ASSERT_TRUE(credentials_->write("OPENAI_API_KEY", "sk-real"));
  ASSERT_TRUE(credentials_->write("MCP_TOKEN", "token"));
  EXPECT_EQ(credentials_->read("OPENAI_API_KEY"), "sk-real");
  ASSERT_TRUE(credentials_->write("OPENAI_API_KEY", "sk-new"));
  EXPECT_EQ(credentials_->read("OPENAI_API_KEY"), "sk-new");
  EXPECT_TRUE(credentials_->remove("OPENAI_API_KEY"));
  EXPECT_EQ(credentials_->read("OPENAI_API_KEY").error(), CredentialError::no_entry);
  EXPECT_EQ(credentials_->remove("OPENAI_API_KEY").error(), CredentialError::no_entry);
  EXPECT_EQ(credentials_->read("MCP_TOKEN"), "token");
}

TEST_F(SecretService, TheSecretStoreUsesItAndMovesFileValuesIn) {
  const auto dir = temp_->path() / "secrets";
  {
    SecretStore file_mode(dir, {});
    ASSERT_TRUE(file_mode.write_secret("ORVEX_TOKEN", "from the file"));
  }
  ::unsetenv("LUMIVANE_SECRETS");
  SecretStore store = open_secret_store(dir, std::nullopt);
  EXPECT_FALSE(store.credential_store_unavailable());
  EXPECT_EQ(store.read_secret("ORVEX_TOKEN"), "from the file");
  EXPECT_EQ(credentials_->read("ORVEX_TOKEN"), "from the file");
  ASSERT_TRUE(store.write_secret("AUDRIX_API_KEY", " spoken "));
  EXPECT_EQ(credentials_->read("AUDRIX_API_KEY"), "spoken");
  ASSERT_TRUE(store.write_secret("AUDRIX_API_KEY", std::nullopt));
  EXPECT_EQ(store.read_secret("AUDRIX_API_KEY"), std::nullopt);
  EXPECT_EQ(std::filesystem::file_size(dir / "secrets.json"), 2u);  // "{}"
}

}  // namespace
}  // namespace lumivane::app
