/*
 * Turns a domain name into its ASCII form with ICU and refuses results that cannot be a host name.
 * One ICU instance is opened on first use and shared by later calls. A conversion runs once, or
 * twice when the first buffer is too small; then the reported errors are filtered and the output's
 * bytes are checked.
 */
#include "protocol/text/idna.h"

#include <unicode/uidna.h>

#include <cstdint>
#include <memory>

namespace lumivane::text {

namespace {

struct IdnaClose {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// The errors that UTS #46 reports for the rules browsers leave off: CheckHyphens and
// VerifyDnsLength are false.
constexpr std::uint32_t kIgnoredErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// The static is initialised once, even with concurrent callers. If opening fails, the null pointer
// is kept, and each later conversion in the process returns none.
const UIDNA* browser_idna() {
  static const std::unique_ptr<UIDNA, IdnaClose> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return std::unique_ptr<UIDNA, IdnaClose>(U_SUCCESS(status) ? made : nullptr);
  }();
  return idna.get();
}

bool forbidden_in_domain(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  for (const char f : std::string_view("#%/:<>?@[\\]^|")) {
    if (c == static_cast<unsigned char>(f)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  const UIDNA* idna = browser_idna();
  // The bound keeps both the input length and the buffer size below, twice the input plus 64,
  // within `int32_t`.
  if (idna == nullptr || domain.size() > INT32_MAX / 4) return std::nullopt;
  std::string out(domain.size() * 2 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  const auto convert = [&] {
    return uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                  out.data(), static_cast<int32_t>(out.size()), &info, &status);
  };
  int32_t length = convert();
  if (status == U_BUFFER_OVERFLOW_ERROR) {  // then `length` is the size it needs
    out.assign(static_cast<std::size_t>(length), '\0');
    // The failed attempt left its results in `info` and `status`. ICU functions return at once
    // when `status` already holds a failure, so the retry needs it cleared.
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    length = convert();
  }
  // ICU reports violations of the IDNA rules in `info.errors`, while `status` covers failures of
  // the call itself. Both have to be looked at.
  if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  if (out.empty()) return std::nullopt;
  // The check runs on the output because the mapping can itself produce such characters: a
  // full-width "％" becomes "%".
  for (const char c : out) {
    if (forbidden_in_domain(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return out;
}

}  // namespace lumivane::text
