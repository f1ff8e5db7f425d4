#pragma once
// Whole-file reads and writes. Failures are errors::FileSystemError with a
// message that names the file and what went wrong.

#include <filesystem>
#include <string>
#include <string_view>

namespace files {

// Reads a whole file.
std::string read_file(const std::filesystem::path& path);

// Creates or overwrites `path` with `bytes` in place.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Replaces the file at `path` with `bytes` so that a failed write never leaves
// a half-written file behind: the bytes go to a new, uniquely named temporary
// file in the same folder, which is synced and renamed over the old one, and
// then the folder is synced. A symbolic link is followed and its target
// replaced; a replaced file keeps its permission bits, a new one gets 0666
// less the umask. A file the user may not write stays unchanged and the error
// is raised. When only the folder refuses the temporary file and the file
// itself is writable, the file is rewritten in place instead.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace files
