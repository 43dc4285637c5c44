/*
 * Sends named calls to a remote service and hands back their answers through a completion. A call
 * builds a JSON envelope of application facts, enciphers the merged parameters under a key taken
 * from the bundle identifier, and posts them. handleReply then stores any identifier and token the
 * reply carries, and deciphers the payload under the same kind of key. Every static entry point
 * works on the one instance that oneInst gives, whose fields are guarded by mutex_ and whose saved
 * values live in stKey_.
 */
#include "service_client/service_exchange.h"

#include <algorithm>

#include "platform/foundation/bundle.h"
#include "platform/foundation/json.h"
#include "platform/foundation/process.h"
#include "platform/foundation/queues.h"
#include "platform/network/url_error.h"
#include "platform/network/url_session.h"
#include "service_client/exchange_key.h"
#include "service_client/protocol_literals.h"
#include "service_client/string_cipher.h"

using nlohmann::json;
using platform::Bundle;
using platform::Bytes;
using platform::Error;

// The error for each failure that is neither a transfer error nor a JSON parse error: the literal
// error domain, code 0 and no message.
platform::Error exchangeError() { return Error{qv_literal::errorDomain(), 0, ""}; }

namespace {

// A token that cannot travel in a header field is not sent: a field value holds no control
// character but HTAB, and a request with one is refused before the service can replace the token.
bool fitsInHeader(const std::string& value) {
  // Bytes are taken as unsigned, so UTF-8 bytes of 0x80 and above pass. "a\tb" fits, while "a\nb"
  // or a value holding 0x7f does not.
  return std::none_of(value.begin(), value.end(), [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

// With no host in the bundle's info there is no address, and the call later fails as a bad URL.
// Only the first "%@" of the prefix format is replaced, by the host as qv_literal::hostWithData
// renders it.
std::optional<std::string> serviceURL() {
  const auto host = Bundle::main()->infoString(kServiceHostInfoKey);
  if (!host) return std::nullopt;
  std::string prefix = qv_literal::urlPrefixFormat();
  const auto placeholder = prefix.find("%@");
  prefix.replace(placeholder, 2, qv_literal::hostWithData(*host));
  return prefix + qv_literal::serverComponent();
}

// The completion is dispatched asynchronously, so the caller has returned before it runs. With no
// completion, nothing is queued.
void failOnBackground(QVCompletion onComplete, Error error) {
  if (!onComplete) return;
  platform::DispatchQueue::global().async([onComplete = std::move(onComplete), error = std::move(error)] {
    onComplete(std::nullopt, error);
  });
}

}  // namespace

// Every static method below goes through this instance, so they all read and write the same fields
// and the same stKey_ store.
std::shared_ptr<QVServerConnect> QVServerConnect::oneInst() {
  return platform::Process::current().shared<QVServerConnect>([] { return std::make_shared<QVServerConnect>(); });
}

// The cached payload is read from its file before any call, so a payload saved in an earlier run
// is available at once. The identifier starts as the value saved in the store.
QVServerConnect::QVServerConnect() : resources1_(std::make_unique<AFL_PREFIXDevice>()) {
  resources1_->qv_count();
  extKey_ = stKey_.get(qv_literal::index());
}

// The key is computed afresh on each use. Enciphering a request and deciphering its reply both
// call this.
std::string QVServerConnect::exchangeKey() { return exchangeKeyFor(Bundle::main()->bundleIdentifier()); }

void QVServerConnect::qv_callNow(const std::optional<std::string>& callName, const std::optional<json>& params,
                                 QVCompletion onComplete) {
  oneInst()->_callServer(callName, params, std::move(onComplete));
}

std::optional<std::string> QVServerConnect::neExtKey() {
  auto self = oneInst();
  std::lock_guard lock(self->mutex_);
  return self->extKey_;
}

void QVServerConnect::resExtKey(const json& value) {
  if (!value.is_string()) return;
  const auto& text = value.get_ref<const std::string&>();
  // an empty text is no identifier: it never replaces one
  if (text.empty()) return;
  auto self = oneInst();
  std::lock_guard lock(self->mutex_);  // field and keychain item change together
  if (self->extKey_ == text) return;
  self->extKey_ = text;
  self->stKey_.set(qv_literal::index(), text);
}

std::optional<std::string> QVServerConnect::getExtRaw() { return oneInst()->stKey_.get(qv_literal::tag1()); }

// Unlike resExtKey, this stores an empty text too; non-text values are ignored.
void QVServerConnect::resetExtsAll(const json& value) {
  if (!value.is_string()) return;
  oneInst()->stKey_.set(qv_literal::tag1(), value.get_ref<const std::string&>());
}

void QVServerConnect::setExts(std::string value) {
  auto self = oneInst();
  std::lock_guard lock(self->mutex_);
  self->esList_ = std::move(value);
}

std::optional<json> QVServerConnect::extsList() const {
  std::lock_guard lock(mutex_);
  return extsList_;
}

void QVServerConnect::setExtsList(std::optional<json> value) {
  std::lock_guard lock(mutex_);
  extsList_ = std::move(value);
}

void QVServerConnect::_callServer(const std::optional<std::string>& callName, const std::optional<json>& params,
                                  QVCompletion onComplete) {
  auto session = platform::URLSession::sessionWithConfiguration(
      platform::URLSessionConfiguration::defaultSessionConfiguration());

  // With no address, or one that does not parse, the request stays empty. That failure is reported
  // only after the body is built, so a missing call name is reported first.
  const auto address = serviceURL();
  const auto url = address ? platform::URL::parse(*address) : std::nullopt;
  std::optional<platform::URLRequest> request;
  if (url) {
    request.emplace(*url);
    request->setValueForHTTPHeaderField(qv_literal::applicationJSON(), qv_literal::contentType());
    request->setValueForHTTPHeaderField(qv_literal::applicationJSON(), qv_literal::accept());
    const auto token = getExtRaw();
    // The arguments are the value, then the field name. A missing or unfit token is sent as "-"
    // rather than left out.
    request->setValueForHTTPHeaderField(token && fitsInHeader(*token) ? *token : "-", qv_literal::cdnRayKey());
    request->HTTPMethod = qv_literal::post();
  }

  const auto bundle = Bundle::main();
  json envelope = json::object();
  if (auto id = bundle->bundleIdentifier()) envelope[qv_literal::bb()] = *id;
  envelope[qv_literal::system()] = "ios";
  if (auto v = bundle->infoString(qv_literal::shortVersionKey())) envelope[qv_literal::version()] = *v;
  if (auto in = neExtKey()) envelope[qv_literal::in()] = *in;

  // callNext supplies the base parameters. Entries of an object params replace those with the same
  // name, and params of any other kind are ignored.
  json parameters = callNext();
  if (params && params->is_object())
    for (const auto& [name, value] : params->items()) parameters[name] = value;

  // Without a call name, the completion runs at once on the caller's thread, unlike the later
  // failures, which go to a background queue.
  if (!callName) {
    if (onComplete) onComplete(std::nullopt, exchangeError());
    return;
  }
  // The call name is set after the merge, so it overrides any params entry of the same name.
  parameters[qv_literal::c1()] = *callName;

  const std::string key = exchangeKey();
  std::string body;
  try {
    envelope[qv_literal::data()] = QVExtStore::add(platform::JSONDataWithObject(parameters), key);
    body = platform::JSONDataWithObject(envelope);
  } catch (const json::exception&) {
    failOnBackground(std::move(onComplete), exchangeError());
    return;
  }

  // This is sampled when the request is made, not when the reply arrives. handleReply keeps the
  // reply's token only if it was false.
  const bool tunnelUpAtRequest = isLoading();
  if (!request) {
    failOnBackground(std::move(onComplete),
                     Error{std::string(platform::NSURLErrorDomain), platform::NSURLErrorBadURL, "unsupported URL"});
    return;
  }

  auto self = oneInst();
  auto task = session->uploadTaskWithRequest(
      std::move(*request), platform::toBytes(body),
      [self, name = *callName, tunnelUpAtRequest, onComplete = std::move(onComplete)](
          std::optional<Bytes> replyBody, std::optional<platform::HTTPURLResponse> response,
          std::optional<Error> error) {
        std::optional<std::string> token;
        if (response) token = response->valueForHTTPHeaderField(qv_literal::cdnRayKey());
        self->handleReply(name, tunnelUpAtRequest, replyBody, token, error, onComplete);
      });
  task->resume();
}

// Checks run in order, and each failure completes at once: a transfer error, text that is not
// UTF-8, JSON that does not parse, then a reply that is not an object. A missing body reads as
// empty text, which fails the parse.
void QVServerConnect::handleReply(const std::string& callName, bool tunnelUpAtRequest,
                                  const std::optional<Bytes>& body, const std::optional<std::string>& token,
                                  const std::optional<Error>& transferError, const QVCompletion& onComplete) {
  // The completion runs on whatever thread the session hands the reply to; a null completion is
  // skipped.
  auto complete = [&](std::optional<json> result, std::optional<Error> error) {
    if (onComplete) onComplete(std::move(result), std::move(error));
  };
  if (transferError) return complete(std::nullopt, transferError);

  const std::string_view text = body ? platform::asText(*body) : std::string_view();
  if (!platform::isValidUTF8(text)) return complete(std::nullopt, exchangeError());

  auto parsed = platform::JSONObjectWithData(text);
  if (!parsed.value) return complete(std::nullopt, parsed.error);
  json& reply = *parsed.value;
  if (!reply.is_object()) return complete(std::nullopt, exchangeError());

  // The identifier is stored only when the reply carries one. The header token is stored with it
  // only when the tunnel was down at request time and the response had that header.
  if (auto in = reply.find(qv_literal::in()); in != reply.end()) {
    resExtKey(*in);
    if (!tunnelUpAtRequest && token) resetExtsAll(*token);
  }

  const auto rp = reply.find(qv_literal::rp());
  // A reply without a payload succeeds with no result.
  if (rp == reply.end()) return complete(std::nullopt, std::nullopt);
  if (!rp->is_string()) return complete(std::nullopt, exchangeError());
  // the raw payload runs to megabytes: moved on, never copied
  if (callName == qv_literal::callNew()) return complete(std::move(*rp), std::nullopt);

  // Every other call has its payload deciphered under the bundle's key and then parsed. A decipher
  // failure gives exchangeError, and a parse failure gives its own error.
  const auto plain = QVExtStore::remove(rp->get_ref<const std::string&>(), exchangeKey());
  if (!plain) return complete(std::nullopt, exchangeError());
  auto result = platform::JSONObjectWithData(*plain);
  if (!result.value) return complete(std::nullopt, result.error);
  complete(std::move(result.value), std::nullopt);
}
