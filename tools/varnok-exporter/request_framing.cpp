// SPDX-License-Identifier: MIT
#include "request_framing.h"

#include <cstring>
#include <string_view>

#include "header_text.h"

namespace varnok::exporter {

namespace {

// Whether every character of text is a letter, a digit or one of others.
bool alphanumeric_or(std::string_view text, std::string_view others) {
    // Empty text passes the loop, so callers that need at least one character test for that
    // themselves.
    for (const char c : text) {
        const bool alphanumeric =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alphanumeric && others.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// The characters of a token (RFC 9110, 5.6.2).
bool is_token(std::string_view text) {
    return !text.empty() && alphanumeric_or(text, "!#$%&'*+-.^_`|~");
}

// A host and an optional port: the characters of a registered name, an
// IPv4 or a bracketed IPv6 address, and ':' (RFC 3986, 3.2.2).
bool is_host(std::string_view text) {
    return alphanumeric_or(text, "-._~!$&'()*+,;=:%[]");
}

// Signs, spaces and empty text fail. The digits are never converted to a number, so a very long
// length cannot overflow.
bool is_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Called once per header line. The flags only ever go from false to true, so a later good line
// cannot hide an earlier bad one. A null key becomes an empty name, which is no token and so marks
// the request malformed.
extern "C" MHD_Result take_header(void *context, MHD_ValueKind, const char *key,
                                  const char *value) {
    RequestHeaders::Seen &headers = *static_cast<RequestHeaders::Seen *>(context);
    const std::string_view name(key != nullptr ? key : "");
    const std::string_view text = trim(value != nullptr ? value : "");
    if (!is_token(name)) {
        headers.malformed = true;
    } else if (same_ignoring_case(name, MHD_HTTP_HEADER_HOST)) {
        ++headers.hosts;
        headers.bad_host = headers.bad_host || !is_host(text);
    } else if (same_ignoring_case(name, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
        // Repeated lengths are compared as text with the first: "5" and "5" agree, while "5" and
        // "05" conflict though the number is the same.
        if (headers.lengths++ == 0) {
            headers.first_length = text;
        } else if (text != headers.first_length) {
            headers.conflicting_lengths = true;
        }
        headers.bad_length = headers.bad_length || !is_digits(text);
        // Any character but '0' means content: "0" and "000" announce none, "10" does.
        headers.content = headers.content || text.find_first_not_of('0') != std::string_view::npos;
    } else if (same_ignoring_case(name, MHD_HTTP_HEADER_TRANSFER_ENCODING)) {
        headers.transfer_coding = true;
        // A transfer coding gives no length up front, so it counts as content whatever its value.
        headers.content = true;
    } else if (same_ignoring_case(name, MHD_HTTP_HEADER_EXPECT)) {
        headers.expect = text;
    }
    // MHD_YES keeps the iteration going, so that every header is seen even after a bad one.
    return MHD_YES;
}

constexpr Refusal bad_request(const char *body) {
    return Refusal{MHD_HTTP_BAD_REQUEST, body};
}

} // namespace

RequestHeaders::RequestHeaders(MHD_Connection *connection) {
    (void)MHD_get_connection_values(connection, MHD_HEADER_KIND, take_header, &seen_);
}

std::optional<Refusal> RequestHeaders::framing(const char *version) const {
    // The first check that fails picks the answer, so a malformed line is reported before any Host
    // or length problem.
    if (seen_.malformed) {
        return bad_request("A header line is malformed.\n");
    }
    // Only HTTP/1.1 must send a Host; with another version or a null one it may be missing, but a
    // repeated or bad one is still refused.
    const bool http_1_1 = version != nullptr && std::strcmp(version, MHD_HTTP_VERSION_1_1) == 0;
    if (seen_.hosts > 1 || (seen_.hosts == 0 && http_1_1) || seen_.bad_host) {
        return bad_request("The request needs one Host header with a host.\n");
    }
    if (seen_.bad_length || seen_.conflicting_lengths) {
        return bad_request("The Content-Length headers are no single length.\n");
    }
    if (seen_.lengths > 0 && seen_.transfer_coding) {
        return bad_request("Content-Length and Transfer-Encoding exclude each other.\n");
    }
    return std::nullopt;
}

std::optional<Refusal> RequestHeaders::content() const {
    // Checked before the content, so a request with both an unknown expectation and a body gets
    // the 417, not the 413. An empty Expect counts as absent.
    if (!seen_.expect.empty() && !same_ignoring_case(seen_.expect, "100-continue")) {
        return Refusal{MHD_HTTP_EXPECTATION_FAILED, "Only 100-continue can be expected.\n"};
    }
    if (seen_.content) {
        return Refusal{MHD_HTTP_CONTENT_TOO_LARGE, "No request takes content.\n"};
    }
    return std::nullopt;
}

} // namespace varnok::exporter
