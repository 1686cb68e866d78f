#pragma once

// What every call of the targeted search works with, lent by the turn for the whole
// search: the decisions service that steers it, the model that reviews images and writes
// the answer, where its chat events go and the job's stop flag.

#include <memory>
#include <string>

#include "core/ai/decisions/client.h"
#include "core/ai/model_client.h"
#include "core/assistant/assistant_records.h"
#include "core/assistant/viewer_executor.h"
#include "core/runtime/stop_flag.h"

namespace lumivane::core::assistant {

struct SearchInputs {
  std::shared_ptr<const ai::Decider> decider;  // never null
  ai::ModelClientHandle model_client;
  std::string model_id;
  ChatEventSink sink;
  core::runtime::StopFlag stop;

  void emit(const events::ChatEvent& event) const {
    if (sink) sink(event);
  }
  bool stopped() const { return stop && stop->load(); }
  // A call that failed once the stop flag was set was ended by the stop, whatever its
  // failure says.
  bool ended_by_stop(const AiError& error) const {
    return error.kind == core::FailureKind::stopped || stopped();
  }
};

}  // namespace lumivane::core::assistant
