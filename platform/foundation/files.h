#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/bytes.h"
#include "platform/foundation/console.h"

namespace platform {

// A folder held open: the files in it are reached relative to its descriptor, so a link swapped in
// later for the folder, or for a folder on the way to it, cannot redirect them.
class Folder {
 public:
  // Opens `path` as a folder, never through a symbolic link in its last name (earlier names are
  // the caller's choice and followed). std::system_error when it cannot be opened.
  static std::shared_ptr<const Folder> open(const std::filesystem::path& path);
  // Takes an open folder descriptor; it is closed with this object.
  Folder(int descriptor, std::filesystem::path path);
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  int descriptor() const { return descriptor_; }
  // Where it was when it was opened; for messages.
  const std::filesystem::path& path() const { return path_; }

 private:
  int descriptor_;
  std::filesystem::path path_;
};

// One file in an open folder, by its own name (no slash). Reached this way, a symbolic link in
// that name is never followed, and a file with more than one hard link is not taken as this
// folder's own: another name elsewhere would see what is written.
struct FileAt {
  std::shared_ptr<const Folder> folder;
  std::string name;

  std::filesystem::path path() const { return folder->path() / name; }
};

// A file by path: its folder is opened now and held (the folders on the way are the caller's
// choice and followed; its last one never is). std::system_error when it cannot be opened.
FileAt fileAt(const std::filesystem::path& path);

// Why a read gave nothing. `unreadable`: the file is there but the system refuses it (permission,
// an I/O error); the file itself may be fine. `damaged`: what is there is no file to use (a
// symbolic link where none is followed, a file with other hard links, a directory or another
// non-regular file, or too large).
enum class ReadFault { missing, unreadable, damaged };

// The whole regular file, or none when it is missing, cannot be read or is larger than
// `maximumBytes`; then `why` (when given) says which, and `fault` (when given) what kind of
// failure it was. By path, links are followed: the caller chose the path.
std::optional<Bytes> readFile(const std::filesystem::path& path, std::optional<std::uintmax_t> maximumBytes = {},
                              std::string* why = nullptr, ReadFault* fault = nullptr);
std::optional<Bytes> readFile(const FileAt& file, std::optional<std::uintmax_t> maximumBytes = {},
                              std::string* why = nullptr, ReadFault* fault = nullptr);

// The one line for a device file that is there but cannot be read:
// "cannot read <path>: <reason>".
std::string unreadableLine(const std::filesystem::path& path, const std::string& reason);

// A complete new file replaces the old one: written to a temporary file beside it under a name
// that exists nowhere yet (".NAME.tmp.PID.N"), flushed, renamed over the old one, then the folder
// flushed. A reader never sees half a file, a failed write leaves the old one whole, a power cut
// cannot bring the old one back, and what stood under the old name (another hard link's file) is
// never written through. On failure, false and `error` (when given) says why. By path, the folder
// is opened first; a folder that cannot be opened for reading is not flushed after the rename (the
// rename is then left to the system to keep).
bool writeFileAtomically(const FileAt& file, std::string_view bytes, std::string* error = nullptr);
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* error = nullptr);
inline bool writeFileAtomically(const std::filesystem::path& path, const Bytes& bytes, std::string* error = nullptr) {
  return writeFileAtomically(path, asText(bytes), error);
}
inline bool writeFileAtomically(const FileAt& file, const Bytes& bytes, std::string* error = nullptr) {
  return writeFileAtomically(file, asText(bytes), error);
}

// The names in an open folder ("." and ".." left out); none when it cannot be read.
std::optional<std::vector<std::string>> folderEntries(int folder);
// Whether the folder holds an entry of that name that is a regular file (not a link to one).
bool holdsRegularFile(int folder, const std::string& name);

// Whether `name` is the temporary file of an atomic write (".NAME.tmp.PID.N").
bool isAtomicWriteTemporary(std::string_view name);
// The NAME whose atomic write `name` is the temporary of, or none when it is no such temporary.
std::optional<std::string_view> atomicWriteTarget(std::string_view name);

// Sets the mode of the entry `name` in `folder`, never through a symbolic link there, even one
// swapped in while this runs. False with errno set when it cannot (ELOOP or EOPNOTSUPP for a link).
bool changeModeAt(int folder, const std::string& name, unsigned mode);

// Where the lines about damage go: the console by default.
using SayLine = void (*)(std::string_view line);

// Keeps a damaged file, or whatever stands in its place (a link itself, a folder with what it
// holds), aside under the first free name of "NAME.damaged", "NAME.damaged-2", ... in the same
// folder, so nothing is lost when a fresh one takes its place, and says so in one line:
// "<facility>: <path> is damaged (<reason>); kept it as <aside> and <then>", where `then` is what
// the caller goes on with ("started empty"). The new path. When it cannot be moved: none; given
// `why`, that says why and the caller reports it, otherwise the line says so instead:
// "<facility>: <path> is damaged (<reason>) and cannot be moved aside (<why>); <then>".
std::optional<std::filesystem::path> keepAside(const FileAt& file, const std::string& facility,
                                               const std::string& reason, const std::string& then,
                                               std::string* why = nullptr, SayLine say = console);

}  // namespace platform
