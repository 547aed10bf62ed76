// Private to the file library: a faster inflate for lodepng's PNG decoder,
// and a decoder of the image data straight into the RGBA image.
// libdeflate decompresses the image data; it accepts some streams lodepng's
// own inflate refuses (symbols 286/287 and distance codes 30/31, the unused
// half of a one-symbol code, a used empty distance code, code length repeats
// past the end, a stored block header at the very end of the data), so a
// stream first has to pass a strict walk that allows only what lodepng's
// inflate decodes the same way. Anything else goes to lodepng's inflate.
#pragma once

#include <lodepng.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vlio::detail {

// The settings' custom_context while fastInflate is installed as the hook.
struct InflateContext {
    // The settings lodepng passes for the image data (the compressed text
    // chunks go through copies of them, and straight to lodepng's inflate).
    const LodePNGDecompressSettings* imageData = nullptr;
    size_t expectedSize = 0;  // what the image data decompress to; 0: unknown
    // Set when lodepng's inflate failed under the hook: lodepng reports every
    // failure of a hook with one code, so the caller decodes the file again
    // without the hook to get lodepng's own.
    bool failed = false;
    bool fastPathUsed = false;  // the last call was served by libdeflate
};

// lodepng's custom_inflate hook (settings->custom_context must point at an
// InflateContext). The output buffer comes from malloc/realloc, as lodepng
// frees it.
unsigned fastInflate(unsigned char** out, size_t* outsize, const unsigned char* in, size_t insize,
                     const LodePNGDecompressSettings* settings);

// The strict walk: true when the raw deflate stream in[0, size) ends within
// the data, decodes to at most `limit` bytes and uses only complete Huffman
// codes (or a one-symbol code of one bit, or an empty distance code, read
// only where they are defined), valid symbols, in-range distances and
// stored blocks that lodepng's inflate reads the same way. Sets the decoded
// size and the bytes the stream takes up to its last bit.
bool strictDeflateWalk(const uint8_t* in, size_t size, size_t limit, size_t& decodedSize,
                       size_t& usedBytes);

// Bytes of filtered scanlines (a filter byte per row) of a PNG image; 0 when
// it would not fit in size_t.
size_t pngScanlineBytes(uint32_t width, uint32_t height, unsigned bitsPerPixel, bool interlaced);

// Decodes a PNG into RGBA pixels without a second image-sized buffer: the
// image data are inflated into the end of the pixel buffer and its rows
// unfiltered and widened from the top, each RGBA row written only once the
// rows it covers have been read. lodepng still reads every chunk but the
// image data (from a copy of the file with a stand-in for them), so that
// what it accepts, refuses and reports stays its own.
//
// Fills `rgba8` (8-bit files) or `rgba16` (16-bit files, native samples),
// `width`, `height` and `state` (the file's colour mode and palette) and
// returns true. Returns false, with the pixel vectors empty, for anything
// it does not decode itself exactly as lodepng would (an interlaced file,
// image data outside the strict walk, any error), and the caller then
// decodes the file with lodepng. `writable`, when not null, is the file
// itself (`data`), whose IDAT chunks may then be joined in place and whose
// memory is handed back once it has been read: it holds the same bytes
// again when the result is false, and any bytes when it is true.
bool decodePngDirect(const uint8_t* data, uint8_t* writable, size_t size,
                     std::vector<uint8_t>& rgba8, std::vector<uint16_t>& rgba16, unsigned& width,
                     unsigned& height, lodepng::State& state);

}  // namespace vlio::detail
