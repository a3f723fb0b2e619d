// The files velmiro-record writes: an uncompressed AVI through the AVIFile API, one frame at a
// time, and a BMP file of one frame. Both are made on the main thread.
#pragma once

#include <windows.h>
#include <vfw.h>

#include <cstdint>
#include <string>

namespace record {

// Makes sure a file of that name can be created (or replaced): creates it, empty. Throws
// Failure with the system's reason when it cannot be.
void CreateEmptyFile(const std::wstring& path);

// The size of a file in bytes, or -1.
int64_t FileSize(const std::wstring& path);

class AviWriter {
public:
    // Creates the file with one video stream of the format at rate frames per second.
    AviWriter(const std::wstring& path, const BITMAPINFOHEADER& format, long rate);
    // Closes the stream and the file: the file is complete once the writer is gone.
    ~AviWriter();
    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;

    // Appends one frame of the format as a key frame.
    void Write(const void* data, size_t size);
    long Frames() const { return frames_; }

private:
    void Release();

    std::wstring path_;
    PAVIFILE file_ = nullptr;
    PAVISTREAM stream_ = nullptr;
    long frames_ = 0;
    bool libraryOpen_ = false;
};

// Writes a BMP file: file header, the format's bitmap header and the pixels as they are.
void WriteBitmapFile(const std::wstring& path, const BITMAPINFOHEADER& format, const void* data,
                     size_t size);

}  // namespace record
