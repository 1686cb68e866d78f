#include "core/net/policy.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "core/net/clients.h"

namespace lumivane::core::net {
namespace {

// Local mode is process-wide; every test that switches it on leaves it off.
class LocalMode : public ::testing::Test {
 protected:
  void TearDown() override {
    ::testing::internal::CaptureStderr();
    set_local_mode(false);
    ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(LocalMode, AChangeWritesOneLineAndARepeatNone) {
  ::testing::internal::CaptureStderr();
  set_local_mode(true);
  set_local_mode(true);
  set_local_mode(false);
  set_local_mode(false);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "network policy: local mode on\nnetwork policy: local mode off\n");
}

TEST_F(LocalMode, RefusesEveryOutwardPurposeAndCountsEachRefusal) {
  set_local_mode(true);
  for (std::uint8_t p = 0; p <= static_cast<std::uint8_t>(NetPurpose::ModelDownload); ++p) {
    const auto purpose = static_cast<NetPurpose>(p);
    const bool outward =
        purpose != NetPurpose::LocalModelServer && purpose != NetPurpose::ModelDownload;
    const auto before = network_refusals();
    ::testing::internal::CaptureStderr();
    const auto answer = refuse_in_local_mode(purpose);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.has_value(), !outward) << purpose_label(purpose);
    EXPECT_EQ(network_refusals() - before, outward ? 1u : 0u) << purpose_label(purpose);
    if (outward) {
      EXPECT_EQ(
          err, "network refused (" + std::string(purpose_label(purpose)) + "): local mode is on\n");
      EXPECT_EQ(describe_network_error(answer.error()),
                "Local mode is on, so " + std::string(purpose_label(purpose)) +
                    " is off: nothing leaves this computer.");
    }
  }
  set_local_mode(false);
  EXPECT_TRUE(refuse_in_local_mode(NetPurpose::CloudAi));
}

TEST_F(LocalMode, OnlyTheUrlCheckKnowsTheLoopbackException) {
  set_local_mode(true);
  ::testing::internal::CaptureStderr();
  const auto url = parse_url("http://127.0.0.1:8080/v1");
  ASSERT_TRUE(url);
  EXPECT_TRUE(refuse_url_in_local_mode(NetPurpose::CloudAi, *url));
  const auto checked = check_request_url(NetPurpose::CloudAi, "http://127.0.0.1:8080/v1");
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().kind, NetPolicyError::Kind::Refused);
  // Refused before parsing: even a text that is no URL gets the refusal.
  EXPECT_EQ(check_request_url(NetPurpose::UpdateChecks, "no url").error().kind,
            NetPolicyError::Kind::Refused);
  ::testing::internal::GetCapturedStderr();
}

TEST(Loopback, HostTable) {
  const struct {
    const char* url;
    bool loopback;
  } cases[] = {
      {"http://127.0.0.1/", true},
      {"http://127.255.1.2:9/", true},
      {"http://127.1/", true},
      {"http://[::1]:8080/", true},
      {"http://localhost/", true},
      {"https://LOCALHOST:1/", true},
      {"http://localhost./", false},
      {"http://localhost.example/", false},
      {"http://128.0.0.1/", false},
      {"http://192.168.1.10/", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://[::2]/", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(is_loopback(*url), c.loopback) << c.url;
  }
}

TEST(CheckRequestUrl, LocalModelServerMustBeOnThisComputer) {
  for (const char* ok : {"http://127.0.0.1:8080/v1", "https://[::1]:1/", "http://LOCALHOST:5/"}) {
    EXPECT_TRUE(check_request_url(NetPurpose::LocalModelServer, ok)) << ok;
  }
  for (const char* bad : {"http://192.168.1.5:8080/", "ftp://127.0.0.1/", "http://localhost./"}) {
    const auto r = check_request_url(NetPurpose::LocalModelServer, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text(), "a local model server must be on this computer") << bad;
  }
  EXPECT_EQ(check_request_url(NetPurpose::LocalModelServer, "not a url").error().text(),
            "not a valid URL");
}

TEST(DownloadRules, FirstAddresses) {
  const struct {
    const char* url;
    const char* error;  // nullptr: allowed
  } cases[] = {
      {"https://huggingface.co/x/resolve/main/model.gguf", nullptr},
      {"https://HuggingFace.CO./x", nullptr},
      {"https://github.com:443/a/b/releases/download/v1/x.tar.gz", nullptr},
      {"http://huggingface.co/x", "downloads use HTTPS only"},
      {"https://user@huggingface.co/x", "download URLs may not carry credentials"},
      {"https://:secret@huggingface.co/x", "download URLs may not carry credentials"},
      {"https://huggingface.co:8443/x", "download hosts are reached on the HTTPS port only"},
      {"https://140.82.112.3/x", "140.82.112.3 is not an allowed download host"},
      {"https://[2606:4700::1]/x", "[2606:4700::1] is not an allowed download host"},
      {"https://cdn-lfs.hf.co/x", "cdn-lfs.hf.co is not an allowed download host"},
      {"https://evil.example/x", "evil.example is not an allowed download host"},
      {"huggingface.co/x", "not a valid URL"},
  };
  for (const auto& c : cases) {
    const auto r = check_download_url(c.url);
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << c.url << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r) << c.url;
      EXPECT_EQ(r.error().text(), c.error) << c.url;
    }
  }
  EXPECT_TRUE(check_request_url(NetPurpose::ModelDownload, "https://github.com/x"));
}

TEST(DownloadRules, RedirectsMayAlsoReachTheRedirectHosts) {
  EXPECT_TRUE(check_download_redirect("https://cdn-lfs.hf.co/x"));
  EXPECT_TRUE(check_download_redirect("https://cas-bridge.xethub.hf.co/x"));
  EXPECT_TRUE(check_download_redirect("https://objects.githubusercontent.com/x"));
  EXPECT_TRUE(check_download_redirect("https://github.com/x"));
  // A suffix entry covers subdomains only.
  EXPECT_EQ(check_download_redirect("https://hf.co/x").error().text(),
            "hf.co is not an allowed download host");
  EXPECT_EQ(check_download_redirect("https://elsewhere.example/x").error().text(),
            "elsewhere.example is not an allowed download host");
}

TEST(DownloadRules, HostMatching) {
  const std::array<std::string_view, 2> entries{"exact.example", ".suffix.example"};
  EXPECT_TRUE(host_matches_list("EXACT.example..", entries));
  EXPECT_TRUE(host_matches_list("a.b.suffix.example", entries));
  EXPECT_FALSE(host_matches_list("suffix.example", entries));
  EXPECT_FALSE(host_matches_list("xsuffix.example", entries));
  EXPECT_FALSE(host_matches_list("sub.exact.example", entries));
}

TEST(DownloadRules, RedirectPolicyStopsAtTenAddresses) {
  const RedirectPolicy policy = download_redirect_policy();
  std::vector<std::string> visited(9, "https://huggingface.co/x");
  EXPECT_EQ(policy.check(visited, "https://cdn-lfs.hf.co/y"), std::nullopt);
  visited.push_back("https://cdn-lfs.hf.co/y");
  EXPECT_EQ(policy.check(visited, "https://cdn-lfs.hf.co/z"), "too many redirects");
  EXPECT_EQ(policy.check({}, "https://elsewhere.example/"),
            "elsewhere.example is not an allowed download host");
}

TEST(NetworkErrors, SentencesForTheUser) {
  EXPECT_EQ(describe_network_error({NetPolicyError::Kind::NotHttps, {}, {}}),
            "Refused: downloads use HTTPS only.");
  EXPECT_EQ(describe_network_error({NetPolicyError::Kind::Refused, {}, NetPurpose::VoiceMode}),
            "Local mode is on, so voice mode is off: nothing leaves this computer.");
}

TEST(CloudApiClient, StripsSlashesAndSharesOneSessionId) {
  struct Key {
    std::string text;
  };
  auto a = new_cloud_api_client("https://api.example//", std::make_shared<Key>(Key{"k"}));
  auto b = new_cloud_api_client("https://api.example/v1", std::make_shared<Key>(Key{"j"}));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->base_url, "https://api.example");
  EXPECT_EQ(b->base_url, "https://api.example/v1");
  EXPECT_EQ(a->client.purpose(), NetPurpose::CloudAi);
  EXPECT_EQ(a->session_id, b->session_id);
  ASSERT_EQ(a->session_id.size(), 36u);
  EXPECT_EQ(a->session_id[14], '4');
  EXPECT_NE(std::string_view("89ab").find(a->session_id[19]), std::string_view::npos);
}

}  // namespace
}  // namespace lumivane::core::net
