/*
 * Tests the local service that tests talk to. Its default server list parses in full, and its
 * state file brings tokens back after a restart. A damaged, linked or unreadable state is either
 * set aside under a ".damaged" name or reported. It records exchange parameters as sent, works on
 * a server its caller made, and has a long-lived authority. The helpers read whole files, post raw
 * envelopes, open files through their parent folder and make per-process scratch directories.
 */
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <iterator>
#include <set>
#include <vector>
#include <string>

#include "platform/foundation/json.h"
#include "platform/network/url_session.h"
#include "platform/security/keychain_wrapper.h"
#include "platform/testing/sandbox.h"
#include "platform/testing/unprivileged.h"
#include "service_client/string_cipher.h"
#include "tests/service_client/exchange_fixture.h"
#include "tests/tools/service_controls.h"
#include "tools/local_service.h"
#include "vpn_core/server_list.h"

namespace {

namespace fs = std::filesystem;
using orvane_service::LocalService;
using platform::https_server::Server;
using service_testing::ControlledService;
using service_testing::ServiceControls;
using platform::testing::Sandbox;

// Reads in binary so bytes compare exactly; a file that cannot be opened yields an empty string.
std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Posts an envelope as it stands, not as the application builds one, and waits for the reply.
void postEnvelope(Sandbox& sandbox, const ControlledService& service, const nlohmann::json& envelope) {
  // Builds the request by hand so the envelope reaches the service exactly as given. The flag is
  // shared so the completion handler stays valid even if the wait below gives up first.
  platform::URLRequest request(*platform::URL::parse("https://" + service.host() + "/data/server/"));
  request.HTTPMethod = "POST";
  request.setValueForHTTPHeaderField("application/json", "Content-Type");
  auto done = std::make_shared<std::atomic<bool>>(false);
  platform::URLSession::sharedSession()
      ->uploadTaskWithRequest(request, platform::toBytes(envelope.dump()), [done](auto, auto, auto) { *done = true; })
      ->resume();
  EXPECT_TRUE(sandbox.loop().runUntil([&] { return done->load(); }));
}

// A file reached as the session's service reaches the device's: through its held folder.
platform::FileAt fileIn(const fs::path& path) { return {platform::Folder::open(path.parent_path()), path.filename()}; }

// A directory of the test's own, gone at the end.
struct ScratchDirectory {
  // Adding the process id keeps parallel runs apart, and removing the path first clears leftovers
  // from an earlier run that crashed.
  explicit ScratchDirectory(const std::string& name)
      : path(fs::path(::testing::TempDir()) / (name + "-" + std::to_string(::getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~ScratchDirectory() { fs::remove_all(path); }
  const fs::path path;
};

// The premium servers counted city by city must all survive parsing, and every server must carry
// each field. Addresses must be unique across both lists. The list must name at least 12 countries
// and more cities than countries.
TEST(LocalServiceFixture, DefaultServerListIsCleanAndRealistic) {
  Sandbox sandbox;
  const std::string text = fileText(LocalService::defaultFixturesDirectory() / "server-list.json");
  const auto json = platform::JSONObjectWithData(text);
  ASSERT_TRUE(json.value);
  std::size_t listed = 0;
  for (const auto& country : (*json.value)["premiumServers"]["countries"])
    for (const auto& city : country["cities"]) listed += city["servers"].size();

  VPNServerManager::shared()->parseServers(text);
  const auto premium = VPNServerManager::shared()->premiumVPNServersArray();
  const auto free = VPNServerManager::shared()->freeVPNServersArray();
  EXPECT_EQ(premium.size(), listed);  // nothing skipped
  EXPECT_EQ(free.size(), (*json.value)["freeServers"].size());
  EXPECT_FALSE(free.empty());
  std::set<std::string> countries, cities, addresses;
  for (const auto* list : {&premium, &free}) {
    for (const auto& server : *list) {
      ASSERT_TRUE(server->address() && server->psk() && server->title() && server->city() && server->country() &&
                  server->countryCode() && server->loadPercent())
          << server->title().value_or("(untitled)");
      EXPECT_TRUE(addresses.insert(*server->address()).second) << *server->address();
      countries.insert(*server->country());
      cities.insert(*server->city());
    }
  }
  EXPECT_GE(countries.size(), 12u);
  EXPECT_GT(cities.size(), countries.size());
}

// The first scope destroys its service before a second one opens the same state file. With the
// keychain's "index" set to the old install, the second service returns the same token and stores
// it under "tag1". A fresh sandbox with an empty keychain still gets a new install.
TEST(LocalServiceState, KnownInstallGetsItsTokenBackAfterARestart) {
  const fs::path state = fs::path(::testing::TempDir()) / ("orvane-service-state-" + std::to_string(::getpid()));
  fs::remove(state);
  std::string install, token;
  {
    ControlledService service({.stateFile = fileIn(state)});
    Sandbox sandbox(service_testing::optionsFor(service.host(), service.certificateFile()));
    service_testing::callAndWait(sandbox, "sl");
    ASSERT_EQ(service.exchanges().size(), 1u);
    install = service.exchanges().back().issuedInstall;
    token = service.exchanges().back().issuedToken;
  }
  ControlledService again({.stateFile = fileIn(state)});
  {
    Sandbox sandbox(service_testing::optionsFor(again.host(), again.certificateFile()));
    ASSERT_TRUE(platform::KeychainWrapper("com.orvane.vpn").set("index", install));
    service_testing::callAndWait(sandbox, "sl");
    ASSERT_EQ(again.exchanges().size(), 1u);
    EXPECT_EQ(again.exchanges().back().issuedInstall, install);
    EXPECT_EQ(again.exchanges().back().issuedToken, token);
    EXPECT_EQ(platform::KeychainWrapper("com.orvane.vpn").get("tag1"), token);
  }
  // a new install still gets a new identifier, not one issued before the restart
  Sandbox fresh(service_testing::optionsFor(again.host(), again.certificateFile()));
  service_testing::callAndWait(fresh, "sl");
  EXPECT_NE(again.exchanges().back().issuedInstall, install);
  fs::remove(state);
}

// A damaged state is kept aside under a new name and the service starts afresh, whatever the damage.
TEST(LocalServiceState, DamagedStateFileIsKeptAsideAndTheServiceStartsAfresh) {
  // For each damage the directory is rebuilt from nothing. The service must start without throwing
  // and set the file aside. Its numbering restarts, so the first install begins "install-1-", and
  // the rewritten state holds it. The size case is 1048577 bytes, one past 1 << 20.
  const fs::path dir = fs::path(::testing::TempDir()) / ("orvane-service-damage-" + std::to_string(::getpid()));
  const fs::path state = dir / "local-service.json";
  struct Damage {
    const char* name;
    std::function<void()> make;
  };
  auto write = [&](const std::string& text) { std::ofstream(state, std::ios::binary) << text; };
  const std::vector<Damage> damages = {
      {"empty", [&] { write(""); }},
      {"cut short", [&] { write("{\"issued\":3,\"tok"); }},
      {"random bytes", [&] { write(std::string("\x8f\x00\xff{\x01", 5)); }},
      {"wrong shape", [&] { write("{\"issued\":\"x\"}"); }},
      {"a directory", [&] { fs::create_directory(state); }},
      {"larger than its limit", [&] {
         write("{}");
         fs::resize_file(state, (1u << 20) + 1);
       }},
  };
  for (const auto& damage : damages) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    damage.make();
    std::optional<ControlledService> service;
    EXPECT_NO_THROW(service.emplace(LocalService::Options{.stateFile = fileIn(state)})) << damage.name;
    // If the constructor threw, emplace leaves the optional empty, so the case's remaining checks
    // are skipped.
    if (!service) continue;
    EXPECT_TRUE(fs::exists(fs::symlink_status(fs::path(state.string() + ".damaged")))) << damage.name;
    Sandbox sandbox(service_testing::optionsFor(service->host(), service->certificateFile()));
    service_testing::callAndWait(sandbox, "sl");
    ASSERT_EQ(service->exchanges().size(), 1u) << damage.name;
    EXPECT_EQ(service->exchanges().back().issuedInstall.rfind("install-1-", 0), 0u) << damage.name;
    EXPECT_NE(fileText(state).find(service->exchanges().back().issuedInstall), std::string::npos) << damage.name;
  }
  fs::remove_all(dir);
}

// The envelope carries only "d1", with no call name, yet the service records the deciphered object
// exactly as it was sent.
TEST(LocalServiceExchange, TheParametersAreRecordedAsTheClientSentThem) {
  ControlledService service;
  Sandbox sandbox(service_testing::optionsFor(service.host(), service.certificateFile()));
  const nlohmann::json sent = {{"d1", "phone"}};  // no call name
  postEnvelope(sandbox, service, {{"data", QVExtStore::qv_add(sent.dump(), exchangeKeyFor(std::nullopt))}});
  ASSERT_EQ(service.exchanges().size(), 1u);
  EXPECT_EQ(service.exchanges().back().parameters, sent);
}

// The service alone, on a server its caller made, answers every exchange and look-up.
TEST(LocalServiceExchange, TheServiceAnswersOnTheServerItsCallerMade) {
  // The server and the service are built separately here, without ControlledService. Across "sl",
  // "new", "sl", each call succeeds, and the first install stored under "index" begins
  // "install-1-".
  Server server({});
  const LocalService service(server, {});
  Sandbox sandbox(service_testing::optionsFor(service.host(), service.certificateFile()));
  for (const char* call : {"sl", "new", "sl"}) {
    const auto outcome = service_testing::callAndWait(sandbox, call);
    // The streamed message is evaluated only when the check fails, so error is dereferenced only
    // when it is set.
    EXPECT_FALSE(outcome.error) << call << ": " << outcome.error->localizedDescription;
    ASSERT_TRUE(outcome.result) << call;
    // "new" gives its result still enciphered
    EXPECT_TRUE(call == std::string("new") ? outcome.result->is_string() : outcome.result->contains("servers")) << call;
  }
  EXPECT_EQ(platform::KeychainWrapper("com.orvane.vpn").get("index").value_or("").rfind("install-1-", 0), 0u);
}

// What a client sends cannot make the state file one that the next start sets aside.
TEST(LocalServiceState, AnOverlongInstallIdentifierIsAnsweredButNotRemembered) {
  // The long identifier is 1000 * 1024 = 1024000 bytes, under 1 << 20 = 1048576. It is answered
  // and given a token. If the state is written at all, it stays within 1 MiB and leaves the
  // identifier out, so the next start does not set it aside.
  ScratchDirectory dir("orvane-service-long");
  const fs::path state = dir.path / "local-service.json";
  // as long as the request bound lets through: far past what the service remembers
  const std::string longInstall(1000 * 1024, 'i');
  {
    ControlledService service({.stateFile = fileIn(state)});
    Sandbox sandbox(service_testing::optionsFor(service.host(), service.certificateFile()));
    ASSERT_TRUE(platform::KeychainWrapper("com.orvane.vpn").set("index", longInstall));
    EXPECT_FALSE(service_testing::callAndWait(sandbox, "sl").error);
    ASSERT_EQ(service.exchanges().size(), 1u);
    EXPECT_EQ(service.exchanges().back().issuedInstall, longInstall);
    EXPECT_FALSE(service.exchanges().back().issuedToken.empty());
  }
  if (fs::exists(state)) {
    EXPECT_LE(fs::file_size(state), 1u << 20);
    EXPECT_EQ(fileText(state).find(longInstall), std::string::npos);
  }
  ControlledService again({.stateFile = fileIn(state)});
  EXPECT_FALSE(fs::exists(fs::symlink_status(state.string() + ".damaged")));
}

// ASN1_TIME_diff with a null start measures from now, so days counts what remains until notAfter.
// X509_cmp_current_time returns -1 when notBefore is already past.
TEST(LocalServiceCertificate, TheAuthorityStaysValidForAtLeastAYear) {
  ControlledService service;
  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(service.certificateFile().c_str(), "r"), &std::fclose);
  ASSERT_TRUE(file);
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_X509(file.get(), nullptr, nullptr, nullptr), &X509_free);
  ASSERT_TRUE(cert);
  int days = 0, seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(cert.get())), 1);
  EXPECT_GE(days, 365);
  EXPECT_LE(X509_cmp_current_time(X509_get0_notBefore(cert.get())), 0);  // valid from now on
}

// The state file and the certificate the session's service keeps in the device directory: a
// link in their place is damage or replaced, and what it points at is never read or written.
TEST(LocalServiceState, LinksInPlaceOfItsFilesLeadNowhere) {
  // Both files in the device folder are links to files outside it. The state link is moved aside
  // to ".damaged", still as a link, and the certificate is replaced by a regular file. The session
  // starts afresh even though the keychain names "install-7-abc". The outside files keep their
  // text, and exactly two entries remain there.
  ScratchDirectory dir("orvane-service-links");
  const fs::path device = dir.path / "device", outside = dir.path / "outside";
  fs::create_directories(device);
  fs::create_directories(outside);
  const std::string outsideState = R"({"issued":7,"tokens":{"install-7-abc":"token-outside"}})";
  const std::string outsideCertificate = "not to be replaced";
  std::ofstream(outside / "state.json") << outsideState;
  std::ofstream(outside / "ca.pem") << outsideCertificate;
  const fs::path state = device / "local-service.json", certificate = device / "loopback-ca.pem";
  fs::create_symlink(outside / "state.json", state);
  fs::create_symlink(outside / "ca.pem", certificate);
  {
    const LocalService::Options options{.stateFile = fileIn(state)};
    Server server = LocalService::makeServer({.certificateFolder = platform::Folder::open(device)}, options);
    LocalService service(server, options);
    ServiceControls records(server);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(state.string() + ".damaged")));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(certificate)));
    EXPECT_EQ(service.certificateFile(), certificate);
    Sandbox sandbox(service_testing::optionsFor(service.host(), service.certificateFile()));
    ASSERT_TRUE(platform::KeychainWrapper("com.orvane.vpn").set("index", "install-7-abc"));
    EXPECT_FALSE(service_testing::callAndWait(sandbox, "sl").error);
    ASSERT_EQ(records.exchanges().size(), 1u);
    EXPECT_NE(records.exchanges().back().issuedToken, "token-outside");  // started afresh
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(state)));
  }
  EXPECT_EQ(fileText(outside / "state.json"), outsideState);
  EXPECT_EQ(fileText(outside / "ca.pem"), outsideCertificate);
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(outside), fs::directory_iterator()).size(), 2u);
}

TEST(LocalServiceCertificate, ADirectoryInPlaceOfTheCertificateIsKeptAside) {
  ScratchDirectory dir("orvane-service-certificate");
  const fs::path certificate = dir.path / "loopback-ca.pem";
  fs::create_directories(certificate / "inside");
  ::testing::internal::CaptureStderr();
  // Only the service's start is captured, so the message must be the whole of stderr, down to its
  // final newline. The directory moves aside with its contents, and a new certificate file takes
  // its place.
  Server server = LocalService::makeServer({.certificateFolder = platform::Folder::open(dir.path)}, {});
  const std::string said = ::testing::internal::GetCapturedStderr();
  const LocalService service(server, {});
  EXPECT_EQ(said, "orvane-service: " + certificate.string() + " is damaged (it is a directory); kept it as " +
                      certificate.string() + ".damaged and made it afresh\n");
  EXPECT_TRUE(fs::is_directory(certificate.string() + ".damaged/inside"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(certificate)));
  Sandbox sandbox(service_testing::optionsFor(service.host(), service.certificateFile()));
  EXPECT_FALSE(service_testing::callAndWait(sandbox, "sl").error);
}

// Not readable is the user's to mend: a clear error, and the file stays as it was.
TEST(LocalServiceState, AnUnreadableStateFileIsAnErrorAndStaysUntouched) {
  // Group and others get only execute on the directory, so an unprivileged user can reach the
  // file, and reading fails on the file's own empty permissions.
  ScratchDirectory dir("orvane-service-unreadable");
  fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path state = dir.path / "local-service.json";
  const std::string text = R"({"issued":1,"tokens":{"install-1-abc":"token-abc"}})";
  std::ofstream(state) << text;
  fs::permissions(state, fs::perms::none);
  // as a user who is not root, in a child: the test's own ids stay as they are
  const std::string result = platform::testing::runAsUnprivilegedUser([&] {
    ControlledService service({.stateFile = fileIn(state)});
    return std::string("started");
  });
  // The child reports the exception's text, which must begin with the state path and include the
  // system's "Permission denied".
  EXPECT_EQ(result.rfind("threw: cannot read the state file " + state.string(), 0), 0u) << result;
  EXPECT_NE(result.find("Permission denied"), std::string::npos) << result;
  EXPECT_EQ(fs::status(state).permissions(), fs::perms::none);
  // Owner read and write are restored so fileText can read the content back; the check above has
  // already confirmed that the service left the permissions as they were.
  fs::permissions(state, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fileText(state), text);
  EXPECT_FALSE(fs::exists(fs::symlink_status(state.string() + ".damaged")));
}

}  // namespace
