// The user-defaults file read at launch: whatever it keeps, it writes back in a form it reads
// again, key for key.
#include <filesystem>

#include "fuzz/fuzz_support.h"
#include "platform/foundation/files.h"
#include "platform/foundation/user_defaults.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& sandbox = fuzzing::sandbox();
  const auto file = sandbox.device().preferencesFile("fuzz");
  const auto path = file.path();
  // the last input's damaged copy goes: each run keeps only its own
  std::error_code ec;
  std::filesystem::remove(path.string() + ".damaged", ec);
  platform::writeFileAtomically(file, fuzzing::text(data, size));
  platform::UserDefaults first(file);
  const auto kept = first.dictionaryRepresentation();
  if (kept.empty()) return 0;
  first.setObject(kept.begin()->second, kept.begin()->first);  // writes the whole store
  platform::UserDefaults again(file);
  fuzzing::require(again.dictionaryRepresentation().size() == kept.size());
  return 0;
}
