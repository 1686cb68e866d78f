/*
 * Runs the ChatGPT sign-in and sign-out commands against the fixture's issuer, with a test browser
 * playing the user. A sign-in command answers with a page address; each test reads the redirect
 * port and the state from that address, requests the callback or cancel path on that port, and
 * then waits for the chatgpt-sign-in event. The sign-out tests skip the browser and write tokens
 * straight into the secret store. Sign-in work finishes in the background, so a test has to wait
 * for an event or for idle tasks before it checks event lists or stored values.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

#include "app/ai/accounts_slot.h"
#include "app/secrets/secret_store.h"
#include "app/settings/settings_hooks.h"
#include "app/top/dispatcher.h"
#include "core/ai/chatgpt/sign_in_service.h"
#include "core/ai/sign_in/callback_server.h"
#include "core/net/policy.h"
#include "tests/app/ai/account_fixture.h"

namespace lumivane::app::testing {
namespace {

using ChatGptSignIn = AccountApp;

// Compared with the whole event payload, so key order, spacing and the final period all count.
const std::string kSignedIn = R"({"ok":true,"message":"Signed in as ada@example.com."})";

TEST_F(ChatGptSignIn, AWholeSignInStoresTheTokensAndSwitchesToTheAccount) {
  const std::string page = address_of(call("chatgpt_sign_in"));
  EXPECT_EQ(app_.app().opened_urls(), std::vector<std::string>{page});
  EXPECT_TRUE(page.starts_with(issuer_.issuer() + "/oauth/authorize?response_type=code&"));
  const std::string redirect = query_value(page, "redirect_uri");
  // No other program holds the first configured port here, so the redirect has to name ports[0];
  // falling back to ports[1] has a test of its own.
  EXPECT_EQ(redirect, "http://127.0.0.1:" +
                          std::to_string(app_.state().accounts->endpoints.chatgpt_ports[0]) +
                          "/auth/callback");
  EXPECT_TRUE(app_.state().accounts->chatgpt_sign_in.pending());

  Browser browser(port_of(redirect));
  // The state from the page address has to come back with the code, since it ties the callback to
  // this sign-in; a state from another sign-in is answered with 400.
  auto answer = browser.get("/auth/callback?code=c&state=" + query_value(page, "state"));
  ASSERT_TRUE(answer);
  // A 303 sends the browser on to another address, so the one holding the code is not where it
  // ends up.
  EXPECT_EQ(answer->status, 303);
  const auto results = wait_for("chatgpt-sign-in");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].payload, kSignedIn);
  // The last change event comes after the outcome, so waiting for the outcome alone could compare
  // the list below while it is still one entry short.
  wait_for("ai-setup-changed", 3);
  // The page's start, the switch to the account (the conversation check announces it),
  // the outcome and the end of the sign-in.
  EXPECT_EQ(event_names(), (std::vector<std::string>{"ai-setup-changed", "ai-setup-changed",
                                                     "chatgpt-sign-in", "ai-setup-changed"}));
  const auto tokens = load_chatgpt_tokens(app_.state());
  ASSERT_TRUE(tokens);
  EXPECT_EQ(tokens->refresh_token, "rt-1");
  EXPECT_EQ(stored("VELTRA_PROVIDER"), "chatgpt");
  EXPECT_EQ(stored("AI_MODE"), "cloud");
  EXPECT_FALSE(app_.state().accounts->chatgpt_sign_in.pending());
  // The account as the status shows it, with no token in it.
  const auto status = account_setup_status(app_.state());
  ASSERT_TRUE(status.openai.account);
  EXPECT_EQ(status.openai.account->email, "ada@example.com");
  EXPECT_EQ(status.openai.account->plan, "plus");
  EXPECT_EQ(json::to_json(status).find("rt-1"), std::string::npos);
}

// A sign-in that finishes while the program ends takes its tokens into use (the
// conversation reset, the AI mode applied) with every slot still there, and the page hears
// how it ended; a command that comes meanwhile is told the program is closing.
TEST_F(ChatGptSignIn, ASignInFinishingDuringTheEndFindsTheWholeState) {
  AppState& state = app_.state();
  // Tells the test thread that the finish has reached the hook. A second set_value on the same
  // promise would throw, so the hook may run only once in this test.
  std::promise<void> finishing;
  std::optional<CommandReply> late_reply;
  // Copied before the hook is replaced and captured by value, so the wrapper can still run the
  // original step after its delay. It may be empty, hence the check before the call.
  const auto fill = state.settings->hooks.fill_default_ai_choice;
  state.settings->hooks.fill_default_ai_choice = [&, fill](AppState& s) {
    finishing.set_value();
    // Long enough for the end to be under way: once it stopped here while the slots the
    // rest of the finish uses were destroyed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Built by hand and dispatched from inside the finish, because the test thread is busy in
    // end_state by then. The reply goes into a local of the test, which is read only after
    // end_state has returned and the browser thread is joined.
    CommandCall call{"settings_get", json::Value(json::Object{}),
                     [&](CommandReply reply) { late_reply = std::move(reply); }};
    dispatch_or_reject(app_.app(), call);
    if (fill) fill(s);
  };
  const std::string page = address_of(call("chatgpt_sign_in"));
  Browser browser(port_of(query_value(page, "redirect_uri")));
  // The request has a thread of its own, so the test thread can wait for the hook and begin the
  // end while the request may still be open.
  std::thread user(
      [&] { (void)browser.get("/auth/callback?code=c&state=" + query_value(page, "state")); });
  // Ending the state before the hook is entered could stop the sign-in while it still waits for
  // its callback, and the overlap under test would not happen.
  finishing.get_future().wait();
  app_.app().end_state();
  // Joined before page and browser go out of scope, because the thread uses both by reference;
  // destroying a thread that is still joinable would also end the process.
  user.join();
  EXPECT_EQ(app_.app().state(), nullptr);
  ASSERT_TRUE(late_reply);
  EXPECT_EQ(rejection(*late_reply), "Lumivane is closing.");
  // The state is gone by now, yet the outcome can still be read, since events are recorded by the
  // app and not in its state. The sign-in counts as a success although the program was closing.
  const auto results = wait_for("chatgpt-sign-in");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].payload, kSignedIn);
}

// A finish that throws still sends the sign-in's end, as a failure with the fault's text:
// the page is not left waiting.
TEST_F(ChatGptSignIn, AFinishThatThrowsStillTellsThePage) {
  // Replaced before the command is called, so the sign-in that follows is sure to meet the
  // throwing hook when its callback arrives.
  app_.state().settings->hooks.fill_default_ai_choice = [](AppState&) {
    throw std::runtime_error("the finish's fault");
  };
  const std::string page = address_of(call("chatgpt_sign_in"));
  Browser browser(port_of(query_value(page, "redirect_uri")));
  ASSERT_TRUE(browser.get("/auth/callback?code=c&state=" + query_value(page, "state")));
  const auto results = wait_for("chatgpt-sign-in");
  ASSERT_EQ(results.size(), 1u);
  // The exception's text is put after a fixed opening and closed with a period: "the finish's
  // fault" becomes "The background work ended abnormally: the finish's fault."
  EXPECT_EQ(
      results[0].payload,
      R"({"ok":false,"message":"The background work ended abnormally: the finish's fault."})");
}

// The refusal is the command's own reply, not a later event. No page is opened and no change is
// announced, and binding the first port afterwards shows that no listener was left on it.
TEST_F(ChatGptSignIn, ABuildWithoutAClientIdentifierRefusesAtOnce) {
  app_.state().accounts->endpoints.chatgpt.client_id.clear();
  EXPECT_EQ(rejection(call("chatgpt_sign_in")), core::ai::kNoChatGptSignIn);
  EXPECT_TRUE(app_.app().opened_urls().empty());
  EXPECT_TRUE(app_.app().events().empty());
  EXPECT_TRUE(core::ai::CallbackListener::bind(app_.state().accounts->endpoints.chatgpt_ports[0]));
}

TEST_F(ChatGptSignIn, LocalModeRefusesAndBindsNothing) {
  core::net::set_local_mode(true);
  EXPECT_EQ(rejection(call("chatgpt_sign_in")),
            "Local mode is on, so OpenAI sign-in is off: nothing leaves this computer.");
  // Binding can succeed only if the refused command holds no listener on this port.
  EXPECT_TRUE(core::ai::CallbackListener::bind(app_.state().accounts->endpoints.chatgpt_ports[0]));
  EXPECT_TRUE(app_.app().opened_urls().empty());
}

// A cancel from the browser page ends with an outcome event, because the app did not ask for it
// and has to be told. Cancelling by command, tested next, sends none.
TEST_F(ChatGptSignIn, CancelFromThePageReportsIt) {
  const std::string page = address_of(call("chatgpt_sign_in"));
  Browser browser(port_of(query_value(page, "redirect_uri")));
  auto answer = browser.get("/cancel?state=" + query_value(page, "state"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "Login cancelled");
  const auto results = wait_for("chatgpt-sign-in");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].payload, R"({"ok":false,"message":"Sign-in cancelled."})");
}

TEST_F(ChatGptSignIn, CancelFromTheCommandEndsWithoutAResult) {
  address_of(call("chatgpt_sign_in"));
  EXPECT_TRUE(call("chatgpt_sign_in_cancel").ok);
  EXPECT_FALSE(app_.state().accounts->chatgpt_sign_in.pending());
  // Waits for the background work to end, so an outcome sent late would still show up in the list
  // below. The two entries expected are the start and the end of the sign-in.
  EXPECT_TRUE(app_.state().accounts->tasks.wait_idle(std::chrono::seconds(10)));
  EXPECT_EQ(event_names(), (std::vector<std::string>{"ai-setup-changed", "ai-setup-changed"}));
}

TEST_F(ChatGptSignIn, TheSignInTimesOut) {
  const std::string page = address_of(call("chatgpt_sign_in"));
  Browser browser(port_of(query_value(page, "redirect_uri")));
  ASSERT_TRUE(browser.get("/success"));  // serving, so its deadline is set
  // Moves the fixture's clock instead of sleeping ten minutes. It has to come after the request
  // above: a deadline set after the jump would count from the later time and not be reached.
  clock_->advance(std::chrono::seconds(600));
  const auto results = wait_for("chatgpt-sign-in");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].payload, R"({"ok":false,"message":"The sign-in timed out. Try again."})");
}

TEST_F(ChatGptSignIn, ABusyFirstPortIsAskedToCancelThenTheSecondIsUsed) {
  lumivane::testing::LoopbackServer other;
  int cancels = 0;
  // Plays another program that holds the first port and refuses to let go: it answers the cancel
  // request with 403 and keeps listening, so the sign-in has to move on to the second port.
  other.routes().Get("/cancel", [&](const httplib::Request&, httplib::Response& res) {
    ++cancels;
    res.status = 403;
  });
  other.start();
  // A reference, so the assignment below changes the endpoints the command will read, and not a
  // copy.
  auto& ports = app_.state().accounts->endpoints.chatgpt_ports;
  ports[0] = other.port();
  const std::string page = address_of(call("chatgpt_sign_in"));
  EXPECT_EQ(port_of(query_value(page, "redirect_uri")), ports[1]);
  // The holder of the port is asked once, not again on each retry.
  EXPECT_EQ(cancels, 1);
  EXPECT_TRUE(call("chatgpt_sign_in_cancel").ok);
}

TEST_F(ChatGptSignIn, BothPortsBusyIsRefusedNamingThem) {
  lumivane::testing::LoopbackServer first, second;
  first.start();
  second.start();
  app_.state().accounts->endpoints.chatgpt_ports = {first.port(), second.port()};
  // The sentence names 1455 and 1457 although the test has set the loopback servers' ports, so its
  // numbers do not follow chatgpt_ports.
  EXPECT_EQ(rejection(call("chatgpt_sign_in")),
            "Another program is using the sign-in ports (1455 and 1457). Close it and try again.");
  EXPECT_TRUE(app_.app().opened_urls().empty());
}

TEST_F(ChatGptSignIn, ANewerSignInSupersedesTheWaitingOne) {
  // Leaves the superseded server time to close between tries. With too short a wait the second
  // sign-in could fall back to the other port, and the comparison of redirect addresses would
  // fail.
  app_.state().accounts->endpoints.port_retry_wait = std::chrono::milliseconds(200);
  const std::string first = address_of(call("chatgpt_sign_in"));
  const std::string second = address_of(call("chatgpt_sign_in"));
  // The first server gave the port up within the retries, so the second took the same one.
  EXPECT_EQ(query_value(first, "redirect_uri"), query_value(second, "redirect_uri"));
  Browser browser(port_of(query_value(second, "redirect_uri")));
  // Both sign-ins used the same port, so the first one's callback now reaches the second one's
  // server. It is turned away with 400 and must not use up the waiting sign-in, which the next
  // request completes.
  auto stale = browser.get("/auth/callback?code=c&state=" + query_value(first, "state"));
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->status, 400);
  ASSERT_TRUE(browser.get("/auth/callback?code=c&state=" + query_value(second, "state")));
  EXPECT_EQ(wait_for("chatgpt-sign-in").size(), 1u);
  EXPECT_TRUE(app_.state().accounts->tasks.wait_idle(std::chrono::seconds(10)));
  // Counted again once the tasks are idle, to catch an outcome the superseded sign-in might send
  // late.
  EXPECT_EQ(wait_for("chatgpt-sign-in").size(), 1u);
}

// Covers two sign-ins that reach the slot in the wrong order. Number 2 registers first, so number
// 1 is refused and its own stop flag is raised, while number 2's flag stays down. That release(2)
// succeeds shows the slot still belonged to number 2.
TEST_F(ChatGptSignIn, AnOlderSignInThatRegistersLateStopsItself) {
  core::ai::SignInSlot& slot = app_.state().accounts->chatgpt_sign_in;
  const core::runtime::StopFlag newer = core::runtime::make_stop_flag();
  const core::runtime::StopFlag older = core::runtime::make_stop_flag();
  EXPECT_TRUE(slot.register_newest(2, newer));
  EXPECT_FALSE(slot.register_newest(1, older));
  EXPECT_TRUE(older->load());
  EXPECT_FALSE(newer->load());
  EXPECT_TRUE(slot.release(2));
}

class ChatGptSignOut : public AccountApp {
 protected:
  // Stores a finished sign-in without going through the browser. The imported flag marks tokens
  // that sign-out forgets but does not revoke. A failed ASSERT in here leaves only this helper,
  // not the calling test.
  void sign_in(bool imported = false) {
    ::lumivane::ai::ChatGptTokens tokens{kIdToken, "at-1", "rt-1", "acct-1", 1, imported};
    ASSERT_TRUE(app_.state().secrets->write_secret(kChatGptAuthKey, json::to_json(tokens)));
  }
};

TEST_F(ChatGptSignOut, RevokesTheRefreshTokenAndForgetsTheSignIn) {
  sign_in();
  const CommandReply reply = call("chatgpt_sign_out");
  EXPECT_TRUE(reply.ok) << rejection(reply);
  EXPECT_FALSE(secret(kChatGptAuthKey));
  // Exactly one request is expected, carrying the refresh token and not the access token "at-1".
  ASSERT_EQ(issuer_.revocations().size(), 1u);
  const auto form = text::parse_query_pairs(issuer_.revocations()[0]);
  EXPECT_EQ(text::query_value(form, "token"), "rt-1");
  EXPECT_EQ(text::query_value(form, "token_type_hint"), "refresh_token");
  EXPECT_EQ(event_names(), std::vector<std::string>{"ai-setup-changed"});
}

TEST_F(ChatGptSignOut, SaysSoWhenOpenAiDidNotConfirm) {
  sign_in();
  // The issuer now refuses the revocation. The command reports that, yet the stored tokens are
  // gone all the same: forgetting them does not depend on the issuer's answer.
  issuer_.revoke_status(400);
  EXPECT_EQ(rejection(call("chatgpt_sign_out")),
            "OpenAI did not confirm the sign-out. You can also disconnect Lumivane in ChatGPT's "
            "settings.");
  EXPECT_FALSE(secret(kChatGptAuthKey));
}

// Two cases share one revocation count. With nothing stored there is no token to send; with an
// imported sign-in there is one, but it is only removed from the store. Both replies are
// successes.
TEST_F(ChatGptSignOut, SendsNothingWithoutASignInOrForAnImportedOne) {
  EXPECT_TRUE(call("chatgpt_sign_out").ok);
  sign_in(true);
  EXPECT_TRUE(call("chatgpt_sign_out").ok);
  EXPECT_TRUE(issuer_.revocations().empty());
  EXPECT_FALSE(secret(kChatGptAuthKey));
}

// Local mode stops the request to the issuer but not the local part: the tokens are removed and
// the change is announced even though the reply is a rejection.
TEST_F(ChatGptSignOut, InLocalModeForgetsTheSignInAndSaysItCouldNotTellOpenAi) {
  sign_in();
  core::net::set_local_mode(true);
  EXPECT_EQ(rejection(call("chatgpt_sign_out")),
            "Local mode is on, so OpenAI sign-in is off: nothing leaves this computer.");
  EXPECT_FALSE(secret(kChatGptAuthKey));
  EXPECT_TRUE(issuer_.revocations().empty());
  EXPECT_EQ(event_names(), std::vector<std::string>{"ai-setup-changed"});
}

TEST_F(ChatGptSignOut, ARefreshOfAnOlderSignInsSessionNeitherSavesNorReKeys) {
  // An exp of 1 is one second after the start of 1970, so the token counts as expired and
  // ensure_fresh_tokens has to refresh it.
  const std::string expired = make_jwt(R"({"exp":1})");
  ::lumivane::ai::ChatGptTokens old_tokens{kIdToken, expired, "rt-old", "acct-1", 1, false};
  ASSERT_TRUE(app_.state().secrets->write_secret(kChatGptAuthKey, json::to_json(old_tokens)));
  const auto old_session = chatgpt_auth_session(app_.state());
  ASSERT_TRUE(old_session);
  // While the sign-in stays the same, asking again gives the same session; the comparisons further
  // down rely on this.
  EXPECT_EQ(chatgpt_auth_session(app_.state()), old_session);

  // A new sign-in replaces the stored tokens and starts a new generation.
  ::lumivane::ai::ChatGptTokens new_tokens{kIdToken, expired, "rt-new", "acct-1", 1, false};
  ASSERT_TRUE(app_.state().secrets->write_secret(kChatGptAuthKey, json::to_json(new_tokens)));
  // Drops the cached session, so the next call makes one for the new tokens. The old session lives
  // on through the test's own handle, as it would in a request still under way.
  forget_chatgpt_caches(app_.state());
  const auto new_session = chatgpt_auth_session(app_.state());
  ASSERT_NE(new_session, old_session);

  ASSERT_TRUE(
      old_session->ensure_fresh_tokens(std::stop_token()));  // refreshes: its token has expired
  // The old session's refresh succeeds for its own caller, but the result is not stored: saving it
  // would overwrite "rt-new" with tokens of the replaced sign-in.
  EXPECT_EQ(load_chatgpt_tokens(app_.state())->refresh_token, "rt-new");
  EXPECT_EQ(chatgpt_auth_session(app_.state()), new_session);

  ASSERT_TRUE(
      new_session->ensure_fresh_tokens(std::stop_token()));  // the current one saves and re-keys
  // The current session's refresh does reach the store, where "at-1" takes the place of the
  // expired access token. The session itself stays the cached one, although the tokens it was made
  // from have changed.
  EXPECT_EQ(load_chatgpt_tokens(app_.state())->access_token, "at-1");
  EXPECT_EQ(chatgpt_auth_session(app_.state()), new_session);
}

}  // namespace
}  // namespace lumivane::app::testing
