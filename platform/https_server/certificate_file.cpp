#include "platform/https_server/certificate_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace platform::https_server {

namespace {

// The certificate and the temporaries of its atomic writes.
bool isCertificateFile(std::string_view name) {
  const std::string temporary = "." + std::string(CertificateFile::kName) + ".tmp.";
  return name == CertificateFile::kName || (name.starts_with(temporary) && isAtomicWriteTemporary(name));
}

// Nothing in the folder but certificates and the temporaries of their writes, all regular files.
bool holdsOnlyCertificateFiles(int folder) {
  const auto names = folderEntries(folder);
  if (!names) return false;
  for (const auto& name : *names)
    if (!isCertificateFile(name) || !holdsRegularFile(folder, name)) return false;
  return true;
}

// The temporary directory, cleared of the folders of servers that ended without removing theirs
// (killed).
std::filesystem::path temporaryDirectoryCleared(const std::string& prefix) {
  // a temporary directory the user cannot write to is their setting, not a broken program
  std::error_code ec;
  const auto temporary = std::filesystem::temp_directory_path(ec);
  if (ec) {
    const char* named = std::getenv("TMPDIR");
    throw std::runtime_error(std::string("the temporary directory ") + (named ? named : "") + " cannot be used: " +
                             ec.message());
  }
  clearLeftFolders(temporary, prefix, holdsOnlyCertificateFiles);
  return temporary;
}

}  // namespace

CertificateFile::CertificateFile(std::shared_ptr<const Folder> folder, const std::string& ownFolderPrefix,
                                 std::string_view pem) {
  if (!folder) {
    ownFolder_.emplace(temporaryDirectoryCleared(ownFolderPrefix), ownFolderPrefix, "for the certificate");
    folder = std::make_shared<const Folder>(::fcntl(ownFolder_->fd(), F_DUPFD_CLOEXEC, 0), ownFolder_->path());
  }
  folder_ = std::move(folder);
  path_ = folder_->path() / kName;
  std::string why;
  if (!writeFileAtomically(file(), pem, &why)) {
    remove();
    throw std::runtime_error("cannot write the loopback certificate " + path_.string() + ": " + why);
  }
}

CertificateFile::~CertificateFile() { remove(); }

// Only what the server made goes: anything else put in its own folder keeps the folder.
void CertificateFile::remove() const {
  for (const auto& name : folderEntries(folder_->descriptor()).value_or(std::vector<std::string>{}))
    if (isCertificateFile(name)) ::unlinkat(folder_->descriptor(), name.c_str(), 0);
  if (ownFolder_) ::rmdir(ownFolder_->path().c_str());
}

}  // namespace platform::https_server
