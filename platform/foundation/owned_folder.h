#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/files.h"

namespace platform {

// A folder of its own in `parent`, named `prefix` and six random characters, locked (flock on the
// folder) before anything is put in it and for as long as the object lives; a forked child shares
// the lock, which goes when the last holder ends. The descriptor is closed on exec.
class OwnedFolder {
 public:
  // std::runtime_error when it cannot be made or locked; `purpose` ("for the certificate") says
  // in the message what it was for.
  OwnedFolder(const std::filesystem::path& parent, std::string_view prefix, std::string_view purpose);
  ~OwnedFolder();  // unlocks it; removing what is in it is the owner's business
  OwnedFolder(const OwnedFolder&) = delete;
  OwnedFolder& operator=(const OwnedFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_; }
  // The folder and all it holds, no link followed.
  void removeAll();

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// Clears what owners that ended left in `parent`: the folders named `prefix` and six characters
// that are real directories (no link followed) of this effective user and whose lock is free. One
// that holds something goes, with all it holds, when `holdsOnlyOwnersFiles` (given the folder's
// descriptor, its lock held) says that all of it is what such an owner makes; anything else there
// and it stays as it is. An empty one goes once it is a minute old: a younger one may be one
// whose maker has not locked it yet.
void clearLeftFolders(const std::filesystem::path& parent, std::string_view prefix,
                      const std::function<bool(int folder)>& holdsOnlyOwnersFiles);

}  // namespace platform
