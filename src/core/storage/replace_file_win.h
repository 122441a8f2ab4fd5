#pragma once
// A whole-document write on Windows, free of Qt: the text goes to a temporary file beside
// the document, is flushed to the disk, and then replaces the document in one step, so a
// reader sees the old text or the new one, never part of either.
#ifdef _WIN32
#include <optional>
#include <string>
#include <string_view>

namespace halvo {

// The system's reason when the document could not be written; it is then unchanged and
// no temporary file is left behind.
std::optional<std::wstring> writeAndReplace(const std::wstring& path, std::string_view text);

}  // namespace halvo
#endif
