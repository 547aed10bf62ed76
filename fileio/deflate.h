// The deflate stream of our PNG writers: the exact bytes lodepng's own
// deflate writes with its default compression settings, produced faster.
// lodepng keeps doing the rest (zlib header, Adler-32, filtering, chunks);
// it calls pngDeflate through the settings' custom_deflate field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct LodePNGCompressSettings;

namespace vlio {

// Appends to `out` the raw deflate stream (no zlib wrapper) of the `size`
// bytes at `data`, bit for bit what lodepng_deflate gives with
// lodepng_default_compress_settings: dynamic-Huffman blocks over LZ77 with a
// 2048-byte window, minimum match 3, nice match 128 and lazy matching.
// `data` may be null when `size` is 0.
void deflateDefault(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

// Lengths (1 to maxBits, 0 for unused symbols) of a length-limited Huffman
// code for the `numCodes` symbol counts in `counts`, written to `lengths`:
// the code lodepng's deflate builds, down to its choice among equally short
// codes. Fewer than two used symbols still get two one-bit codes (symbols 0
// and 1 when none is used). Needs numCodes >= 2 and 1 << maxBits >= numCodes.
void huffmanLengths(const uint32_t* counts, unsigned numCodes, unsigned maxBits, uint8_t* lengths);

// lodepng's custom_deflate hook. With the default settings (btype 2, LZ77 on,
// window 2048, minmatch 3, nicematch 128, lazy matching) it appends the
// stream of deflateDefault to the malloc'd buffer *out of *outsize bytes,
// growing it with realloc as lodepng_deflate does; any other settings go to
// lodepng_deflate itself. Returns 0, or a lodepng error code.
unsigned pngDeflate(unsigned char** out, size_t* outsize, const unsigned char* in, size_t insize,
                    const LodePNGCompressSettings* settings);

}  // namespace vlio
