/*
 * Formats a hang as a Failure carrying the timeout code, ignoring the bound.
 */
#include "tools/record/watchdog.h"

#include "tools/record/console.h"

namespace record {

void ReportHang(const std::wstring& what, std::chrono::milliseconds) {
    Err(FailureMessage(Failure{what + L"; giving up", HRESULT_FROM_WIN32(ERROR_TIMEOUT)}));
}

}  // namespace record
