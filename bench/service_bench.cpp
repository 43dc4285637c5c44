// The service under many keep-alive connections: requests a second and latency percentiles of the
// exchange and the store look-up, beside the same load on a minimal TLS responder (the floor).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/fixtures.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/json.h"
#include "platform/testing/sandbox.h"
#include "service_client/protocol_literals.h"
#include "service_client/service_exchange.h"
#include "service_client/string_cipher.h"
#include "tools/local_service.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Requests each connection sends in one iteration; it then closes, so that a server whose workers
// stay with their connections still comes through an iteration. The first request of each
// includes its TLS handshake, on every side alike.
constexpr int kRequestsPerConnection = 64;

// Which request a benchmark sends: the exchange body built by exchangeLoad, or a fixed look-up
// GET.
enum class Call { exchange, lookup };

// What every client sends: a path, and for the exchange the application's body and headers.
struct Load {
  // Appended to the base URL, for example "/data/server/".
  std::string path;
  std::string body;  // none: a GET
  // Sent in the cdn-ray-key header only when there is a body; an empty token sends "-".
  std::string token;
};

struct Reply {
  // Stays 0 when the transfer fails, and a worker then counts it as a fault because it is not 200.
  long status = 0;
  std::string body;
  std::string headers;
};

// Used as libcurl's body and header callback. Returning size * count tells libcurl every byte was
// taken; any other count aborts the transfer.
size_t append(char* data, size_t size, size_t count, void* to) {
  static_cast<std::string*>(to)->append(data, size * count);
  return size * count;
}

// One easy handle reused for every request of a connection, so libcurl can keep that connection
// open between performs. Copying is deleted because libcurl holds pointers into reply.
struct CurlHandle {
  CURL* easy;
  curl_slist* headers = nullptr;
  Reply reply;

  CurlHandle(const std::string& base, const fs::path& ca, const Load& load) : easy(curl_easy_init()) {
    if (!easy) throw std::runtime_error("cannot make a transfer");
    curl_easy_setopt(easy, CURLOPT_URL, (base + load.path).c_str());
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
    // Several client threads run transfers at once, so libcurl must not use signals for its
    // timeouts.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Proxy settings from the environment must not reroute the loopback requests.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, append);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &reply.headers);
    if (!load.body.empty()) {
      // as the application's transfer sends an exchange
      const std::vector<std::string> lines = {"Content-Type: application/json", "Accept: application/json",
                                              "cdn-ray-key: " + (load.token.empty() ? "-" : load.token), "Expect:"};
      for (const auto& line : lines)
        headers = curl_slist_append(headers, line.c_str());
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
      // libcurl does not copy POSTFIELDS, so load.body must outlive the handle and stay unchanged
      // while it performs.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, load.body.data());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(load.body.size()));
    }
  }
  ~CurlHandle() {
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;

  // One request; the connection is kept for the next unless `last`.
  const Reply& perform(bool last = false) {
    // Reset first, so a failed transfer never reports the previous request's status or body.
    reply = Reply{};
    // On the last request the connection closes afterwards, so the next iteration starts with a
    // new connection and handshake.
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, last ? 1L : 0L);
    // The status is only read after a successful transfer; otherwise it stays 0.
    if (curl_easy_perform(easy) == CURLE_OK) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
  }
};

// The exchange as the application sends it: the envelope of an "sl" call, its parameters
// enciphered as the application's own; from an install the service has issued, with its token.
Load exchangeLoad(const std::string& base, const fs::path& ca, std::string* fault) {
  // Held until return, around every platform call made while building the envelopes.
  platform::testing::Sandbox sandbox;
  // Builds the JSON envelope: system "ios", the bundle identifier and short version when present,
  // the install only when non-empty, and the enciphered parameters under the data member.
  auto envelopeFor = [](const std::string& install) {
    json parameters = QVServerConnect::oneInst()->callNext();
    parameters[qv_literal::c1()] = "sl";
    json envelope = {{qv_literal::system(), "ios"}};
    if (auto id = platform::Bundle::main()->bundleIdentifier()) envelope[qv_literal::bb()] = *id;
    if (auto v = platform::Bundle::main()->infoString(qv_literal::shortVersionKey())) envelope[qv_literal::version()] = *v;
    if (!install.empty()) envelope[qv_literal::in()] = install;
    envelope[qv_literal::data()] = QVExtStore::add(platform::JSONDataWithObject(parameters), QVServerConnect::exchangeKey());
    return platform::JSONDataWithObject(envelope);
  };
  // The first envelope carries no install, and its empty token sends "-" in the header.
  Load load{"/data/server/", envelopeFor(""), ""};
  CurlHandle first(base, ca, load);
  // Performed with last set, so this connection closes after the reply.
  const Reply& reply = first.perform(true);
  const auto parsed = platform::JSONObjectWithData(reply.body).value;
  // The reply's "rp" member is deciphered with the exchange key. A reply that is missing, not an
  // object or has no string "rp" leaves plain empty.
  const auto plain = parsed && parsed->contains("rp") && (*parsed)["rp"].is_string()
                         ? QVExtStore::remove((*parsed)["rp"].get<std::string>(), QVServerConnect::exchangeKey())
                         : std::nullopt;
  const auto result = plain ? platform::JSONObjectWithData(*plain).value : std::nullopt;
  // result can only be set when parsed is, so the last test may read through parsed.
  if (reply.status != 200 || !result || !result->contains("servers") || !(*parsed)["in"].is_string()) {
    *fault = "the first exchange was not answered with a server list";
    // The load is still returned; the caller checks fault before using it.
    return load;
  }
  // Header names are case-insensitive, so the search runs on a lowercased copy. tolower keeps the
  // length, so offsets found in it index the original.
  std::string lower = reply.headers;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // The leading newline anchors the name to the start of a header line. 13 is the length of
  // "\ncdn-ray-key:", so at + 13 is the first byte after the colon.
  if (const auto at = lower.find("\ncdn-ray-key:"); at != std::string::npos) {
    const auto from = reply.headers.find_first_not_of(' ', at + 13);
    // The value runs up to the first CR or LF after any leading spaces.
    load.token = reply.headers.substr(from, reply.headers.find_first_of("\r\n", from) - from);
  }
  // The second envelope names the install the service just issued, together with the token it
  // returned.
  load.body = envelopeFor((*parsed)["in"].get<std::string>());
  return load;
}

// Client threads, one connection each, that send their requests together, iteration by iteration.
class Clients {
 public:
  // Each thread captures its own copies of base, ca and load, so the references work receives stay
  // valid for the thread's whole life.
  Clients(int connections, const std::string& base, const fs::path& ca, const Load& load) {
    for (int i = 0; i < connections; ++i)
      threads_.emplace_back([this, base, ca, load] { work(base, ca, load); });
  }
  ~Clients() {
    {
      // stop_ is set under the lock, so a worker cannot test the predicate and then miss the
      // notification.
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }

  // One iteration: every connection sends its requests; the wall time it took, in seconds.
  double run() {
    std::unique_lock lock(mutex_);
    // pending_ is set before generation_ changes, both under the lock, so every worker that wakes
    // finds the count ready to decrement.
    pending_ = threads_.size();
    ++generation_;
    // The clock starts before the workers are woken, so their wake-up time is part of the
    // iteration.
    const auto start = Clock::now();
    wake_.notify_all();
    // Returns only after every worker has decremented pending_ for this generation.
    done_.wait(lock, [&] { return pending_ == 0; });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // total_ is written only here, on the benchmark's thread, which is also the only caller of
    // seconds().
    total_ += seconds;
    return seconds;
  }

  // Latencies of every request so far, in microseconds, and what went wrong, if anything.
  std::vector<double> latencies() {
    std::lock_guard lock(mutex_);
    return latencies_;
  }
  std::optional<std::string> fault() {
    std::lock_guard lock(mutex_);
    return fault_;
  }
  double seconds() const { return total_; }

 private:
  void work(const std::string& base, const fs::path& ca, const Load& load) {
    // The handle belongs to this thread, so the first request of each iteration includes a TLS
    // handshake.
    CurlHandle handle(base, ca, load);
    std::vector<double> mine;
    mine.reserve(kRequestsPerConnection);
    // Starts equal to generation_'s initial 0, so no requests go out until the first run().
    unsigned long seen = 0;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
      }
      mine.clear();
      std::optional<std::string> fault;
      for (int i = 0; i < kRequestsPerConnection; ++i) {
        const auto start = Clock::now();
        // Only the last request of an iteration forbids reuse.
        const Reply& reply = handle.perform(i + 1 == kRequestsPerConnection);
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        // A status other than 200 or an empty body is a fault. Within an iteration, the last such
        // reply's status is the one kept.
        if (reply.status != 200 || reply.body.empty())
          fault = "a request was answered " + std::to_string(reply.status);
      }
      // Results are merged after the timed requests. Lock contention therefore adds to the
      // iteration's wall time but not to any latency.
      std::lock_guard lock(mutex_);
      latencies_.insert(latencies_.end(), mine.begin(), mine.end());
      // Only the first fault reported by any worker is kept.
      if (fault && !fault_) fault_ = fault;
      // The last worker to finish wakes run().
      if (--pending_ == 0) done_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  bool stop_ = false;
  // Counts iterations; a worker acts once per value it has not yet seen.
  unsigned long generation_ = 0;
  // Workers that have not yet finished the current iteration.
  std::size_t pending_ = 0;
  std::vector<double> latencies_;
  std::optional<std::string> fault_;
  double total_ = 0;
  std::vector<std::thread> threads_;
};

// The floor: raw OpenSSL, blocking, a thread per connection, a fixed small 200 to every request,
// under a certificate of the service's kind (P-256, a leaf signed by a CA whose key is gone).
class Responder {
 public:
  Responder() : ctx_(SSL_CTX_new(TLS_server_method()), SSL_CTX_free) {
    // its TLS writes are plain socket writes: a client that has gone fails them, not the program
    std::signal(SIGPIPE, SIG_IGN);
    // One folder per process id holds the CA certificate written for clients.
    folder_ = fs::temp_directory_path() / ("orvane-bench-responder-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    makeCredentials();
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initialised, so port 0 asks the kernel for a free port, which getsockname reads back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1024) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("the responder cannot listen");
    port_ = ntohs(address.sin_port);
    // Started last, once the port and credentials are ready.
    acceptor_ = std::thread([this] { acceptAll(); });
  }
  ~Responder() {
    // Shutting the listener down makes the blocked accept return, so acceptAll sees stopping_ and
    // ends.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    std::unique_lock lock(mutex_);
    // Serving threads are detached and use members. Each open connection is shut down so its
    // SSL_read returns, and the destructor waits until every fd has been removed.
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    ended_.wait(lock, [&] { return open_.empty(); });
    fs::remove_all(folder_);
  }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // The CA certificate, not the leaf: clients verify the served leaf against it.
  fs::path certificateFile() const { return folder_ / "ca.pem"; }

 private:
  using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
  using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

  static Key newKey() { return Key(EVP_EC_gen("P-256"), EVP_PKEY_free); }

  // With no issuer the certificate is self-signed: its issuer name is its own subject, and the
  // extension context uses itself as issuer. It is always signed with issuerKey.
  static Cert newCertificate(EVP_PKEY* key, const char* name, X509* issuer, EVP_PKEY* issuerKey,
                             const std::vector<std::pair<int, const char*>>& extensions) {
    Cert cert(X509_new(), X509_free);
    // Version field 2 means an X.509 v3 certificate.
    X509_set_version(cert.get(), 2);
    // A random serial, masked so it stays non-negative.
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), std::rand() & 0x7fffffff);
    // Valid from an hour ago to a day ahead, so small clock differences do not fail verification.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer ? issuer : cert.get()));
    X509V3_CTX v3;
    X509V3_set_ctx(&v3, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    for (const auto& [nid, value] : extensions) {
      X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      X509_add_ext(cert.get(), extension, -1);
      X509_EXTENSION_free(extension);
    }
    X509_sign(cert.get(), issuerKey, EVP_sha256());
    return cert;
  }

  void makeCredentials() {
    // Both keys are freed when this returns, so only the CA certificate outlives it and nothing
    // can sign with the CA again.
    Key caKey = newKey(), key = newKey();
    Cert ca = newCertificate(caKey.get(), "bench CA", nullptr, caKey.get(),
                             {{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"}, {NID_key_usage, "critical,keyCertSign"}});
    Cert leaf = newCertificate(key.get(), "127.0.0.1", ca.get(), caKey.get(),
                               {{NID_basic_constraints, "critical,CA:FALSE"},
                                {NID_key_usage, "critical,digitalSignature"},
                                {NID_ext_key_usage, "serverAuth"},
                                {NID_subject_alt_name, "IP:127.0.0.1"}});
    FILE* out = std::fopen(certificateFile().c_str(), "w");
    if (!out || PEM_write_X509(out, ca.get()) != 1 || std::fclose(out) != 0)
      throw std::runtime_error("the responder cannot write its certificate");
    SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION);
    if (SSL_CTX_use_certificate(ctx_.get(), leaf.get()) != 1 || SSL_CTX_use_PrivateKey(ctx_.get(), key.get()) != 1)
      throw std::runtime_error("the responder cannot use its certificate");
  }

  void acceptAll() {
    while (!stopping_) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      // Failed accepts, including the one after the listener is shut down, return to the stopping_
      // test.
      if (fd < 0) continue;
      // a reply right after the handshake's last flight is not held back waiting for its ACK
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // The fd is recorded before its thread starts, so the destructor's wait covers it.
      std::lock_guard lock(mutex_);
      open_.insert(fd);
      std::thread([this, fd] { serve(fd); }).detach();
    }
  }

  // Serves pipelined requests on one connection. It reads until a head is complete, then until
  // Content-Length body bytes have arrived. For example, a head ending at 100 with Content-Length
  // 5 gives need = 100 + 4 + 5 = 109.
  void serve(int fd) {
    static const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    SSL* ssl = SSL_new(ctx_.get());
    SSL_set_fd(ssl, fd);
    std::string in;
    char buffer[16384];
    auto more = [&] {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n > 0) in.append(buffer, n);
      return n > 0;
    };
    if (SSL_accept(ssl) == 1) {
      for (bool open = true; open;) {
        std::size_t end;
        while (open && (end = in.find("\r\n\r\n")) == std::string::npos) open = more();
        if (!open) break;
        std::string head = in.substr(0, end);
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
        const auto field = head.find("\r\ncontent-length:");
        // 17 is the length of "\r\ncontent-length:". strtoul skips the spaces after the colon.
        const std::size_t need = end + 4 + (field == std::string::npos ? 0 : std::strtoul(&head[field + 17], nullptr, 10));
        while (open && in.size() < need) open = more();
        if (!open) break;
        // Only the consumed request is erased; any following pipelined bytes stay for the next
        // turn.
        in.erase(0, need);
        open = SSL_write(ssl, reply.data(), static_cast<int>(reply.size())) > 0;
      }
    }
    SSL_free(ssl);
    // The fd is closed and removed under the lock, so the destructor never shuts down a number
    // that has already been closed and reused.
    std::lock_guard lock(mutex_);
    ::close(fd);
    open_.erase(fd);
    ended_.notify_all();
  }

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_;
  fs::path folder_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::set<int> open_;
};

// Index p * (n - 1), truncated: with 1000 values, p = 0.99 gives index 989. nth_element reorders
// values, which is why the vector is taken by reference. An empty vector gives 0.
double percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  const auto at = values.begin() + static_cast<std::ptrdiff_t>(p * (values.size() - 1));
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

// range(0) keep-alive connections sending one call; at the responder when `anchor`.
void serve(benchmark::State& state, Call call, bool anchor) {
  // libcurl is set up once per process. A failure is reported by every benchmark that runs.
  static const bool curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!curlReady) return bench::fail(state, "libcurl did not start");
  // The service is built for both sides, because the exchange load is obtained from it even when
  // the responder is measured.
  platform::https_server::Server server({});
  orvane_service::LocalService service(server, {});
  const std::string serviceBase = "https://" + service.host();
  std::string fault;
  const Load load = call == Call::exchange ? exchangeLoad(serviceBase, service.certificateFile(), &fault)
                                           : Load{"/lookup?id=1000000001", "", ""};
  // A failed exchange ends the benchmark before any client threads start.
  if (!fault.empty()) return bench::fail(state, fault.c_str());
  std::optional<Responder> responder;
  if (anchor) responder.emplace();
  std::optional<std::string> clientFault;
  std::vector<double> latencies;
  double seconds = 0;
  {
    Clients clients(static_cast<int>(state.range(0)), anchor ? responder->base() : serviceBase,
                    anchor ? responder->certificateFile() : service.certificateFile(), load);
    // Manual time: each iteration counts the wall time run() measured.
    for (auto _ : state) state.SetIterationTime(clients.run());
    clientFault = clients.fault();
    latencies = clients.latencies();
    seconds = clients.seconds();
  }
  if (clientFault) return bench::fail(state, clientFault->c_str());
  // For example, 16 connections × 64 requests × 10 iterations is 10240 latencies, divided by the
  // summed iteration seconds.
  state.counters["requests_per_s"] = static_cast<double>(latencies.size()) / seconds;
  state.counters["p50_us"] = percentile(latencies, 0.50);
  state.counters["p90_us"] = percentile(latencies, 0.90);
  state.counters["p99_us"] = percentile(latencies, 0.99);
}

void service(benchmark::State& state, Call call) { serve(state, call, false); }
void service_anchor(benchmark::State& state, Call call) { serve(state, call, true); }

// Each benchmark runs with 16 and with 128 connections, timed manually and reported in
// milliseconds.
#define ORVANE_SERVICE_BENCH(fn, name, call) \
  BENCHMARK_CAPTURE(fn, name, call)->Arg(16)->Arg(128)->UseManualTime()->Unit(benchmark::kMillisecond)
ORVANE_SERVICE_BENCH(service, exchange, Call::exchange);
ORVANE_SERVICE_BENCH(service_anchor, exchange, Call::exchange);
ORVANE_SERVICE_BENCH(service, lookup, Call::lookup);
ORVANE_SERVICE_BENCH(service_anchor, lookup, Call::lookup);

}  // namespace
