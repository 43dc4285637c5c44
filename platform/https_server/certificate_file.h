#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/device.h"
#include "platform/foundation/files.h"
#include "platform/foundation/owned_folder.h"

namespace platform::https_server {

// The authority's certificate as a PEM file named kName (on a device, the name it keeps for it): in the folder given (replacing what an
// earlier server left there), or, with none, in a folder of its own in the temporary directory
// named `ownFolderPrefix` and six characters, locked while it lives; those that servers which
// were killed left there are removed first, when they hold nothing but certificates. What it
// wrote (and its own folder) goes with it.
class CertificateFile {
 public:
  static constexpr std::string_view kName = Device::OwnFiles::serviceCertificate;

  // std::runtime_error when the temporary directory cannot be used or the file cannot be written.
  CertificateFile(std::shared_ptr<const Folder> folder, const std::string& ownFolderPrefix, std::string_view pem);
  ~CertificateFile();
  CertificateFile(const CertificateFile&) = delete;
  CertificateFile& operator=(const CertificateFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The same file, reached through its folder: what a client trusts, read there each time.
  FileAt file() const { return {folder_, std::string(kName)}; }

 private:
  void remove() const;

  std::optional<OwnedFolder> ownFolder_;
  std::shared_ptr<const Folder> folder_;
  std::filesystem::path path_;
};

}  // namespace platform::https_server
