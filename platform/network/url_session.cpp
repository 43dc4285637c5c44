/*
 * Handles header lookup on requests and responses, and creating and running transfer tasks. A
 * session copies its configuration into each task's Work, together with the request, the body and
 * the completion. resume hands that Work to a global background queue exactly once. There it runs
 * one blocking transfer, turns any exception into an error, and calls the completion unless the
 * transfer was abandoned because the process is ending.
 */
#include "platform/network/url_session.h"

#include <algorithm>
#include <exception>
#include <new>

#include "platform/foundation/process.h"
#include "platform/foundation/queues.h"
#include "platform/network/curl_transfer.h"

namespace platform {

// Only the first match is replaced, and the stored name keeps its case. For example,
// [("Accept","a")] set with ("b","accept") becomes [("Accept","b")]; with no match, ("accept","b")
// is appended.
void URLRequest::setValueForHTTPHeaderField(std::string value, std::string field) {
  for (auto& [name, current] : allHTTPHeaderFields) {
    if (equalsIgnoringASCIICase(name, field)) {
      current = std::move(value);
      return;
    }
  }
  allHTTPHeaderFields.emplace_back(std::move(field), std::move(value));
}

std::optional<std::string> URLRequest::valueForHTTPHeaderField(std::string_view field) const {
  for (const auto& [name, value] : allHTTPHeaderFields)
    if (equalsIgnoringASCIICase(name, field)) return value;
  return std::nullopt;
}

// Every matching field counts, in the order received: "a" then "b" gives "a, b", and no match
// gives nullopt.
std::optional<std::string> HTTPURLResponse::valueForHTTPHeaderField(std::string_view field) const {
  std::optional<std::string> joined;
  for (const auto& [name, value] : headerFields_) {
    if (!equalsIgnoringASCIICase(name, field)) continue;
    if (joined) *joined += ", " + value;
    else joined = value;
  }
  return joined;
}

struct URLSessionDataTask::Work {
  URLRequest request;
  Bytes body;
  URLSessionConfiguration configuration;
  URLSessionCompletion completion;
};

void URLSessionDataTask::resume() {
  // exchange returns the earlier value, so only the first resume, on any thread, goes past this
  // line.
  if (resumed_.exchange(true)) return;
  // The task gives up its Work here; from now on only the worker's closure owns it.
  auto work = std::move(work_);
  // read on the resuming thread: the profile in force when the transfer starts
  Process& process = Process::current();
  auto extraAuthority = process.device().profile().extraCertificateAuthority;
  // the process outlives its background work, so the worker may ask it
  DispatchQueue::global().async([work = std::move(work), extraAuthority = std::move(extraAuthority), &process] {
    network_detail::TransferResult result;
    try {
      // The abandon check asks the process whether it is ending, so a running transfer stops once
      // it is.
      result = network_detail::performTransfer(work->request, work->body, work->configuration, extraAuthority,
                                               [&process] { return process.isEnding(); });
    } catch (const std::bad_alloc&) {
      // The aggregate fills body, response and error in that order and leaves abandoned false, so
      // the completion still runs.
      result = network_detail::TransferResult{std::nullopt, std::nullopt, makeOutOfMemoryURLError()};
    } catch (...) {
      // whatever went wrong inside, the caller still hears exactly once
      result = network_detail::TransferResult{std::nullopt, std::nullopt, makeURLError(NSURLErrorUnknown)};
    }
    // the process is going away: like a phone's, it hears nothing more
    if (result.abandoned) return;
    // taken out first: what the completion holds goes when it has run, and it cannot run twice
    auto completion = std::move(work->completion);
    if (completion) completion(std::move(result.body), std::move(result.response), std::move(result.error));
  });
}

std::shared_ptr<URLSession> URLSession::sessionWithConfiguration(URLSessionConfiguration configuration) {
  // The constructor is private, which is why this uses new and not make_shared.
  return std::shared_ptr<URLSession>(new URLSession(configuration));
}

std::shared_ptr<URLSession> URLSession::sharedSession() {
  // The process's shared slot for URLSession supplies the session; the factory builds one with the
  // default configuration.
  return Process::current().shared<URLSession>(
      [] { return std::shared_ptr<URLSession>(new URLSession(URLSessionConfiguration::defaultSessionConfiguration())); });
}

std::shared_ptr<URLSessionDataTask> URLSession::dataTaskWithRequest(URLRequest request, URLSessionCompletion completion) {
  // The request's own body is moved out and sent as the upload body, so both entry points share
  // one path.
  Bytes body = std::move(request.HTTPBody);
  return uploadTaskWithRequest(std::move(request), std::move(body), std::move(completion));
}

std::shared_ptr<URLSessionDataTask> URLSession::uploadTaskWithRequest(URLRequest request, Bytes body,
                                                                      URLSessionCompletion completion) {
  // Only `body` is sent; whatever the request still carries is dropped, so the Work never holds
  // two bodies.
  request.HTTPBody.clear();
  auto work = std::make_shared<URLSessionDataTask::Work>(
      URLSessionDataTask::Work{std::move(request), std::move(body), configuration_, std::move(completion)});
  return std::make_shared<URLSessionDataTask>(std::move(work));
}

}  // namespace platform
