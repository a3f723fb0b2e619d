// The command line of velmiro-record: what the user asked for, or the sentence that says why
// the command line is not usable. Plain C++, no platform calls.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace record {

struct FrameSize {
    long width;
    long height;
};

struct Options {
    bool help = false;
    bool version = false;
    bool list = false;
    bool caps = false;
    bool properties = false;
    std::wstring device = L"Velmiro";
    std::optional<std::wstring> params;
    std::optional<FrameSize> size;
    std::optional<long> fps;
    std::wstring out;       // the AVI file, empty for none
    std::wstring snapshot;  // the BMP file, empty for none
    std::optional<double> seconds;
    std::optional<long> frames;
    // --check-module: the module file to load and ask for the filter's class, empty for none.
    std::wstring checkModule;

    bool Records() const { return !out.empty() || !snapshot.empty(); }
};

// A recording with neither --seconds nor --frames lasts this long.
constexpr double kDefaultSeconds = 10.0;

struct ParsedOptions {
    Options options;
    std::wstring error;  // empty when the command line is usable
};

// Parses the arguments after the program name. Options take their value as the next argument
// or after "=" ("--fps 15", "--fps=15").
ParsedOptions ParseOptions(const std::vector<std::wstring>& args);

// The usage text printed by --help and after a usage error.
extern const wchar_t kUsage[];

}  // namespace record
