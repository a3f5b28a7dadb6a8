#include "platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "platform/json.h"
#include "platform/text.h"

namespace qvl::http {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

/// Set while a DeferredClose lives on the thread; the last client it has not closed yet.
thread_local bool deferring = false;
thread_local CURL* deferred_client = nullptr;

void close_deferred() {
  if (deferred_client) curl_easy_cleanup(deferred_client);
  deferred_client = nullptr;
}

size_t discard(char*, size_t size, size_t count, void*) {
  return size * count;
}

void close_client(CURL* h) {
  if (!deferring) return curl_easy_cleanup(h);
  close_deferred();  // an earlier client is no longer on the way to any answer
  // What the handle points to lives in `send`'s frame, which ends before the handle does.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, discard);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  deferred_client = h;
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

struct Transfer {
  const BodySink* sink = nullptr;
  const ReplyHook* on_reply = nullptr;
  bool reply_announced = false;
  Reply reply;
  bool headers_done = false;
  std::optional<std::string> sink_error;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new status line (after a 100 Continue, say) starts the reply afresh.
    t->reply.headers.clear();
    t->headers_done = false;
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos)
      t->reply.status = std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
  } else if (line == "\r\n" || line == "\n") {
    // A redirect that is followed is no reply of its own: only the last one counts.
    bool followed = t->reply.status >= 300 && t->reply.status < 400 && t->reply.status != 304 &&
                    t->reply.header("Location");
    if (t->reply.status >= 200 && !followed) t->headers_done = true;
  } else {
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      t->reply.headers.push_back({trim(line.substr(0, colon)), trim(line.substr(colon + 1))});
    }
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->headers_done = true;
  if (!t->reply_announced && t->on_reply && *t->on_reply) {
    t->reply_announced = true;
    (*t->on_reply)(t->reply);
  }
  if (t->sink && *t->sink) {
    Done ok = (*t->sink)(std::string_view(data, size * count));
    if (!ok) {
      t->sink_error = ok.error();
      return CURL_WRITEFUNC_ERROR;
    }
  }
  return size * count;
}

}  // namespace

std::optional<std::string> Reply::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (ascii_iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

DeferredClose::DeferredClose() : outer_(!deferring) {
  deferring = true;
}

DeferredClose::~DeferredClose() {
  if (!outer_) return;  // the outer one closes it
  deferring = false;
  close_deferred();
}

Exchange send(const Request& request, StatusRule rule, const BodySink& sink,
              const ReplyHook& on_reply) {
  global_init();
  Exchange result;
  std::unique_ptr<CURL, decltype(&close_client)> curl(curl_easy_init(), close_client);
  if (!curl) {
    result.error = "no se pudo crear el cliente HTTP";
    return result;
  }
  CURL* h = curl.get();
  Transfer t;
  t.sink = &sink;
  t.on_reply = &on_reply;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // The services and the engine are spoken to over HTTP/1.1; curl would offer HTTP/2 over TLS.
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Like the common HTTP clients, follow up to ten redirects rather than take a 3xx for the reply.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
  if (request.timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  }
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(request.buffer_size));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  if (rule == StatusRule::FailFrom400) curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);

  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  } else if (request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  }

  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  curl_slist* list = nullptr;
  for (const auto& hd : request.headers)
    list = curl_slist_append(list, (hd.name + ": " + hd.value).c_str());
  // curl would otherwise add "Expect: 100-continue" to larger bodies, and a form content type to
  // every POST or PUT that names none (an empty PUT included); send only what was asked.
  list = curl_slist_append(list, "Expect:");
  bool typed = std::any_of(request.headers.begin(), request.headers.end(),
                           [](const Header& hd) { return ascii_iequals(hd.name, "Content-Type"); });
  if (!typed) list = curl_slist_append(list, "Content-Type:");
  headers.reset(list);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

  CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

  if (code == CURLE_HTTP_RETURNED_ERROR) {
    result.error = request.url + ": status code " + std::to_string(status);
    return result;
  }
  if (code == CURLE_OK || (t.headers_done && status > 0)) {
    t.reply.status = static_cast<int>(status);
    result.reply = std::move(t.reply);
  }
  if (code != CURLE_OK) {
    if (t.sink_error) {
      result.error = *t.sink_error;
    } else {
      std::string text = curl_easy_strerror(code);
      if (errbuf[0]) text += std::string(": ") + errbuf;
      result.error = text;
    }
  }
  return result;
}

Result<TextReply> send_text(const Request& request, StatusRule rule) {
  std::string body;
  BodySink sink = [&body](std::string_view chunk) -> Done {
    if (body.size() + chunk.size() > TEXT_BODY_LIMIT) {
      return fail("el cuerpo de la respuesta pasa del límite de 10485760 bytes");
    }
    body.append(chunk);
    return {};
  };
  Exchange ex = send(request, rule, sink);
  if (!ex.reply) return fail(ex.error.value_or("sin respuesta"));
  TextReply out{std::move(*ex.reply), std::string()};
  if (ex.error) {
    out.body = fail(*ex.error);
  } else {
    // Bodies are nearly always valid: then the text is the body itself, not a copy.
    out.body = is_valid_utf8(body) ? std::move(body) : utf8_lossy(body);
  }
  return out;
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  // The form serialisation of the URL Standard: "*-._" kept, a space as "+".
  auto encode = [](std::string& out, const std::string& s) { out += url_encode(s, "*-._", true); };
  std::string out;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i) out += '&';
    encode(out, pairs[i].first);
    out += '=';
    encode(out, pairs[i].second);
  }
  return out;
}

}  // namespace qvl::http
