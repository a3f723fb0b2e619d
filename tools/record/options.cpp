/*
 * Turns the argument list into an options record or one sentence of error. A single pass splits
 * each argument into name and value, converts the value with strict parsers and stores it,
 * stopping at the first bad argument. Only then are the combinations checked, so the order of the
 * options on the command line does not matter to those checks. When an option is repeated, the
 * last value wins.
 */
#include "tools/record/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cwchar>

namespace record {

// The defaults named in this text, Velmiro and 10 seconds, are set separately in options.h, so a
// change there has to be repeated here.
const wchar_t kUsage[] =
    L"Usage: velmiro-record [--device NAME] [--params STRING] [--size WxH] [--fps N]\n"
    L"                      [--properties] [--caps] [--out FILE.avi] [--snapshot FILE.bmp]\n"
    L"                      [--seconds S] [--frames N]\n"
    L"       velmiro-record --list\n"
    L"       velmiro-record --version\n"
    L"       velmiro-record --check-module FILE\n"
    L"\n"
    L"Records a video capture device (by default \"Velmiro\") through DirectShow.\n"
    L"  --list             list the friendly names of all video capture devices\n"
    L"  --version          print the recorder's version\n"
    L"  --device NAME      the device to use, by friendly name (default Velmiro)\n"
    L"  --params STRING    hand STRING to the device's IFileSourceFilter::Load, for example\n"
    L"                     \"left=0&top=0&right=640&bottom=480&fps=15\"\n"
    L"  --size WxH         set the frame size through IAMStreamConfig::SetFormat\n"
    L"  --fps N            set the frame rate through IAMStreamConfig::SetFormat\n"
    L"  --properties       show the device's property pages; goes on when they are closed\n"
    L"  --caps             print the device's current format and capabilities\n"
    L"  --out FILE.avi     record an uncompressed AVI file\n"
    L"  --snapshot FILE    write the first frame as a BMP file\n"
    L"  --seconds S        record the frames of the first S seconds (default 10)\n"
    L"  --frames N         record N frames\n"
    L"  --check-module FILE  load the module FILE (a full path) and ask it for the Velmiro\n"
    L"                     filter's class, as COM would; registers nothing\n"
    L"The options apply in this order: --params, --size and --fps, --properties, --caps, then\n"
    L"the recording.\n"
    L"Exit codes: 0 done, 1 the device, the graph, a file or the checked module failed,\n"
    L"2 usage error.\n";

namespace {

// Accepts a whole decimal number from min to max and leaves value untouched otherwise. The first
// character is tested by hand because wcstol would skip a leading space and accept a sign.
bool ParseLong(const std::wstring& text, long min, long max, long& value) {
    if (text.empty() || text[0] == L'+' || text[0] == L'-' || text[0] == L' ') return false;
    wchar_t* end = nullptr;
    // wcstol reports overflow only through errno and never clears it, so an earlier error would
    // otherwise reject a good number.
    errno = 0;
    const long parsed = std::wcstol(text.c_str(), &end, 10);
    // The end pointer must reach the terminator: "15fps" stops at "f" and is refused, and "abc"
    // stops at its first letter.
    if (errno != 0 || *end != L'\0' || parsed < min || parsed > max) return false;
    value = parsed;
    return true;
}

// Takes fractions such as "2.5". No errno test is needed: wcstod turns an overflow into infinity,
// which the finite test refuses along with the words "inf" and "nan" that wcstod also reads.
bool ParseSeconds(const std::wstring& text, double& value) {
    if (text.empty() || text[0] == L'+' || text[0] == L'-' || text[0] == L' ') return false;
    wchar_t* end = nullptr;
    const double parsed = std::wcstod(text.c_str(), &end);
    // At most one day: every wait of the recorder has a bound.
    if (*end != L'\0' || !std::isfinite(parsed) || parsed <= 0 || parsed > 86400) return false;
    value = parsed;
    return true;
}

// "640x480" splits at index 3 into "640" and "480". "640x" fails on its empty height and
// "640x480x2" on the "x" left in the second part. The width may already be stored when the height
// fails, so callers must ignore size after false.
bool ParseSize(const std::wstring& text, FrameSize& size) {
    const size_t x = text.find_first_of(L"xX");
    if (x == std::wstring::npos) return false;
    return ParseLong(text.substr(0, x), 1, 65535, size.width) &&
           ParseLong(text.substr(x + 1), 1, 65535, size.height);
}

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::wstring>& args) {
    ParsedOptions parsed;
    Options& o = parsed.options;
    // Returns a copy of parsed that still holds the options read so far, so callers have to look
    // at error before they use options.
    auto error = [&parsed](std::wstring sentence) {
        parsed.error = std::move(sentence);
        return parsed;
    };

    for (size_t i = 0; i < args.size(); ++i) {
        std::wstring name = args[i];
        std::optional<std::wstring> inlineValue;
        // Splits at the first "=" only, so "--params=left=0&top=0" keeps "left=0&top=0" whole as
        // its value. Arguments without a leading "--" are not split.
        if (const size_t eq = name.find(L'=');
            name.rfind(L"--", 0) == 0 && eq != std::wstring::npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
        // False when a value was attached, as in "--list=yes", which the callers report as an
        // error.
        auto flag = [&](bool& target) {
            if (inlineValue) return false;
            target = true;
            return true;
        };
        // The option's value; false when there is none.
        std::wstring value;
        // Without an attached value this consumes the next argument by advancing the loop's own
        // index, so the loop does not read it again as an option. That argument is taken as it
        // stands, even if it begins with "--".
        auto takeValue = [&]() {
            if (inlineValue) {
                value = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size()) return false;
            value = args[++i];
            return true;
        };

        if (name == L"--help" || name == L"-h" || name == L"/?") {
            if (!flag(o.help)) return error(name + L" takes no value");
        } else if (name == L"--version") {
            if (!flag(o.version)) return error(name + L" takes no value");
        } else if (name == L"--list") {
            if (!flag(o.list)) return error(name + L" takes no value");
        } else if (name == L"--caps") {
            if (!flag(o.caps)) return error(name + L" takes no value");
        } else if (name == L"--properties") {
            if (!flag(o.properties)) return error(name + L" takes no value");
        } else if (name == L"--device" || name == L"--params" || name == L"--size" ||
                   name == L"--fps" || name == L"--out" || name == L"--snapshot" ||
                   name == L"--seconds" || name == L"--frames" || name == L"--check-module") {
            if (!takeValue()) return error(name + L" needs a value");
            if (name == L"--device") {
                // The test matters for "--device=", which supplies a value that is present but
                // empty.
                if (value.empty()) return error(L"--device needs a device name");
                o.device = value;
            } else if (name == L"--params") {
                // An empty string is kept: params is then set but empty, which differs from the
                // option not being given.
                o.params = value;
            } else if (name == L"--check-module") {
                if (value.empty()) return error(L"--check-module needs a file name");
                o.checkModule = value;
            } else if (name == L"--size") {
                FrameSize size{};
                if (!ParseSize(value, size)) {
                    return error(
                        L"--size wants WIDTHxHEIGHT in pixels, for example 640x480, not \"" +
                        value + L"\"");
                }
                o.size = size;
            } else if (name == L"--fps") {
                long fps = 0;
                if (!ParseLong(value, 1, 1000, fps)) {
                    return error(L"--fps wants a whole number of frames per second, not \"" +
                                 value + L"\"");
                }
                o.fps = fps;
            } else if (name == L"--out") {
                if (value.empty()) return error(L"--out needs a file name");
                o.out = value;
            } else if (name == L"--snapshot") {
                if (value.empty()) return error(L"--snapshot needs a file name");
                o.snapshot = value;
            } else if (name == L"--seconds") {
                double seconds = 0;
                if (!ParseSeconds(value, seconds)) {
                    return error(L"--seconds wants a duration above 0 and up to 86400, not \"" +
                                 value + L"\"");
                }
                o.seconds = seconds;
            } else {
                // This branch serves --frames as the only name left over. A new option added to
                // the list of names above needs its own branch before this one, or its value would
                // be parsed as a frame count.
                long frames = 0;
                if (!ParseLong(value, 1, 100000000, frames)) {
                    return error(L"--frames wants a whole number of frames above 0, not \"" +
                                 value + L"\"");
                }
                o.frames = frames;
            }
        } else {
            // Quotes the argument as typed, because name has lost anything from "=" on.
            return error(L"unknown argument \"" + args[i] + L"\"");
        }
    }

    // Help and version skip the checks of combinations, but a malformed argument anywhere on the
    // line has already returned its error.
    if (o.help || o.version) return parsed;
    if (!o.checkModule.empty()) {
        // The device has no "was given" mark, so it counts as given only when it differs from the
        // default name.
        if (o.list || o.caps || o.properties || o.params || o.size || o.fps || o.Records() ||
            o.seconds || o.frames || o.device != L"Velmiro") {
            return error(L"--check-module stands alone");
        }
        return parsed;
    }
    if (o.list) {
        // The device is not tested here: --list with --device is accepted, and the listing ignores
        // the name.
        if (o.caps || o.properties || o.params || o.size || o.fps || o.Records() || o.seconds ||
            o.frames) {
            return error(L"--list stands alone");
        }
        return parsed;
    }
    // A snapshot alone takes exactly one frame, so a bound is refused unless an AVI file is
    // written.
    if ((o.seconds || o.frames) && o.out.empty()) {
        return error(L"--seconds and --frames bound a recording: give --out FILE.avi");
    }
    // --params, --size and --fps only prepare the device, so on their own they also end here.
    if (!o.caps && !o.properties && !o.Records()) {
        return error(L"nothing to do: give --list, --caps, --properties, --out or --snapshot");
    }
    return parsed;
}

}  // namespace record
