// What the video decode needs of a media library, and nothing more: open a
// file on its first video stream, tell the stream's current output format
// and duration, and hand out one decoded frame at a time as 32-bit B, G, R,
// X rows. media_ffmpeg.cpp implements it on FFmpeg; tests drive the decode
// with sources of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

// The current output format of the stream.
struct MediaFormat {
    int32_t codedWidth = 0;  // size of the frame buffer the source hands out
    int32_t codedHeight = 0;
    bool hasStride = false;    // stride: bytes from one row to the next in that
    int32_t stride = 0;        // buffer, negative for a bottom-up image
    bool hasAperture = false;  // the visible area inside the coded frame
    int32_t apertureX = 0;
    int32_t apertureY = 0;
    int32_t apertureWidth = 0;
    int32_t apertureHeight = 0;
    uint32_t rateNumerator = 0;  // frames per second as a fraction; 0 when unknown
    uint32_t rateDenominator = 0;
};

// The pixels of one decoded frame, valid until the next read or until the
// source is destroyed. `data` is null when the frame's buffer could not be
// locked; the decode then skips the frame.
struct MediaSample {
    const uint8_t* data = nullptr;
    int64_t size = 0;      // bytes readable at data
    bool rows2D = false;   // true: firstRow and pitch are the buffer's own;
    int64_t firstRow = 0;  // false: rows follow the format's stride
    int64_t pitch = 0;     // (firstRow is a byte offset into data)
};

// The outcome of one read. `failed` ends the decode with an error;
// `endOfStream` ends it normally; `formatChanged` asks for the format to be
// read again before the sample (if any) is used.
struct MediaRead {
    bool failed = false;
    bool endOfStream = false;
    bool formatChanged = false;
    bool hasSample = false;
    MediaSample sample;
};

// One open video stream. Destroying the record (the last copy of its
// functions) closes the file.
struct MediaSource {
    std::function<bool(MediaFormat&)> format;         // false when it cannot be read
    std::function<bool(int64_t& duration)> duration;  // in 100 ns units; false when unknown
    std::function<MediaRead()> read;
};

enum class MediaOpenResult {
    Opened,
    CannotOpen,  // no such file, an unknown container, or a broken one
    NoDecoder,   // no video stream, or none that can be decoded
};

// The media library as the decode sees it. `startup` runs once on the video
// thread before the decode and `shutdown` after it when startup succeeded.
struct Media {
    std::function<bool()> startup;
    std::function<void()> shutdown;
    std::function<MediaOpenResult(const std::filesystem::path& path, MediaSource& source)> open;
};

// The FFmpeg implementation.
Media ffmpegMedia();
