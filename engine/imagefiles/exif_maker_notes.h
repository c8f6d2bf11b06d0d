#pragma once
// Readers of the camera makers' private maker notes (the MakerNote entry of
// the Exif directory), which carry the ISO sensitivity where the standard
// fields leave it open. Every read stays inside the maker note's bytes.
#include <cstdint>

class TiffDirectory;
struct ExifInfo;

// Candidate ISO from a Canon maker note; 0 when none was found.
int32_t readCanonMakerNoteIso(const TiffDirectory& exif);

// Candidate ISO from a Casio maker note; 0 when none was found.
int32_t readCasioMakerNoteIso(const TiffDirectory& exif);

// 1 when the reader ran to its end (iso set when one was found), 0 when the
// maker note is unusable.
int parsePentaxMakerNote(const TiffDirectory& exif, int32_t* iso);

// 1 when the reader ran to its end, 0 when it failed or there is no maker
// note. Out values: iso (0 none), sharpness (-2 none, -1 automatic or
// unknown, else the code), noiseReduction (-1 none). The record's model
// chooses the maker note's layout.
int parseNikonMakerNote(const ExifInfo& record, const TiffDirectory& exif, int32_t* iso, int32_t* sharpness,
                        int32_t* noiseReduction);
