/*
 * Runs network checks for a dxtrade broker, stage by stage, and stops at the first stage that
 * fails. It resolves the base URL's host, connects over TCP to the first address that accepts, and
 * probes and verifies TLS for HTTPS. Last, it fetches the login page and looks for a CSRF marker.
 * Each stage records checks in the "dxtrade" area with a hint naming the likely cause, and every
 * wait is bounded by limits.step. No login is attempted.
 */
#include <cstdlib>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "corvax/doctor.hpp"
#include "corvax/peer_text.hpp"
#include "doctor/checks.hpp"
#include "doctor/net_probe.hpp"
#include "dxtrade/session/auth.hpp"
#include "dxtrade/session/headers.hpp"
#include "dxtrade/session/http.hpp"
#include "dxtrade/session/url.hpp"

namespace corvax::doctor {
namespace {

/// Days before expiry from which a valid certificate is worth a warning.
constexpr int kExpirySoonDays = 14;

// SSL_CERT_FILE wins over SSL_CERT_DIR in the note, and a variable set to nothing counts as unset.
std::string trust_store_note() {
    const char* file = std::getenv("SSL_CERT_FILE");
    const char* dir = std::getenv("SSL_CERT_DIR");
    if (file != nullptr && *file != '\0')
        return fmt::format(" (SSL_CERT_FILE is set to {})", peer_text(file));
    if (dir != nullptr && *dir != '\0') return fmt::format(" (SSL_CERT_DIR is set to {})", peer_text(dir));
    return " (the system store; SSL_CERT_FILE is not set)";
}

// This builds e.g. "subject S, names a b, expires T". A missing subject shows "?", and missing
// names or expiry are left out.
std::string describe(const TlsFindings& tls) {
    std::string text = fmt::format("subject {}", tls.subject.empty() ? "?" : peer_text(tls.subject));
    if (!tls.names.empty())
        text += fmt::format(", names {}", peer_text(fmt::format("{}", fmt::join(tls.names, " "))));
    if (!tls.not_after.empty()) text += fmt::format(", expires {}", tls.not_after);
    return text;
}

void check_tls(Recorder& r, const Connected& connected, const BaseUrl& url, const Limits& limits) {
    const TlsFindings tls = probe_tls(connected.socket, url.host, limits.step);
    // A failed handshake is reported on its own, because no certificate details were gathered.
    if (tls.handshake_error) {
        r.fail("TLS", fmt::format("handshake failed: {}", peer_text(*tls.handshake_error)),
               "The server did not complete a TLS handshake: check that base_url names the platform's HTTPS "
               "address and port.");
        return;
    }
    if (tls.verify_result != 0) {
        const std::string detail = fmt::format("{}; {}", peer_text(tls.verify_text), describe(tls));
        std::string hint;
        // The hint follows the first matching cause: host mismatch, then an untrusted issuer, then
        // the validity dates, then a generic text.
        if (tls.host_mismatch) {
            hint = fmt::format(
                "The certificate is not for {}: put in base_url a host name the certificate names "
                "(see names), not an IP address or an alias.",
                peer_text(url.host));
        } else if (tls.untrusted) {
            hint = "The certificate's issuer is not trusted" + trust_store_note() +
                   ". If the platform uses a private CA, set SSL_CERT_FILE to its PEM file (or SSL_CERT_DIR "
                   "to a "
                   "hashed directory); otherwise something between you and the platform intercepts the "
                   "connection.";
        } else if (tls.expired || tls.not_yet_valid) {
            hint =
                "Check this machine's clock; if it is right, the platform's certificate is out of date and "
                "only "
                "the platform can replace it.";
        } else {
            hint = "The certificate does not verify" + trust_store_note() + "; the platform must fix it.";
        }
        r.fail("TLS", detail, hint);
        return;
    }
    // For example, days_left 1 gives "expires in 1 day", 13 warns and 14 is ok. When days_left is
    // absent, the certificate counts as ok.
    if (tls.days_left && *tls.days_left < kExpirySoonDays) {
        r.warn("TLS",
               fmt::format("verified, but expires in {} day{}; {}", *tls.days_left,
                           *tls.days_left == 1 ? "" : "s", describe(tls)),
               "Runs stop working when it expires; tell the platform's operator.");
        return;
    }
    r.ok("TLS", fmt::format("verified; {}", describe(tls)));
}

void check_login_page(Recorder& r, const std::string& base_url, const Limits& limits) {
    dxtrade::HttpSettings settings = dxtrade::session_settings();
    // The connect must finish within one step and the whole request within two.
    settings.connect_timeout = limits.step;
    settings.timeout = limits.step * 2;
    const dxtrade::HttpClient client(settings);
    const std::string url = dxtrade::trim_base_url(base_url);
    auto page = client.send(dxtrade::HttpMethod::Get, url, dxtrade::page_headers());
    if (!page) {
        // An error that carries a response means the server answered, but with a status send
        // treats as an error. Without a response, no HTTP answer came at all.
        if (page.error().response) {
            r.fail("login page",
                   fmt::format("HTTP {} from {}", page.error().response->status, peer_text(url)),
                   "The server answers but not with the login page: check the path in base_url (it should be "
                   "the address you open in a browser to log in).");
        } else {
            r.fail("login page", peer_text(page.error().description),
                   "No answer to the login page request: check base_url and any proxy or firewall.");
        }
        return;
    }
    r.ok("login page", fmt::format("HTTP {}, {} bytes", page->status, page->body.size()));
    // A non-empty token only shows the page looks like the login page; no credentials are sent.
    if (!dxtrade::scrape_csrf(page->body).empty()) {
        r.ok("CSRF marker", "found (no login attempted)");
    } else {
        r.warn("CSRF marker", "the page has no csrf meta tag; the login would go out without a CSRF token",
               "If logging in then fails, base_url probably points at a page other than the platform's login "
               "page.");
    }
}

}  // namespace

std::vector<Check> check_dxtrade(const Config& config, const Limits& limits) {
    Recorder r("dxtrade");
    auto url = parse_base_url(config.broker.base_url);
    if (!url) return r.take();  // the configuration checks already failed it

    auto addresses = resolve(url->host, url->port, limits.step);
    if (!addresses) {
        r.fail("name resolves", fmt::format("{}: {}", peer_text(url->host), peer_text(addresses.error())),
               "Check the host name in base_url, and this machine's DNS and network.");
        return r.take();
    }
    std::vector<std::string> texts;
    // Every resolved address is listed here, while the connect check below names the one that
    // accepted.
    for (const auto& a : *addresses) texts.push_back(a.text);
    r.ok("name resolves", fmt::format("{} -> {}", peer_text(url->host), fmt::join(texts, " ")));

    auto connected = connect_first(*addresses, limits.step);
    if (!connected) {
        r.fail("TCP connect", fmt::format("port {}: {}", url->port, peer_text(connected.error())),
               "Nothing accepts connections there: check the port in base_url, and any firewall or proxy.");
        return r.take();
    }
    r.ok("TCP connect", fmt::format("{} port {}", connected->address, url->port));

    // Plain HTTP skips TLS. After a TLS failure the login page is not requested, but an expiry
    // warning still lets it run.
    if (url->tls) {
        check_tls(r, *connected, *url, limits);
        if (!all_passed(r.peek())) return r.take();
    }
    check_login_page(r, config.broker.base_url, limits);
    return r.take();
}

}  // namespace corvax::doctor
