#pragma once
// How a pane orders and describes entries.
#include "core/files/file_source.h"

#include <QString>

#include <vector>

namespace halvo {

// 0 B, 1023 B, 1.0 KB, 10 KB, ... up to TB.
QString humanSize(std::int64_t bytes);
// Size and time joined by "  ·  "; empty for the parent entry.
QString describeEntry(const FileEntry& entry);
// The parent entry, then folders, then by lower-cased name.
void sortEntries(std::vector<FileEntry>& entries);

}  // namespace halvo
