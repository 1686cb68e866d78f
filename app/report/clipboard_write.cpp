/*
 * Offers the report to the window from a blocking thread and waits there for the answer, so the
 * awaiting coroutine holds no lock.
 */
#include "app/report/clipboard_write.h"

#include <future>
#include <mutex>
#include <utility>

namespace lumivane::app {

namespace {

// One clipboard write at a time, from the offer to the window's answer.
std::mutex clipboard_lock;

}  // namespace

core::runtime::Task<std::expected<void, std::string>> clipboard_write(
    AppHandle& app, std::string text, std::optional<std::string> html) {
  auto writing = core::runtime::run_blocking([&]() -> bool {
    std::lock_guard lock(clipboard_lock);
    std::promise<bool> written;
    auto answer = written.get_future();
    // The callback refers to the local promise, which lives until get() returns; it must answer
    // once, since a second set_value throws.
    app.write_clipboard(ClipboardContent{std::move(text), std::move(html)},
                        [&written](bool ok) { written.set_value(ok); });
    return answer.get();
  });
  auto written = co_await writing;
  if (!written || !*written) co_return std::unexpected(std::string(kClipboardUnavailable));
  co_return std::expected<void, std::string>();
}

}  // namespace lumivane::app
