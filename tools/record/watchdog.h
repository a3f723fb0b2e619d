// velmiro-record's watchdog: the shared one with the recorder's hang handler, which prints the
// sentence as a failure, and the recorder's exit code for a runtime failure, 1.
#pragma once

#include <chrono>
#include <string>

#include "shared/watchdog.h"

namespace record {

// Prints the sentence as a failure, as velmiro-record reports any other.
void ReportHang(const std::wstring& what, std::chrono::milliseconds bound);

class Watchdog : public shared::Watchdog {
public:
    Watchdog() : shared::Watchdog(ReportHang, 1) {}
};

}  // namespace record
