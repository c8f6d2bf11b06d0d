#pragma once
// The texts the OpenCL device layer reads and answers: version texts, the
// table of supported graphics-processor models and the names of OpenCL
// result codes.
#include <cstdint>

// Reads an OpenCL version text such as "OpenCL 1.2 (Apr 18 2018 20:49:24)":
// major and minor from the number after "OpenCL ", date (yyyymmdd) and time
// (hhmmss) from a parenthesised build stamp at the end. All four are 0 when
// the text does not have the expected form; date and time are 0 unless the
// stamp has exactly six fields.
void parseOpenCLVersion(const char* text, int32_t* major, int32_t* minor, int32_t* date, int32_t* time);

struct OpenCLModel {
  const char* text;
  int32_t generation;
};
inline constexpr int kSupportedOpenCLModelCount = 52;
extern const OpenCLModel supportedOpenCLModels[kSupportedOpenCLModelCount];

// Generation code of the first model whose text occurs in the name, 0 for none.
int32_t openCLModelGeneration(const char* deviceName);

// The symbolic name of an OpenCL result, "Unknown OpenCL error" for a code
// not in the table. Never null.
const char* openCLErrorName(int32_t code);
