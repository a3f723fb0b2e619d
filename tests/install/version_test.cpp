// The version resource of every module and program we ship, read as the system reads it
// (GetFileVersionInfo, VerQueryValue) from the built files, against the project's version;
// the programs' --version; and the manifest of velmiro-settings.
#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/regsvr32.h"

namespace {

// Checks finished binaries from the outside: each kShipped row becomes one VersionResource test,
// which loads the file's version block into memory and compares its numeric and text fields with
// VELMIRO_EXPECTED_VERSION. RunProgram starts a tool with its output sent into a pipe and hands
// exit code and text to the --version test. The manifest test maps the settings program as data
// and searches the embedded text. The paths and the expected version are macros supplied from
// outside this code.
struct Shipped {
    const char* path;
    const wchar_t* description;  // what the one-line description starts with
};

const Shipped kShipped[] = {
    {VELMIRO_MODULE_PATH, L"Velmiro screen-capture video source"},
    {VELMIRO_SETTINGS_PATH, L"Velmiro Settings"},
    {VELMIRO_RECORD_PATH, L"Velmiro recorder"},
};

// Widens char by char without decoding, so it is right only for ASCII text such as a version
// number.
std::wstring Wide(const char* text) { return std::wstring(text, text + strlen(text)); }

class VersionResource : public testing::TestWithParam<Shipped> {};

std::wstring StringValue(const std::vector<BYTE>& info, const wchar_t* name) {
    wchar_t* text = nullptr;
    UINT length = 0;
    // The block name must match the resource exactly; a file that stores its strings under another
    // one yields "(missing)", which then shows up in the failed comparison.
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&text), &length) ||
        !text) {
        return L"(missing)";
    }
    // VerQueryValueW points into info, so the text is copied out here and the result no longer
    // depends on the buffer.
    return text;
}

TEST_P(VersionResource, NamesTheProductItsVersionAndWhatTheFileIs) {
    const std::wstring path = test::WindowsPath(GetParam().path);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version resource in " << GetParam().path;
    std::vector<BYTE> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

    // Points into info as well, which must therefore stay alive and unresized while the fields are
    // read.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(std::sscanf(VELMIRO_EXPECTED_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
    // MAKELONG takes the low word first. Version 1.2.3 gives ms 0x00010002 and ls 0x00030000; the
    // lowest word, the fourth part, must be 0.
    const DWORD ms = MAKELONG(minor, major), ls = MAKELONG(0, patch);
    EXPECT_EQ(fixed->dwFileVersionMS, ms);
    EXPECT_EQ(fixed->dwFileVersionLS, ls);
    EXPECT_EQ(fixed->dwProductVersionMS, ms);
    EXPECT_EQ(fixed->dwProductVersionLS, ls);

    const std::wstring version = Wide(VELMIRO_EXPECTED_VERSION);
    EXPECT_EQ(StringValue(info, L"ProductName"), L"Velmiro");
    EXPECT_EQ(StringValue(info, L"ProductVersion"), version);
    EXPECT_EQ(StringValue(info, L"FileVersion"), version);
    const std::wstring description = StringValue(info, L"FileDescription");
    // rfind with position 0 can match only at the start, so this is a prefix test: text may follow
    // the expected words.
    EXPECT_EQ(description.rfind(GetParam().description, 0), 0u)
        << std::string(description.begin(), description.end());
    EXPECT_EQ(description.find_first_of(L"\r\n"), std::wstring::npos);
}

// Named by the file: Velmiro_ax, velmiro_settings_exe, velmiro_record_exe.
INSTANTIATE_TEST_SUITE_P(Shipped, VersionResource, testing::ValuesIn(kShipped),
                         [](const testing::TestParamInfo<Shipped>& info) {
                             std::string name = info.param.path;
                             // With no slash in the path, npos + 1 wraps to 0 and the whole path
                             // is kept.
                             name = name.substr(name.find_last_of('/') + 1);
                             for (char& c : name) {
                                 // GoogleTest accepts only letters, digits and underscores in a
                                 // test name. The cast keeps negative char values away from
                                 // isalnum, for which they are undefined.
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

// Runs the program with the arguments and gives its exit code and what it wrote to its
// standard output.
std::pair<DWORD, std::string> RunProgram(const char* program, const std::wstring& arguments) {
    const test::Pipe pipe = test::MakeInheritablePipe();
    std::wstring command = L"\"" + test::WindowsPath(program) + L"\" " + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = pipe.write.get();
    // Error output shares the pipe, so anything written there ahead of the version becomes part of
    // the first line.
    si.hStdError = pipe.write.get();
    // Stays in place if the program cannot be started, so a caller expecting 0 fails.
    DWORD code = 0xFFFFFFFF;
    std::string out;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    if (const test::ChildProcess child = test::StartProcess(command, &si)) {
        // The output is one short line, which the pipe holds whole: read it once the program
        // has ended, without waiting for the pipe's end (another process of the session may
        // hold a copy of the write end).
        if (WaitForSingleObject(child.process.get(), 30000) != WAIT_OBJECT_0) {
            ADD_FAILURE() << program << " did not end within 30 s";
            TerminateProcess(child.process.get(), 99);
            // Termination is asynchronous; waiting lets the exit code below be 99 instead of the
            // still-running value.
            WaitForSingleObject(child.process.get(), 10000);
        }
        GetExitCodeProcess(child.process.get(), &code);
        DWORD available = 0;
        // Peeking returns at once on an empty pipe. A plain ReadFile would block there, because
        // this function still holds the write end open.
        while (PeekNamedPipe(pipe.read.get(), nullptr, 0, nullptr, &available, nullptr) &&
               available > 0) {
            std::string chunk(available, '\0');
            DWORD got = 0;
            if (!ReadFile(pipe.read.get(), chunk.data(), available, &got, nullptr) || got == 0)
                break;
            out.append(chunk, 0, got);
        }
    }
    return {code, out};
}

TEST(VersionOption, EachToolPrintsItsNameAndTheProjectsVersion) {
    const struct {
        const char* path;
        std::string expected;
    } tools[] = {
        {VELMIRO_RECORD_PATH, std::string("velmiro-record ") + VELMIRO_EXPECTED_VERSION},
        {VELMIRO_SETTINGS_PATH, std::string("velmiro-settings ") + VELMIRO_EXPECTED_VERSION},
    };
    for (const auto& tool : tools) {
        const auto [code, out] = RunProgram(tool.path, L"--version");
        EXPECT_EQ(code, 0u) << tool.path;
        // Only the first line counts: "velmiro-record 1.2.3\r\n" is cut to "velmiro-record 1.2.3",
        // and output without a line break is compared whole.
        EXPECT_EQ(out.substr(0, out.find_first_of("\r\n")), tool.expected);
    }
}

TEST(SettingsManifest, AsksForAdministratorRightsDeclaresDpiAwarenessAndCommonControls6) {
    // Mapped as a data file, the program's code is not run and its imports are not loaded.
    HMODULE image = LoadLibraryExW(test::WindowsPath(VELMIRO_SETTINGS_PATH).c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(image);
    HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    ASSERT_TRUE(found);
    const char* data = static_cast<const char*>(LockResource(LoadResource(image, found)));
    // Resource data has no terminator, hence the explicit size. The copy must come before
    // FreeLibrary, which unmaps what data points to.
    const std::string manifest(data, SizeofResource(image, found));
    FreeLibrary(image);
    for (const char* part : {"level=\"requireAdministrator\"", "<dpiAware",
                             "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""}) {
        // A plain text search, so spacing, quotes and attribute order must match. "<dpiAware" is
        // left open so that attributes may follow the element's name.
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
    }
}

}  // namespace
