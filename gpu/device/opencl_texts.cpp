/*
 * Turns OpenCL's raw answers into values the program can use: a device name into a generation
 * number, an error code into its name, and a version text into numbers. The first two are linear
 * searches over constant tables, and the third is a hand-written scan that borrows the small field
 * helpers. Nothing here calls OpenCL or keeps state, and unrecognised input gets 0 or a fixed text
 * instead of a failure.
 */
#include "gpu/device/opencl_texts.h"

#include <cstdlib>
#include <cstring>

namespace {

inline bool isFieldEnd(char c) { return c == ' ' || c == ':' || c == ')'; }

// Read like atol: leading blanks skipped, digits up to the first non-digit.
inline int32_t readNumber(const char* text) { return static_cast<int32_t>(std::strtol(text, nullptr, 10)); }

// Compares just three characters, case-sensitively, so field may point into a longer text; no
// match gives 0.
int32_t monthOf(const char* field) {
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int m = 0; m < 12; ++m)
    if (std::strncmp(field, months[m], 3) == 0) return m + 1;
  return 0;
}

struct ErrorName {
  int16_t code;
  const char* text;
};

constexpr ErrorName kErrorNames[] = {
    {0, "CL_SUCCESS"},
    {-1, "CL_DEVICE_NOT_FOUND"},
    {-2, "CL_DEVICE_NOT_AVAILABLE"},
    {-3, "CL_COMPILER_NOT_AVAILABLE"},
    {-4, "CL_MEM_OBJECT_ALLOCATION_FAILURE"},
    {-5, "CL_OUT_OF_RESOURCES"},
    {-6, "CL_OUT_OF_HOST_MEMORY"},
    {-7, "CL_PROFILING_INFO_NOT_AVAILABLE"},
    {-8, "CL_MEM_COPY_OVERLAP"},
    {-9, "CL_IMAGE_FORMAT_MISMATCH"},
    {-10, "CL_IMAGE_FORMAT_NOT_SUPPORTED"},
    {-11, "CL_BUILD_PROGRAM_FAILURE"},
    {-12, "CL_MAP_FAILURE"},
    {-13, "CL_MISALIGNED_SUB_BUFFER_OFFSET"},
    {-14, "CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST"},
    {-15, "CL_COMPILE_PROGRAM_FAILURE"},
    {-16, "CL_LINKER_NOT_AVAILABLE"},
    {-17, "CL_LINK_PROGRAM_FAILURE"},
    {-18, "CL_DEVICE_PARTITION_FAILED"},
    {-19, "CL_KERNEL_ARG_INFO_NOT_AVAILABLE"},
    {-30, "CL_INVALID_VALUE"},
    {-31, "CL_INVALID_DEVICE_TYPE"},
    {-32, "CL_INVALID_PLATFORM"},
    {-33, "CL_INVALID_DEVICE"},
    {-34, "CL_INVALID_CONTEXT"},
    {-35, "CL_INVALID_QUEUE_PROPERTIES"},
    {-36, "CL_INVALID_COMMAND_QUEUE"},
    {-37, "CL_INVALID_HOST_PTR"},
    {-38, "CL_INVALID_MEM_OBJECT"},
    {-39, "CL_INVALID_IMAGE_FORMAT_DESCRIPTOR"},
    {-40, "CL_INVALID_IMAGE_SIZE"},
    {-41, "CL_INVALID_SAMPLER"},
    {-42, "CL_INVALID_BINARY"},
    {-43, "CL_INVALID_BUILD_OPTIONS"},
    {-44, "CL_INVALID_PROGRAM"},
    {-45, "CL_INVALID_PROGRAM_EXECUTABLE"},
    {-46, "CL_INVALID_KERNEL_NAME"},
    {-47, "CL_INVALID_KERNEL_DEFINITION"},
    {-48, "CL_INVALID_KERNEL"},
    {-49, "CL_INVALID_ARG_INDEX"},
    {-50, "CL_INVALID_ARG_VALUE"},
    {-51, "CL_INVALID_ARG_SIZE"},
    {-52, "CL_INVALID_KERNEL_ARGS"},
    {-53, "CL_INVALID_WORK_DIMENSION"},
    {-54, "CL_INVALID_WORK_GROUP_SIZE"},
    {-55, "CL_INVALID_WORK_ITEM_SIZE"},
    {-56, "CL_INVALID_GLOBAL_OFFSET"},
    {-57, "CL_INVALID_EVENT_WAIT_LIST"},
    {-58, "CL_INVALID_EVENT"},
    {-59, "CL_INVALID_OPERATION"},
    {-60, "CL_INVALID_GL_OBJECT"},
    {-61, "CL_INVALID_BUFFER_SIZE"},
    {-62, "CL_INVALID_MIP_LEVEL"},
    {-63, "CL_INVALID_GLOBAL_WORK_SIZE"},
    {-64, "CL_INVALID_PROPERTY"},
    {-65, "CL_INVALID_IMAGE_DESCRIPTOR"},
    {-66, "CL_INVALID_COMPILER_OPTIONS"},
    {-67, "CL_INVALID_LINKER_OPTIONS"},
    {-68, "CL_INVALID_DEVICE_PARTITION_COUNT"},
    {-1000, "Unknown OpenCL error"},
};
// Catches a row lost or added by accident; change the count together with the table.
static_assert(sizeof kErrorNames / sizeof kErrorNames[0] == 60);

}  // namespace

// Searched from the top by substring, so the order matters wherever one text contains another: a
// name with "M395X" already stops at "M395", which is harmless because both rows say 5.
const OpenCLModel supportedOpenCLModels[kSupportedOpenCLModelCount] = {
    {"HD 7950", 3}, {"D700", 3}, {"D500", 3}, {"D300", 3}, {"W600", 3}, {"W5000", 3}, {"W7000", 3},
    {"W8000", 3}, {"W9000", 3}, {"S7000", 3}, {"S9000", 3}, {"S10000", 3}, {"R5000", 3}, {"Sky 500", 3},
    {"Sky 700", 3}, {"Sky 900", 3}, {"Pitcairn", 3}, {"Tahiti", 3}, {"Hawaii", 4}, {"Tonga", 5},
    {"M290", 3}, {"M290X", 3}, {"M295X", 5}, {"M370X", 3}, {"M380", 4}, {"M390", 3}, {"M395", 5},
    {"M395X", 5}, {"Radeon Pro 450", 7}, {"Radeon Pro 455", 7}, {"Radeon Pro 460", 7}, {"WX 7100", 7},
    {"Baffin", 7}, {"Ellesmere", 7}, {"Radeon Pro 555", 7}, {"Radeon Pro 560", 7}, {"Radeon Pro 570", 7},
    {"Radeon Pro 575", 7}, {"Radeon Pro 580", 7}, {"RX 460", 7}, {"RX 470", 7}, {"RX 480", 7},
    {"RX 560", 7}, {"RX 570", 7}, {"RX 580", 7}, {"Vega10", 8}, {"Vega 56", 8}, {"Vega 64", 8},
    {"Vega Frontier Edition", 8}, {"WX 9100", 8}, {"Vega 16", 8}, {"Vega 20", 8},
};

int32_t openCLModelGeneration(const char* deviceName) {
  if (!deviceName) return 0;
  for (const OpenCLModel& model : supportedOpenCLModels)
    if (std::strstr(deviceName, model.text)) return model.generation;
  return 0;
}

// Codes without a row, such as -20, get the same text as the -1000 row, so the result is never
// null.
const char* openCLErrorName(int32_t code) {
  for (const ErrorName& entry : kErrorNames)
    if (entry.code == code) return entry.text;
  return "Unknown OpenCL error";
}

// The outputs are zeroed first and filled in two stages, so a text with a good version but an
// unreadable date keeps its version. "OpenCL 1.2 (Oct 21 2016 20:39:52)" gives 1, 2, 20161021 and
// 203952.
void parseOpenCLVersion(const char* text, int32_t* major, int32_t* minor, int32_t* date, int32_t* time) {
  *major = *minor = *date = *time = 0;
  if (!text || std::strncmp(text, "OpenCL ", 7) != 0) return;
  const size_t length = std::strlen(text);
  size_t blank = 0;
  size_t dot = 0;
  bool haveDot = false;
  bool haveBlank = false;
  for (size_t i = 7; i < length; ++i) {
    if (text[i] == ' ') {
      blank = i;
      haveBlank = true;
      break;
    }
    if (text[i] == '.') {
      dot = i;
      haveDot = true;
    }
  }
  // The version must be followed by a blank, and its parts are short: at most 7 characters before
  // the dot and 6 after, which keeps the numbers well inside int32_t.
  if (!haveDot || !haveBlank || dot >= 15 || blank - dot > 7) return;
  *major = readNumber(text + 7);
  *minor = readNumber(text + dot + 1);

  if (length == 0 || text[length - 1] != ')') return;
  size_t open = length - 1;
  while (open > 0 && text[open - 1] != '(') --open;
  if (open == 0) return;  // no "(" before the final ")"
  // open is the first character after "(".
  int32_t fields[6] = {};
  int taken = 0;
  size_t start = open;
  // The final ")" is itself a field end, so the loop has to reach it to store the seconds.
  for (size_t i = open; i < length; ++i) {
    if (!isFieldEnd(text[i])) continue;
    // Matters for a blank-padded day. In "Aug  8 2016" the empty field between the two blanks
    // already reads 8, as strtol skips blanks; the "8" is then passed over here, and the year is
    // read from the blank before it.
    if (i - start == 1) {
      start = i;  // a one-character field joins the next one
      continue;
    }
    if (taken == 0) {
      fields[0] = monthOf(text + start);
    } else if (taken < 6) {
      fields[taken] = readNumber(text + start);
    }
    // Fields past the sixth are counted but not stored, so a longer text is rejected below without
    // writing outside the array.
    ++taken;
    start = i + 1;
  }
  if (taken != 6) return;
  *date = fields[2] * 10000 + fields[0] * 100 + fields[1];
  *time = fields[3] * 10000 + fields[4] * 100 + fields[5];
}
