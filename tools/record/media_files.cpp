/*
 * Writes the recorder's output files through two separate routes. The BMP and the empty
 * placeholder files go through plain Win32 handles, opened by one helper that throws when the file
 * cannot be made. The AVI goes through the AVIFile library, where the writer's constructor sets up
 * library, file, stream and format in that order, each write appends one frame, and a shared
 * release step undoes the setup in reverse. Failures leave as exceptions, apart from the size
 * query, which returns -1.
 */
#include "tools/record/media_files.h"

#include "framework/scoped_handle.h"
#include "tools/record/console.h"

namespace record {
namespace {

// CREATE_ALWAYS empties a file that already exists, and the share mode of 0 keeps others from
// opening it while the handle is open.
velmiro::UniqueHandle CreateForWriting(const std::wstring& path) {
    velmiro::UniqueHandle handle(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) {
        Fail(L"The file \"" + path + L"\" cannot be written", HRESULT_FROM_WIN32(GetLastError()));
    }
    return handle;
}

void WriteAll(HANDLE file, const std::wstring& path, const void* data, size_t size) {
    DWORD written = 0;
    if (!WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr)) {
        Fail(L"Writing the file \"" + path + L"\" failed", HRESULT_FROM_WIN32(GetLastError()));
    }
    // WriteFile can succeed with fewer bytes than asked. Comparing with the full size_t also
    // catches a size that the cast to DWORD cut off.
    if (written != size) {
        Fail(L"Writing the file \"" + path + L"\" stopped short",
             HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    }
}

}  // namespace

// The returned handle is a temporary that goes at the end of the statement, so the file is free
// again when AVIFileOpenW opens it.
void CreateEmptyFile(const std::wstring& path) { CreateForWriting(path); }

int64_t FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

AviWriter::AviWriter(const std::wstring& path, const BITMAPINFOHEADER& format, long rate)
    : path_(path) {
    // The system's own reason when the file cannot be made at all (AVIFile reports only
    // AVIERR_FILEOPEN).
    CreateEmptyFile(path);
    AVIFileInit();
    libraryOpen_ = true;
    // A constructor that throws gets no destructor call, so the handler has to release whatever
    // was opened up to then.
    try {
        Check(AVIFileOpenW(&file_, path.c_str(), OF_CREATE | OF_WRITE, nullptr),
              L"The AVI file \"" + path + L"\" cannot be created");
        AVISTREAMINFOW info{};
        info.fccType = streamtypeVIDEO;
        info.fccHandler = mmioFOURCC('D', 'I', 'B', ' ');
        // The frame rate is dwRate / dwScale: with a scale of 1, a rate of 30 means 30 frames per
        // second.
        info.dwScale = 1;
        info.dwRate = static_cast<DWORD>(rate);
        info.dwSuggestedBufferSize = format.biSizeImage;
        // A negative biHeight marks a top-down image; the rectangle needs the plain height, so
        // -480 becomes 480.
        info.rcFrame =
            RECT{0, 0, format.biWidth, format.biHeight < 0 ? -format.biHeight : format.biHeight};
        Check(AVIFileCreateStreamW(file_, &stream_, &info),
              L"The video stream of \"" + path + L"\" cannot be created");
        BITMAPINFOHEADER header = format;
        Check(AVIStreamSetFormat(stream_, 0, &header, sizeof header),
              L"The video format of \"" + path + L"\" cannot be set");
    } catch (...) {
        Release();
        throw;
    }
}

AviWriter::~AviWriter() { Release(); }

// The stream goes before its file and the library last. Clearing each member makes a second call
// harmless.
void AviWriter::Release() {
    if (stream_) AVIStreamRelease(stream_);
    stream_ = nullptr;
    if (file_) AVIFileRelease(file_);
    file_ = nullptr;
    if (libraryOpen_) AVIFileExit();
    libraryOpen_ = false;
}

void AviWriter::Write(const void* data, size_t size) {
    // frames_ is the position of the new frame, counted from 0, while the message counts from 1.
    // It advances only after a successful write.
    Check(AVIStreamWrite(stream_, frames_, 1, const_cast<void*>(data), static_cast<LONG>(size),
                         AVIIF_KEYFRAME, nullptr, nullptr),
          L"Writing frame " + std::to_wstring(frames_ + 1) + L" to \"" + path_ + L"\" failed");
    ++frames_;
}

void WriteBitmapFile(const std::wstring& path, const BITMAPINFOHEADER& format, const void* data,
                     size_t size) {
    BITMAPINFOHEADER header = format;
    // The size field is set from the pixels really written, in a copy that leaves the caller's
    // format alone.
    header.biSizeImage = static_cast<DWORD>(size);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;  // "BM"
    // The pixels follow the two headers directly: 14 + 40 = 54 bytes. A 640 x 480 frame at 24 bits
    // has 921600 bytes of pixels, so bfSize becomes 921654.
    file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    file.bfSize = static_cast<DWORD>(file.bfOffBits + size);
    const velmiro::UniqueHandle handle = CreateForWriting(path);
    WriteAll(handle.get(), path, &file, sizeof file);
    WriteAll(handle.get(), path, &header, sizeof header);
    WriteAll(handle.get(), path, data, size);
}

}  // namespace record
