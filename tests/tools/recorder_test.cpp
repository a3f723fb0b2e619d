// velmiro-record run as a user runs it: a separate process, against the built module registered
// with Wine's regsvr32, recording the test card that this program shows. Its files are read
// back with AVIFile and as plain bytes; its output and exit codes are what the user sees.
// The graphs it builds have no clock (the recorder removes it).
#include <gtest/gtest.h>

#include <windows.h>
#include <vfw.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/scoped_handle.h"
#include "tests/support/process.h"
#include "tests/support/registry.h"
#include "tests/support/regsvr32.h"
#include "tests/support/test_card.h"
#include "ui/resource.h"

namespace {

std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) narrow += static_cast<char>(c);
    return narrow;
}

struct Outcome {
    DWORD exitCode = 0xFFFFFFFF;
    std::string out;
    std::string err;
};

// Reads a pipe to its end on a thread of its own, so that a full pipe never stalls the child.
class PipeReader {
public:
    PipeReader() : pipe_(test::MakeInheritablePipe()) {}
    ~PipeReader() {
        pipe_.write.reset();
        if (thread_.joinable()) thread_.join();
    }
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    HANDLE WriteEnd() const { return pipe_.write.get(); }
    // Once the child has its copy of the write end.
    void Start() {
        pipe_.write.reset();
        thread_ = std::thread([this] {
            char buffer[4096];
            DWORD got = 0;
            while (ReadFile(pipe_.read.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
                text_.append(buffer, got);
            }
        });
    }
    std::string Finish() {
        if (thread_.joinable()) thread_.join();
        return text_;
    }

private:
    test::Pipe pipe_;
    std::thread thread_;
    std::string text_;
};

std::function<void(DWORD)> g_timerCall;
DWORD g_timerPid = 0;

void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD) {
    if (g_timerCall) g_timerCall(g_timerPid);
}

// Runs the recorder with the arguments and waits for it, at most 45 s (less than the test's own
// bound, so that a recorder that does not end is named as such). onTimer, when given, is
// called every 250 ms on this thread while the recorder runs, with its process id.
Outcome RunRecorder(const std::wstring& arguments,
                    const std::function<void(DWORD)>& onTimer = nullptr) {
    Outcome outcome;
    PipeReader out, err;
    const std::wstring command =
        L"\"" + test::WindowsPath(VELMIRO_RECORD_PATH) + L"\" " + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out.WriteEnd();
    si.hStdError = err.WriteEnd();
    const test::ChildProcess recorder = test::StartProcess(command, &si);
    if (!recorder) {
        ADD_FAILURE() << "the recorder cannot be started: error " << GetLastError();
        return outcome;
    }
    out.Start();
    err.Start();

    g_timerCall = onTimer;
    g_timerPid = recorder.id;
    UINT_PTR timer = onTimer ? SetTimer(nullptr, 0, 250, OnTimer) : 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        HANDLE process = recorder.process.get();
        const DWORD wait = MsgWaitForMultipleObjects(1, &process, FALSE, 100, QS_ALLINPUT);
        if (wait == WAIT_OBJECT_0) ended = true;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    if (timer) KillTimer(nullptr, timer);
    g_timerCall = nullptr;
    if (!ended) {
        ADD_FAILURE() << "the recorder did not end within 45 s";
        TerminateProcess(recorder.process.get(), 99);
        WaitForSingleObject(recorder.process.get(), 10000);
    }
    GetExitCodeProcess(recorder.process.get(), &outcome.exitCode);
    outcome.out = out.Finish();
    outcome.err = err.Finish();
    return outcome;
}

std::vector<BYTE> ReadFileBytes(const std::wstring& path) {
    std::vector<BYTE> bytes;
    const velmiro::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                 nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return bytes;
    LARGE_INTEGER size{};
    GetFileSizeEx(file.get(), &size);
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    if (!bytes.empty())
        ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    bytes.resize(got);
    return bytes;
}

bool FileExists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// One bottom-up 24-bit frame: the pixel at (x, y) of the region, y downwards from its top.
test::Rgb PixelAt(const BYTE* bits, LONG width, LONG height, LONG x, LONG y) {
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t(3);
    const BYTE* p =
        bits + static_cast<size_t>(height - 1 - y) * stride + static_cast<size_t>(x) * 3;
    return {p[2], p[1], p[0]};
}

// The cursor stands here during the tests, away from every point the checks look at; the arrow
// is drawn white inside its black outline, so (+2, +8) from the tip is white.
constexpr POINT kCursor{1000, 20};
constexpr test::Rgb kArrowFill{255, 255, 255};

// What an AVI file holds, read through AVIFile.
struct AviContents {
    bool opened = false;
    DWORD rate = 0, scale = 0;
    LONG length = 0;
    BITMAPINFOHEADER format{};
    std::vector<BYTE> first, last;
};

AviContents ReadAvi(const std::wstring& path) {
    AviContents avi;
    AVIFileInit();
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    if (AVIFileOpenW(&file, path.c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr) == 0 &&
        AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) == 0) {
        avi.opened = true;
        AVISTREAMINFOW info{};
        AVIStreamInfoW(stream, &info, sizeof info);
        avi.rate = info.dwRate;
        avi.scale = info.dwScale;
        avi.length = AVIStreamLength(stream);
        LONG size = sizeof avi.format;
        AVIStreamReadFormat(stream, 0, &avi.format, &size);
        const LONG frameBytes = static_cast<LONG>(avi.format.biSizeImage);
        for (auto [position, target] : {std::pair{0L, &avi.first}, {avi.length - 1, &avi.last}}) {
            target->resize(static_cast<size_t>(frameBytes));
            LONG bytes = 0, samples = 0;
            if (frameBytes <= 0 || AVIStreamRead(stream, position, 1, target->data(), frameBytes,
                                                 &bytes, &samples) != 0) {
                target->clear();
            }
        }
    }
    if (stream) AVIStreamRelease(stream);
    if (file) AVIFileRelease(file);
    AVIFileExit();
    return avi;
}

// The number after "Frames written:" in the recorder's summary, or -1.
long FramesWritten(const std::string& out) {
    const size_t at = out.find("Frames written:");
    if (at == std::string::npos) return -1;
    return std::strtol(out.c_str() + at + 15, nullptr, 10);
}

class Recorder : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        settings_ = new test::SettingsKeyBackup;  // every filter starts from the defaults
        ASSERT_EQ(test::RunRegsvr32(L"\"" + test::WindowsPath(VELMIRO_MODULE_PATH) + L"\""), 0u);
        card_ = new test::TestCard;
        SetCursorPos(kCursor.x, kCursor.y);
        WCHAR temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        directory_ =
            std::wstring(temp) + L"velmiro-record-test-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(directory_.c_str(), nullptr);
    }
    static void TearDownTestSuite() {
        test::RunRegsvr32(L"/u \"" + test::WindowsPath(VELMIRO_MODULE_PATH) + L"\"");
        delete card_;
        delete settings_;
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((directory_ + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                DeleteFileW((directory_ + L"\\" + found.cFileName).c_str());
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        RemoveDirectoryW(directory_.c_str());
    }
    static std::wstring File(const wchar_t* name) { return directory_ + L"\\" + name; }

    static test::SettingsKeyBackup* settings_;
    static test::TestCard* card_;
    static std::wstring directory_;
};

test::SettingsKeyBackup* Recorder::settings_ = nullptr;
test::TestCard* Recorder::card_ = nullptr;
std::wstring Recorder::directory_;

TEST_F(Recorder, ListsTheRegisteredModuleAmongTheVideoCaptureDevices) {
    Outcome run = RunRecorder(L"--list");
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_NE(("\n" + run.out).find("\nVelmiro\r\n"), std::string::npos) << run.out;
}

TEST_F(Recorder, CapsPrintsTheCurrentFormatAndTheCapability) {
    Outcome run = RunRecorder(L"--caps");
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    for (const char* line :
         {"Device: Velmiro",
          "Current format: 1024 x 768 RGB24 (bottom-up), 2359296 bytes per "
          "frame, 10 fps",
          "Capture region: left 0, top 0, right 1024, bottom 768; 10 fps", "Capabilities: 1",
          "output sizes 1024 x 768 to 1024 x 768", "1 fps to 30 fps"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    }
}

// A recording read back: its format, rate and length, and the card's colours at points of the
// screen in its first and last frames.
struct RecordingCase {
    const wchar_t* name;
    std::wstring arguments;
    LONG left, top, width, height;
    DWORD rate;
    LONG minFrames, maxFrames;
    bool showsArrow;  // the cursor lies inside the region
};

TEST_F(Recorder, RecordsAviFilesOfTheChosenFormatAndLength) {
    const RecordingCase cases[] = {
        {L"default", L"--frames 5", 0, 0, 1024, 768, 10, 5, 5, true},
        {L"stream config", L"--size 640x480 --fps 15 --frames 3", 0, 0, 640, 480, 15, 3, 3, false},
        {L"parameter string",
         L"--params \"left=512&top=384&right=1024&bottom=768&fps=5\" --frames 2", 512, 384, 512,
         384, 5, 2, 2, false},
        // The frames of the first second by their times: ten at 10 fps, fewer if slots were
        // missed on a busy machine.
        {L"seconds", L"--seconds 1", 0, 0, 1024, 768, 10, 7, 10, true},
    };
    for (const RecordingCase& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        const std::wstring path = File(L"recording.avi");
        DeleteFileW(path.c_str());
        Outcome run = RunRecorder(c.arguments + L" --out \"" + path + L"\"");
        ASSERT_EQ(run.exitCode, 0u) << run.err;

        AviContents avi = ReadAvi(path);
        ASSERT_TRUE(avi.opened);
        EXPECT_EQ(avi.format.biWidth, c.width);
        EXPECT_EQ(avi.format.biHeight, c.height);
        EXPECT_EQ(avi.format.biBitCount, 24);
        EXPECT_EQ(avi.format.biCompression, static_cast<DWORD>(BI_RGB));
        EXPECT_EQ(avi.format.biSizeImage, static_cast<DWORD>(((c.width * 3 + 3) & ~3) * c.height));
        EXPECT_EQ(avi.rate, c.rate);
        EXPECT_EQ(avi.scale, 1u);
        EXPECT_GE(avi.length, c.minFrames);
        EXPECT_LE(avi.length, c.maxFrames);
        EXPECT_EQ(FramesWritten(run.out), avi.length) << run.out;

        for (const std::vector<BYTE>* frame : {&avi.first, &avi.last}) {
            ASSERT_EQ(frame->size(), avi.format.biSizeImage);
            // Near the four corners of the region, clear of the cursor's arrow.
            const POINT points[] = {{8, 40},
                                    {c.width - 40, c.height - 8},
                                    {8, c.height - 8},
                                    {c.width / 2 - 10, c.height / 2 + 10}};
            for (POINT p : points) {
                EXPECT_EQ(PixelAt(frame->data(), c.width, c.height, p.x, p.y),
                          test::TestCard::ColourAt(c.left + p.x, c.top + p.y))
                    << "at " << p.x << ", " << p.y;
            }
            if (c.showsArrow) {
                EXPECT_EQ(PixelAt(frame->data(), c.width, c.height, kCursor.x - c.left + 2,
                                  kCursor.y - c.top + 8),
                          kArrowFill);
            }
        }
    }
}

TEST_F(Recorder, SnapshotWritesTheFirstFrameAsABottomUpBitmapFile) {
    const std::wstring path = File(L"snapshot.bmp");
    Outcome run = RunRecorder(L"--snapshot \"" + path + L"\"");
    ASSERT_EQ(run.exitCode, 0u) << run.err;
    const std::vector<BYTE> bytes = ReadFileBytes(path);
    const size_t headers = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    ASSERT_EQ(bytes.size(), headers + 2359296u);
    BITMAPFILEHEADER file;
    BITMAPINFOHEADER info;
    std::memcpy(&file, bytes.data(), sizeof file);
    std::memcpy(&info, bytes.data() + sizeof file, sizeof info);
    EXPECT_EQ(file.bfType, 0x4D42);  // "BM"
    EXPECT_EQ(file.bfSize, bytes.size());
    EXPECT_EQ(file.bfOffBits, headers);
    EXPECT_EQ(info.biSize, sizeof info);
    EXPECT_EQ(info.biWidth, 1024);
    EXPECT_EQ(info.biHeight, 768);  // positive: bottom-up, as the pixels follow
    EXPECT_EQ(info.biPlanes, 1);
    EXPECT_EQ(info.biBitCount, 24);
    EXPECT_EQ(info.biCompression, static_cast<DWORD>(BI_RGB));
    EXPECT_EQ(info.biSizeImage, 2359296u);
    const BYTE* bits = bytes.data() + headers;
    for (POINT p : {POINT{10, 10}, POINT{1010, 300}, POINT{10, 760}, POINT{700, 700}}) {
        EXPECT_EQ(PixelAt(bits, 1024, 768, p.x, p.y), test::TestCard::ColourAt(p.x, p.y))
            << "at " << p.x << ", " << p.y;
    }
    EXPECT_EQ(PixelAt(bits, 1024, 768, kCursor.x + 2, kCursor.y + 8), kArrowFill);
    EXPECT_EQ(RunRecorder(L"--snapshot \"" + path + L"\"").exitCode, 0u) << "replaces the file";
}

TEST_F(Recorder, RuntimeFailuresAreSentencesWithTheResultAndExitCode1) {
    const std::wstring refused = File(L"refused.avi");
    const std::wstring missing = File(L"no-such-directory\\x.avi");
    const struct {
        std::wstring arguments;
        std::vector<const char*> says;
    } cases[] = {
        {L"--device Nope --caps",
         {"No video capture device named \"Nope\" is registered", "\"Velmiro\"",
          "0x80040216 VFW_E_NOT_FOUND"}},
        {L"--size 5000x5000 --frames 1 --out \"" + refused + L"\"",
         {"The device refused the format 5000 x 5000", "0x80040200 VFW_E_INVALIDMEDIATYPE"}},
        {L"--frames 1 --out \"" + missing + L"\"",
         {"cannot be written", "no-such-directory", "0x80070003 ERROR_PATH_NOT_FOUND"}},
        {L"--snapshot \"" + missing + L"\"", {"cannot be written", "0x80070003"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.arguments));
        Outcome run = RunRecorder(c.arguments);
        EXPECT_EQ(run.exitCode, 1u);
        for (const char* text : c.says) {
            EXPECT_NE(run.err.find(text), std::string::npos) << text << "\n" << run.err;
        }
        EXPECT_EQ(run.err.rfind("velmiro-record: ", 0), 0u) << run.err;
        EXPECT_EQ(run.err.find("Usage:"), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("Frames written"), std::string::npos) << run.out;
    }
    EXPECT_FALSE(FileExists(refused)) << "a refused format creates no file";
}

// --check-module loads a file by its path and asks it for the filter's class, as the setup does
// with each module before it installs it: the built module passes; a program, a system module
// that serves other classes, a missing file and a bare name each fail with a sentence that
// says why, and exit code 1.
TEST_F(Recorder, CheckModuleAcceptsTheModuleAndSaysWhyAnythingElseFails) {
    WCHAR system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring module = test::WindowsPath(VELMIRO_MODULE_PATH);
    const struct {
        std::wstring path;
        DWORD exitCode;
        std::vector<const char*> says;
    } cases[] = {
        {module, 0, {"provides the Velmiro filter"}},
        {test::WindowsPath(VELMIRO_RECORD_PATH),
         1,
         {"does not export DllGetClassObject", "0x8007007F"}},
        {std::wstring(system) + L"\\quartz.dll",
         1,
         {"has no class factory for the Velmiro filter", "0x80040111 CLASS_E_CLASSNOTAVAILABLE"}},
        {File(L"no-such-module.ax"), 1, {"cannot be loaded"}},
        {L"Velmiro.ax", 1, {"is not a full path"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.path));
        Outcome run = RunRecorder(L"--check-module \"" + c.path + L"\"");
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        const std::string& text = c.exitCode == 0 ? run.out : run.err;
        EXPECT_EQ(text.rfind("velmiro-record: ", 0), 0u) << text;
        for (const char* says : c.says) {
            EXPECT_NE(text.find(says), std::string::npos) << says << "\n" << text;
        }
    }
}

// The parser's sentences are tested natively (recorder_options_test.cpp); here the process:
// exit code 2, the sentence, then the usage, and nothing opened or written.
TEST_F(Recorder, UsageErrorsExitWith2AndPrintTheSentenceThenTheUsage) {
    const std::wstring path = File(L"usage.avi");
    const struct {
        std::wstring arguments;
        const char* sentence;
    } cases[] = {
        {L"--bogus --out \"" + path + L"\"", "unknown argument \"--bogus\""},
        {L"--fps 7.5 --out \"" + path + L"\"",
         "--fps wants a whole number of frames per second, not \"7.5\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.arguments));
        Outcome run = RunRecorder(c.arguments);
        EXPECT_EQ(run.exitCode, 2u);
        EXPECT_EQ(
            run.err.rfind(std::string("velmiro-record: ") + c.sentence + ".\r\n\r\nUsage: ", 0), 0u)
            << run.err;
        EXPECT_NE(run.err.find("Exit codes: 0 done"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(FileExists(path)) << "a usage error creates no file";
    }
}

// What the timer saw of the recorder's property frame.
struct FrameSeen {
    std::wstring title;
    std::wstring left, right;
    bool closed = false;
} g_frame;

BOOL CALLBACK ReadRegionEdit(HWND child, LPARAM) {
    const int id = GetDlgCtrlID(child);
    if (id != IDC_LEFT && id != IDC_RIGHT) return TRUE;
    WCHAR text[32] = {};
    DWORD_PTR length = 0;
    SendMessageTimeoutW(child, WM_GETTEXT, 32, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                        2000, &length);
    (id == IDC_LEFT ? g_frame.left : g_frame.right) = text;
    return TRUE;
}

// The frame is the recorder's visible top-level window.
BOOL CALLBACK ReadAndCloseFrame(HWND window, LPARAM pid) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != static_cast<DWORD>(pid) || !IsWindowVisible(window)) return TRUE;
    WCHAR title[256] = {};
    GetWindowTextW(window, title, 256);
    g_frame.title = title;
    EnumChildWindows(window, ReadRegionEdit, 0);
    // As a click on its Cancel button (the frame ignores a WM_CLOSE sent from another
    // process).
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(window, IDCANCEL)));
    g_frame.closed = true;
    return FALSE;
}

// The timer reads the page's region edits in the frame and closes it.
TEST_F(Recorder, PropertiesShowsTheLiveFiltersPageInAPropertyFrame) {
    g_frame = FrameSeen{};
    Outcome run =
        RunRecorder(L"--params \"left=100&top=50&right=612&bottom=434\" --properties --caps",
                    [](DWORD pid) { EnumWindows(ReadAndCloseFrame, static_cast<LPARAM>(pid)); });
    EXPECT_TRUE(g_frame.closed) << "no property frame appeared";
    EXPECT_NE(g_frame.title.find(L"Velmiro"), std::wstring::npos) << Narrow(g_frame.title);
    // The page shows the settings of the recorder's own filter.
    EXPECT_EQ(g_frame.left, L"100");
    EXPECT_EQ(g_frame.right, L"612");
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    // The recorder goes on after the frame is closed; Cancel changed nothing.
    EXPECT_NE(run.out.find("Capture region: left 100, top 50, right 612, bottom 434"),
              std::string::npos)
        << run.out;
}

}  // namespace
