#pragma once
// The version tags of preset files, device noise profile files and the filter
// settings record, oldest first. Readers turn a tag into its index and decide
// by the index what they can read; writers always write the newest tag.

struct FileVersionEntry {
  char text[20];  // version text, NUL-padded
  char tag[4];    // 3 characters and a NUL
};
static_assert(sizeof(FileVersionEntry) == 24);

inline constexpr int kFileVersionCount = 13;
// Index of the current version, "805".
inline constexpr int kCurrentFileVersion = kFileVersionCount - 1;

extern const FileVersionEntry FileVersionTable[kFileVersionCount];

// Index 0..12 of the entry whose tag equals the three characters (the fourth
// byte is not compared), -1 when none does. A tag not in the table counts as
// newer than the current one.
int findFileVersion(const char* tag);
