/*
 * Words a captured exception as a failure text by rethrowing it here, since an exception_ptr gives
 * no other way to reach its message.
 */
#include "core/runtime/task.h"

#include <exception>

#include "protocol/text/utf8.h"

namespace lumivane::core::runtime {

std::string abnormal_end_text(std::exception_ptr exception) {
  std::string text = "The background work ended abnormally: ";
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& e) {
    text += text::clean_utf8(e.what());
  } catch (...) {
    text += "unknown failure";
  }
  if (text.back() != '.') text += '.';
  return text;
}

}  // namespace lumivane::core::runtime
