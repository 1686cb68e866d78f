/*
 * Turns a report's observations into a drafted text: it loads the templates, opens the model
 * provider, builds the request from the chosen template and the library's studies, then runs the
 * model call as the report slot's job. The slot's stop flag ties the parts together: the call
 * watches it, and it is read again at the end to tell a stop from another failure. Each step
 * returns its error text at once, so later steps can rely on the earlier results.
 */
#include "app/report/report_generate.h"

#include <utility>

#include "app/ai/model_factories.h"
#include "app/base/app_state.h"
#include "app/base/command_spec.h"
#include "app/report/report_slot.h"
#include "app/report/template_commands.h"
#include "core/library/study_library.h"
#include "core/report/report_request.h"

namespace lumivane::app {

namespace {

namespace reports = core::report;
using ReportOutcome = std::expected<std::string, std::string>;

// Checks the request, asks the model and reads its reply.
core::runtime::Task<ReportOutcome> draft_report(core::ai::ModelClientHandle client,
                                                std::string model, reports::ReportRequest request,
                                                core::runtime::StopFlag stop) {
  // Checked inside the job, so a refused request ends as the job's outcome without a model call.
  auto checked = reports::validate_report_request_fields(std::move(request));
  if (!checked) co_return std::unexpected(std::move(checked.error().message));
  auto call = client->complete(
      core::ai::write_responses_request(reports::build_report_model_request(model, *checked)),
      stop);
  auto reply = co_await call;
  if (!reply) {
    // A stopped call gets its own text; report_generate replaces it with kReportStopped when this
    // job's flag is set.
    if (reply.error().kind == core::FailureKind::stopped)
      co_return std::unexpected(std::string(kReportCallCancelled));
    co_return std::unexpected(std::move(reply.error().message));
  }
  auto text = reports::read_report_reply(*reply);
  if (!text) co_return std::unexpected(std::string(kReportNotWritten));
  co_return std::move(*text);
}

}  // namespace

core::runtime::Task<ReportOutcome> report_generate(AppHandle& app, workspace::Report report) {
  auto ready = ready_state(app, "report_generate");
  if (!ready) co_return std::unexpected(std::move(ready.error()));
  AppState& state = **ready;

  auto templates = load_report_templates(state);
  if (!templates) co_return std::unexpected(std::move(templates.error()));
  const auto* chosen = report.templateId ? ::lumivane::report::find_template(
                                               (*templates)->categories, *report.templateId)
                                         : nullptr;
  // A report without a template id and one whose id is not found both end here, before the
  // provider is opened.
  if (chosen == nullptr) co_return std::unexpected(std::string(kChooseTemplateFirst));
  if (report.observations.empty()) co_return std::unexpected(std::string(kAddObservationFirst));

  auto opening = open_review_provider(app);
  auto provider = co_await opening;
  if (!provider) co_return std::unexpected(std::move(provider.error()));

  reports::ReportRequest request = reports::build_report_request(
      *chosen, report, core::library::snapshot_studies(*state.library));

  // Stops the generation before, which ends on its own and leaves this one's claim.
  auto claimed = state.report_run->job.replace();
  // The slot is claimed only after the checks and the provider have succeeded, so a request
  // refused earlier leaves a running generation alone.
  if (!claimed) co_return std::unexpected(std::string(kClosingText));
  const core::runtime::StopFlag stop = std::move(*claimed);
  auto drafting = core::runtime::run_as_job(
      state.report_run->job, stop,
      draft_report(std::move(provider->client), std::move(provider->config.model),
                   std::move(request), stop));
  auto drafted = co_await drafting;
  // Two layers of failure become one: the job's own error, or the outcome that draft_report
  // returned.
  ReportOutcome outcome =
      drafted ? std::move(*drafted) : std::unexpected(std::move(drafted.error().message));
  // Once the flag is set, any failure counts as a stop, but a draft that was finished all the same
  // is still returned.
  if (!outcome && stop->load()) co_return std::unexpected(std::string(kReportStopped));
  co_return outcome;
}

}  // namespace lumivane::app
