// velmiro-record's command line, parsed natively: each usage error is the sentence the recorder
// prints, and what is accepted lands in the options. The recorder's process, its exit code and
// the usage text after the sentence are tested under Wine in recorder_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/record/options.h"

namespace {

using record::ParseOptions;
using Args = std::vector<std::wstring>;

// Takes each wide character down to one char, which keeps ASCII intact; the arguments in these
// tables are ASCII, and the result only labels failures.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The brackets make empty input visible in a failure: no arguments give "[]", and --snapshot
// followed by an empty argument gives "[--snapshot ]", with the space left before the bracket.
std::string Joined(const Args& args) {
    std::string joined;
    for (const std::wstring& arg : args) joined += (joined.empty() ? "" : " ") + Narrow(arg);
    return "[" + joined + "]";
}

// Each row is a whole command line with the exact sentence expected for it. Rows about a bad value
// also carry an action such as --caps or --out, so that the missing action cannot be the fault
// reported. Several rows sit just outside a limit: 65536 for a width, 0 and 1001 for --fps, 86401
// for --seconds. An option with nothing after it "needs a value", while an empty value as in
// --device= gets a sentence of its own.
TEST(RecorderOptions, UsageErrorsAreSentencesThatNameTheFault) {
    const struct {
        Args args;
        std::wstring error;
    } cases[] = {
        {{}, L"nothing to do: give --list, --caps, --properties, --out or --snapshot"},
        {{L"--device", L"Velmiro"},
         L"nothing to do: give --list, --caps, --properties, --out or --snapshot"},
        {{L"--bogus"}, L"unknown argument \"--bogus\""},
        {{L"--caps", L"extra"}, L"unknown argument \"extra\""},
        {{L"--caps=yes"}, L"--caps takes no value"},
        {{L"--list=1"}, L"--list takes no value"},
        {{L"--size", L"640", L"--caps"},
         L"--size wants WIDTHxHEIGHT in pixels, for example 640x480, not \"640\""},
        {{L"--size", L"0x480", L"--caps"},
         L"--size wants WIDTHxHEIGHT in pixels, for example 640x480, not \"0x480\""},
        {{L"--size=640x-480", L"--caps"},
         L"--size wants WIDTHxHEIGHT in pixels, for example 640x480, not \"640x-480\""},
        {{L"--size", L"65536x480", L"--caps"},
         L"--size wants WIDTHxHEIGHT in pixels, for example 640x480, not \"65536x480\""},
        {{L"--fps"}, L"--fps needs a value"},
        {{L"--caps", L"--out"}, L"--out needs a value"},
        {{L"--fps", L"7.5", L"--caps"},
         L"--fps wants a whole number of frames per second, not \"7.5\""},
        {{L"--fps", L"0", L"--caps"},
         L"--fps wants a whole number of frames per second, not \"0\""},
        {{L"--fps", L"1001", L"--caps"},
         L"--fps wants a whole number of frames per second, not \"1001\""},
        {{L"--fps", L"+15", L"--caps"},
         L"--fps wants a whole number of frames per second, not \"+15\""},
        {{L"--frames", L"0", L"--out", L"x.avi"},
         L"--frames wants a whole number of frames above 0, not \"0\""},
        {{L"--seconds", L"0", L"--out", L"x.avi"},
         L"--seconds wants a duration above 0 and up to 86400, not \"0\""},
        {{L"--seconds", L"86401", L"--out", L"x.avi"},
         L"--seconds wants a duration above 0 and up to 86400, not \"86401\""},
        {{L"--seconds", L"nan", L"--out", L"x.avi"},
         L"--seconds wants a duration above 0 and up to 86400, not \"nan\""},
        {{L"--seconds", L"2"}, L"--seconds and --frames bound a recording: give --out FILE.avi"},
        {{L"--frames", L"3", L"--snapshot", L"a.bmp"},
         L"--seconds and --frames bound a recording: give --out FILE.avi"},
        {{L"--device="}, L"--device needs a device name"},
        {{L"--out=", L"--caps"}, L"--out needs a file name"},
        {{L"--snapshot", L""}, L"--snapshot needs a file name"},
        {{L"--list", L"--caps"}, L"--list stands alone"},
        {{L"--list", L"--out", L"x.avi"}, L"--list stands alone"},
        {{L"--list", L"--params", L""}, L"--list stands alone"},
        {{L"--check-module"}, L"--check-module needs a value"},
        {{L"--check-module="}, L"--check-module needs a file name"},
        {{L"--check-module", L"C:\\V.ax", L"--list"}, L"--check-module stands alone"},
        {{L"--check-module", L"C:\\V.ax", L"--frames", L"1", L"--out", L"x.avi"},
         L"--check-module stands alone"},
        {{L"--device", L"Other", L"--check-module", L"C:\\V.ax"}, L"--check-module stands alone"},
    };
    // The rows share one expectation, so the trace is what tells which command line failed; EXPECT
    // lets the remaining rows run after a failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        // The whole sentence is compared, without a full stop: in the process's output the stop
        // follows it, as recorder_test.cpp checks.
        EXPECT_EQ(ParseOptions(c.args).error, c.error);
    }
}

TEST(RecorderOptions, AcceptedCommandLinesSetWhatTheyName) {
    // Mixes the two spellings, a value as the next argument and a value after an equals sign. The
    // --params value holds equals signs itself, so only the first one may split the argument: the
    // value is left=0&top=0. The capital X in 640X480 must be accepted too.
    const record::ParsedOptions recording = ParseOptions(
        {L"--device", L"Other", L"--params=left=0&top=0", L"--size", L"640X480", L"--fps=15",
         L"--out", L"a.avi", L"--snapshot", L"b.bmp", L"--seconds", L"2.5", L"--frames", L"7"});
    // Stops here on a refused line, since the options checked below mean something only when the
    // parse succeeded.
    ASSERT_EQ(recording.error, L"");
    const record::Options& o = recording.options;
    EXPECT_EQ(o.device, L"Other");
    // Must be an ASSERT, because the next line dereferences the optional; the same holds for size
    // below.
    ASSERT_TRUE(o.params.has_value());
    EXPECT_EQ(*o.params, L"left=0&top=0");
    ASSERT_TRUE(o.size.has_value());
    EXPECT_EQ(o.size->width, 640);
    EXPECT_EQ(o.size->height, 480);
    EXPECT_EQ(o.fps, 15);
    EXPECT_EQ(o.out, L"a.avi");
    EXPECT_EQ(o.snapshot, L"b.bmp");
    // 2.5 has an exact binary form, so comparing for equality is sound.
    EXPECT_EQ(o.seconds, 2.5);
    EXPECT_EQ(o.frames, 7);
    EXPECT_TRUE(o.Records());
    EXPECT_FALSE(o.list || o.caps || o.properties || o.help || o.version);

    // An action is required even to see the defaults: an empty command line is a usage error.
    const record::ParsedOptions defaults = ParseOptions({L"--caps"});
    ASSERT_EQ(defaults.error, L"");
    EXPECT_EQ(defaults.options.device, L"Velmiro");
    EXPECT_TRUE(defaults.options.caps);
    EXPECT_FALSE(defaults.options.Records());
    // What was not given must test as false, so that it can be told from a value the user chose.
    EXPECT_FALSE(defaults.options.params || defaults.options.size || defaults.options.fps ||
                 defaults.options.seconds || defaults.options.frames);

    // Help and version stand before every other check.
    for (const Args& args : {Args{L"--help"}, Args{L"-h", L"--seconds", L"2"}, Args{L"/?"}}) {
        // The second line holds --seconds 2, which the table above refuses when it stands without
        // --out; after -h it must pass.
        SCOPED_TRACE(Joined(args));
        const record::ParsedOptions help = ParseOptions(args);
        EXPECT_EQ(help.error, L"");
        EXPECT_TRUE(help.options.help);
    }
    // --list with --caps is a usage error on its own, yet --version must still be set.
    EXPECT_TRUE(ParseOptions({L"--version", L"--list", L"--caps"}).options.version);
    EXPECT_EQ(ParseOptions({L"--list"}).error, L"");
    EXPECT_TRUE(ParseOptions({L"--list"}).options.list);

    // The equals form with a full path: the colon and backslashes must arrive unchanged.
    const record::ParsedOptions check = ParseOptions({L"--check-module=C:\\Velmiro\\Velmiro.ax"});
    EXPECT_EQ(check.error, L"");
    EXPECT_EQ(check.options.checkModule, L"C:\\Velmiro\\Velmiro.ax");
    // Checking a module must not switch on another action as well.
    EXPECT_FALSE(check.options.list || check.options.caps || check.options.Records());
}

}  // namespace
