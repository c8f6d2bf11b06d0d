#pragma once
// JPEG fixtures encoded with libjpeg's compressor: chosen markers (an EXIF
// APP1 block among them), JFIF density, quality and progressive scans. Used
// by the image-file tests and by the fuzz targets' seed corpus.
#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace imagetest {

struct Marker {
  int code = 0;  // JPEG_COM or JPEG_APP0 + n
  std::vector<uint8_t> data;
};

struct JpegOptions {
  bool jfif = true;
  uint8_t densityUnit = 0;  // 0 none, 1 per inch, 2 per centimetre
  uint16_t xDensity = 1;
  uint16_t yDensity = 1;
  int quality = 90;
  bool progressive = false;
};

// Interleaved 8-bit samples (components 1, 3 or 4) as a JPEG file image;
// the markers follow the JFIF header in the given order.
inline std::vector<uint8_t> encodeJpeg(int width, int height, int components, const std::vector<uint8_t>& pixels,
                                       const std::vector<Marker>& markers = {}, const JpegOptions& options = {}) {
  jpeg_compress_struct c;
  jpeg_error_mgr errors;
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&c, &out, &outSize);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, options.quality, TRUE);
  if (options.progressive) jpeg_simple_progression(&c);
  c.write_JFIF_header = options.jfif ? TRUE : FALSE;
  c.density_unit = options.densityUnit;
  c.X_density = options.xDensity;
  c.Y_density = options.yDensity;
  jpeg_start_compress(&c, TRUE);
  for (const Marker& m : markers) {
    jpeg_write_marker(&c, m.code, m.data.data(), static_cast<unsigned>(m.data.size()));
  }
  std::vector<uint8_t> row(static_cast<size_t>(width) * components);
  while (c.next_scanline < c.image_height) {
    std::memcpy(row.data(), pixels.data() + static_cast<size_t>(c.next_scanline) * row.size(), row.size());
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> file(out, out + outSize);
  jpeg_destroy_compress(&c);
  std::free(out);
  return file;
}

// A smooth test pattern with some detail, interleaved.
inline std::vector<uint8_t> pattern(int width, int height, int components, int seed = 0) {
  std::vector<uint8_t> p(static_cast<size_t>(width) * height * components);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int k = 0; k < components; ++k) {
        p[(static_cast<size_t>(y) * width + x) * components + k] =
            static_cast<uint8_t>((x * (3 + k) + y * (5 - k) + seed * 17 + ((x ^ y) & 7) * 9) & 255);
      }
    }
  }
  return p;
}

inline Marker exifMarker(const std::vector<uint8_t>& tiff) {
  static constexpr uint8_t kHeader[] = {'E', 'x', 'i', 'f', 0, 0};
  Marker m{JPEG_APP0 + 1, std::vector<uint8_t>(sizeof kHeader + tiff.size())};
  std::copy(std::begin(kHeader), std::end(kHeader), m.data.begin());
  std::copy(tiff.begin(), tiff.end(), m.data.begin() + sizeof kHeader);
  return m;
}

inline Marker textMarker(int code, const std::string& text) {
  return Marker{code, std::vector<uint8_t>(text.begin(), text.end())};
}

}  // namespace imagetest
