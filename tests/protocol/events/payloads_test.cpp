/*
 * Compares serialized events and status records with their exact JSON text, which pins key order,
 * number form and the handling of unset values. Tables of cases go through one helper that checks
 * both the event name and the payload. Chat and voice events are built from their alternatives,
 * and the alternative decides the type tag that opens the payload. The application status test
 * calls the payload serializers directly, so no event name is involved there. A NaN or infinite
 * number is expected as null, since JSON has no text for it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "protocol/events/app_status.h"
#include "protocol/events/chat.h"
#include "protocol/events/status.h"
#include "protocol/events/table.h"
#include "tests/support/json_text.h"
#include "tests/support/numbers.h"

namespace lumivane::events {
namespace {

using lumivane::testing::kNaN;

// One serialized event with the name and payload text it must have. The event is built while the
// table is filled, so serialization has already run when the comparison starts.
struct Case {
  Event event;
  std::string name;
  std::string payload;
};

// Both checks are EXPECT, not ASSERT, so one wrong row does not hide the rows after it. The name
// is printed with a payload mismatch because the loop gives no other hint of which row failed.
void expect_events(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(c.event.name, c.name);
    EXPECT_EQ(c.event.payload, c.payload) << c.name;
  }
}

using lumivane::testing::parsed;

TEST(AssistantEvents, EveryStepIsWrittenWithItsTagFirst) {
  using namespace chat_event;
  // Taking the union by value lets each row pass a plain alternative such as Text or Done and have
  // it converted on the call.
  const auto chat = [](ChatEvent e) { return serialize_chat_event(kChatEvent, e); };
  // Unset values follow two rules here. A tool without detail loses the key altogether, while a
  // triage without `present` keeps the key and holds null, the same text a NaN gives. Whole floats
  // keep their fraction, so a confidence of 1.0 is written as 1.0, but the integer latency beside
  // it is written as 0. Strings are escaped inside lists too, as the quoted finding shows.
  expect_events({
      {chat(Text{"The liver "}), "chat-event", R"({"type":"text","delta":"The liver "})"},
      {chat(Tool{"nav_1a2b3c4d", "set_viewer_window", "Window", ToolStatus::running, {}}),
       "chat-event",
       R"({"type":"tool","id":"nav_1a2b3c4d","name":"set_viewer_window","title":"Window",)"
       R"("status":"running"})"},
      {chat(Tool{"nav_1", "capture", "Capture", ToolStatus::error, "Viewer action cancelled."}),
       "chat-event",
       R"({"type":"tool","id":"nav_1","name":"capture","title":"Capture","status":"error",)"
       R"("detail":"Viewer action cancelled."})"},
      {chat(Deciding{}), "chat-event", R"({"type":"deciding"})"},
      {chat(Route{ChatRoute::explore, 0.5, 120}), "chat-event",
       R"({"type":"route","route":"explore","confidence":0.5,"latencyMs":120})"},
      {chat(Route{ChatRoute::veltra, 1.0, 0}), "chat-event",
       R"({"type":"route","route":"veltra","confidence":1.0,"latencyMs":0})"},
      {chat(Review{"s1", 42, kNaN, "No lesion.", {"cyst", "\"calcified\""}}), "chat-event",
       R"({"type":"review","seriesId":"s1","slice":42,"relevance":null,"summary":"No lesion.",)"
       R"("findings":["cyst","\"calcified\""]})"},
      {chat(Triage{64, {}, std::nullopt, 900}), "chat-event",
       R"({"type":"triage","frames":64,"picked":[],"present":null,"latencyMs":900})"},
      {chat(Triage{64, {3, 17}, 0.75, 12}), "chat-event",
       R"({"type":"triage","frames":64,"picked":[3,17],"present":0.75,"latencyMs":12})"},
      {chat(Triage{1, {0}, kNaN, 1}), "chat-event",
       R"({"type":"triage","frames":1,"picked":[0],"present":null,"latencyMs":1})"},
      {chat(Done{}), "chat-event", R"({"type":"done"})"},
      {chat(Error{"AI is off."}), "chat-event", R"({"type":"error","message":"AI is off."})"},
  });
}

TEST(AssistantEvents, ToolCallArgumentsAreWrittenUnchangedAndCancelCarriesTheId) {
  // The arguments are raw JSON, so their member order and number forms must survive: width stays
  // 400 and center stays -40.5. Arguments left at their default are written as null, which differs
  // from the empty object that the first row passes in.
  expect_events({
      {serialize_viewer_tool_call(kViewerTool, {"call-1", "get_viewer_state", parsed("{}")}),
       "viewer-tool", R"({"id":"call-1","name":"get_viewer_state","args":{}})"},
      {serialize_viewer_tool_call(kViewerTool, {"call-2", "undo_viewer_annotations", {}}),
       "viewer-tool", R"({"id":"call-2","name":"undo_viewer_annotations","args":null})"},
      {serialize_viewer_tool_call(
           kViewerTool,
           {"call-3", "set_viewer_window", parsed(R"({"width":400,"center":-40.5,"x":[1,"b"]})")}),
       "viewer-tool",
       R"({"id":"call-3","name":"set_viewer_window","args":{"width":400,"center":-40.5,"x":[1,"b"]}})"},
      {serialize_viewer_tool_cancel(kViewerToolCancel, "call-3"), "viewer-tool-cancel",
       R"({"id":"call-3"})"},
  });
}

// These two writers add the key as well as the value, so they may only be called between
// begin_object and end_object. The comma between the members comes from the calls themselves, not
// from the caller.
TEST(AssistantEvents, FieldWritersAppendKeyAndText) {
  json::Writer w;
  w.begin_object();
  write_tool_status(w, ToolStatus::done);
  write_chat_route(w, ChatRoute::describe);
  w.end_object();
  EXPECT_EQ(w.take(), R"({"status":"done","route":"describe"})");
}

TEST(StatusEvents, EveryPayloadIsWrittenWithEveryKey) {
  // The job has an empty detail and no error. The first must be written as an empty string and the
  // second as null, so a reader can tell them apart.
  local::DownloadJob job{local::DownloadPhase::downloading, 512, 2048, 100, "", std::nullopt, 3};
  workspace::ImageReference image{"1.2.3", "1.2.3.4", "1.2.3.4.5", 1};
  // The values are positional and follow the order of the keys in the expected text, from version
  // to localOnly. Several neighbours share a type, so swapping two of them would still compile.
  UpdateStatus update{"0.2.0",      UpdatePhase::idle, std::nullopt, "stable", "",
                      std::nullopt, std::nullopt,      std::nullopt, false};
  // No key is dropped when its value is unset, unlike the detail of a chat tool. The default
  // review status shows this best: its flags are false, its counts 0, its texts empty and its
  // state null. Sign-in and credits share one serializer, and only the table row passed in decides
  // the event name.
  expect_events({
      {serialize_import_progress_event(kImportProgress, {"Reading DICOM images", 3, 10}),
       "import-progress", R"({"phase":"Reading DICOM images","current":3,"total":10})"},
      {serialize_update_status_event(kUpdaterStatus, update), "updater-status",
       R"({"version":"0.2.0","phase":"idle","offReason":null,"channel":"stable",)"
       R"("channelChoice":"","updateVersion":null,"progress":null,"lastChecked":null,)"
       R"("localOnly":false})"},
      {serialize_local_models_progress_event(kLocalModelsProgress, {"qwen3.5-4b", job}),
       "local-models-progress",
       R"({"packId":"qwen3.5-4b","job":{"phase":"downloading","done":512,"total":2048,)"
       R"("bytesPerSec":100,"detail":"","error":null,"elapsedSecs":3}})"},
      {serialize_local_models_import_event(kLocalModelsImport, {7, 9}), "local-models-import",
       R"({"done":7,"total":9})"},
      {serialize_local_runtime_event(kLocalRuntime, {LocalRuntimeKind::assistant, {}}),
       "local-runtime", R"({"kind":"assistant","text":null})"},
      {serialize_sign_in_event(kChatgptSignIn, {false, "The sign-in was cancelled."}),
       "chatgpt-sign-in", R"({"ok":false,"message":"The sign-in was cancelled."})"},
      {serialize_sign_in_event(kCreditsConnect, {true, "Connected."}), "credits-connect",
       R"({"ok":true,"message":"Connected."})"},
      {serialize_analysis_status_event(kAnatomyStatus,
                                       {"s9", AnalysisKind::orvex, "ORVEX is screening… 3 s"}),
       "anatomy-status", R"({"seriesId":"s9","kind":"orvex","text":"ORVEX is screening… 3 s"})"},
      {serialize_analysis_status_event(kAnatomyStatus, {"s9", AnalysisKind::anatomy, {}}),
       "anatomy-status", R"({"seriesId":"s9","kind":"anatomy","text":null})"},
      {serialize_brevix_status_event(kBrevixStatus, {"x1", {}}), "brevix-status",
       R"({"seriesId":"x1","text":null})"},
      {serialize_review_status_event(kReviewStatus, {}), "review-status",
       R"({"busy":false,"phase":"","error":"","processed":0,"total":0,"state":null,)"
       R"("finished":false,"marks":0})"},
      {serialize_review_status_event(kReviewStatus, {true, "Reviewing images", "", 4, 120,
                                                     scan_review::ReviewState::paused, false, 7}),
       "review-status",
       R"({"busy":true,"phase":"Reviewing images","error":"","processed":4,"total":120,)"
       R"("state":"paused","finished":false,"marks":7})"},
      {serialize_review_follow_event(kReviewFollow, image), "review-follow",
       R"({"studyUID":"1.2.3","seriesUID":"1.2.3.4","instanceUID":"1.2.3.4.5","frame":1})"},
  });
}

TEST(StatusEvents, VoiceEventsCarryTheirTagAndSinglePrecisionLevel) {
  using namespace voice_event;
  // The two phase rows differ in their error text, which is written even when it is empty.
  const auto voice = [](VoiceEvent e) { return serialize_voice_event(kVoiceEvent, e); };
  // The level is a float and must be written with the shortest digits that identify it as a float.
  // Widened to double first, 0.1f would come out as 0.10000000149011612. The 0.25 row cannot show
  // this, as 0.25 is exact in both types.
  expect_events({
      {voice(Phase{VoicePhase::listening, ""}), "voice-event",
       R"({"type":"phase","phase":"listening","error":""})"},
      {voice(Phase{VoicePhase::error, "The microphone was disconnected."}), "voice-event",
       R"({"type":"phase","phase":"error","error":"The microphone was disconnected."})"},
      {voice(Interim{"show me"}), "voice-event", R"({"type":"interim","text":"show me"})"},
      {voice(Utterance{"show me the liver"}), "voice-event",
       R"({"type":"utterance","text":"show me the liver"})"},
      {voice(Level{0.25f}), "voice-event", R"({"type":"level","rms":0.25})"},
      {voice(Level{0.1f}), "voice-event", R"({"type":"level","rms":0.1})"},
      {voice(Level{std::numeric_limits<float>::infinity()}), "voice-event",
       R"({"type":"level","rms":null})"},
  });
}

TEST(ApplicationStatus, RecordsAreWrittenWithEveryKey) {
  EXPECT_EQ(serialize_app_info({"0.2.0", "/home/a/.local/share/lumivane", false,
                                "http://lumivane.localhost", true}),
            R"({"version":"0.2.0","dataDir":"/home/a/.local/share/lumivane","debug":false,)"
            R"("assetBase":"http://lumivane.localhost","researchNotice":true})");
  // Full progress is the float 1.0 and keeps its fraction in the text, and a chosen channel
  // appears both as the channel and as the choice.
  EXPECT_EQ(serialize_update_status({"0.2.0", UpdatePhase::upToDate, std::nullopt, "beta", "beta",
                                     "0.3.0", 1.0, "2024-05-01T08:30:00Z", true}),
            R"({"version":"0.2.0","phase":"upToDate","offReason":null,"channel":"beta",)"
            R"("channelChoice":"beta","updateVersion":"0.3.0","progress":1.0,)"
            R"("lastChecked":"2024-05-01T08:30:00Z","localOnly":true})");
  // A NaN progress gives the same null as a progress that is not set, while the other fields are
  // written as usual.
  EXPECT_EQ(serialize_update_status({"0.2.0", UpdatePhase::downloading, std::nullopt, "stable", "",
                                     "0.3.0", kNaN, std::nullopt, false}),
            R"({"version":"0.2.0","phase":"downloading","offReason":null,"channel":"stable",)"
            R"("channelChoice":"","updateVersion":"0.3.0","progress":null,"lastChecked":null,)"
            R"("localOnly":false})");
  EXPECT_EQ(serialize_voice_status({true, true, VoicePhase::hearing, "the liv", ""}),
            R"({"configured":true,"microphone":true,"phase":"hearing","interim":"the liv",)"
            R"("error":""})");

  // The order must match the declaration order of UpdatePhase, because the loop turns each index
  // into an enumerator. Index 5, for example, must be upToDate. A phase inserted in the enum needs
  // its text inserted at the same place here.
  const char* phases[] = {"off",   "idle",     "checking", "downloading",
                          "ready", "upToDate", "failed",   "installing"};
  for (std::size_t i = 0; i < std::size(phases); ++i) {
    // Each phase gets its own writer, so the text taken is one bare JSON string.
    json::Writer w;
    write_update_phase(w, static_cast<UpdatePhase>(i));
    EXPECT_EQ(w.take(), "\"" + std::string(phases[i]) + "\"");
  }
  json::Writer w;
  // The phase writers add only the value, without a key, unlike write_tool_status and
  // write_chat_route.
  write_voice_phase(w, VoicePhase::asleep);
  EXPECT_EQ(w.take(), R"("asleep")");
}

}  // namespace
}  // namespace lumivane::events
