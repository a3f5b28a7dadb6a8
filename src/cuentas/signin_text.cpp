// The texts of the browser sign-in: random tokens, percent-encoding and the loopback page.
#include "cuentas/signin_text.h"

#include "platform/crypto.h"
#include "platform/text.h"

namespace qvl {
namespace {

/// Replaces every `from` left to right; inserted text is not searched again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  for (;;) {
    size_t at = text.find(from);
    out.append(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    out.append(to);
    text.remove_prefix(at + from.size());
  }
}

}  // namespace

const std::string_view LOOPBACK_PAGE_TEMPLATE =
    "<!doctype html><meta charset=\"utf-8\"><title>Quorvel Launcher</title>\n"
    "<body style=\"margin:0;height:100vh;display:grid;place-items:center;background:#0d0d14;"
    "color:#f4f1ee;font:16px Segoe UI,system-ui,sans-serif\">\n"
    "<div style=\"text-align:center\"><h1 style=\"font-size:26px;margin:0 0 10px\">TITULO</h1>"
    "<p style=\"color:#a8a8b4;margin:0\">MENSAJE</p></div>";

std::string random_base64url(size_t n) {
  return base64url_nopad(random_bytes(n));
}

std::string percent_encode(std::string_view text) {
  return url_encode(text, "-_.~", false);
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string loopback_page(bool success, std::string_view message) {
  // The title goes in first, so that a placeholder word inside the message stays as it is.
  std::string page = replace_all(LOOPBACK_PAGE_TEMPLATE, "TITULO",
                                 success ? "¡Listo!" : "No se pudo iniciar sesión");
  return replace_all(page, "MENSAJE", html_escape(message));
}

}  // namespace qvl
