// Reading URLs into scheme, userinfo, host, port and request target, and
// the request line built from them.
#include <gtest/gtest.h>

#include <string>

#include "request/url_scan.h"
#include "request_fixture.h"

namespace {

// What a record made from a URL holds; null host: the URL is refused.
struct UrlCase {
    const char* url;
    const char* host;               // null: refused, no record
    int port = 0;
    const char* target = nullptr;   // the request line's target
    bool secure = false;
    const char* user = nullptr;     // null: no userinfo
    const char* password = nullptr;
};

UrlCase refused(const char* url) { return UrlCase{url, nullptr}; }

const UrlCase urlCases[] = {
    {"http://server/a/b", "server", 80, "/a/b"},
    {"http://server:8080/a", "server", 8080, "/a"},
    {"http://server/", "server", 80, "/"},
    {"http://server/a//b", "server", 80, "/a//b"},
    {"http://server/https://other/", "server", 80, "/https://other/"},
    // No path: the root is asked for.
    {"http://server", "server", 80, "/"},
    {"http://server:8080", "server", 8080, "/"},
    // No scheme, or "//" alone: plain http.
    {"server:81/a", "server", 81, "/a"},
    {"server/a//b", "server", 80, "/a//b"},
    {"//server/a", "server", 80, "/a"},
    {"server", "server", 80, "/"},
    // The scheme in any case; https is port 443 unless another is named.
    {"HTTP://server/a", "server", 80, "/a"},
    {"hTTp://server:443/a", "server", 443, "/a"},
    {"https://server/a", "server", 443, "/a", true},
    {"HtTpS://server:8443/a", "server", 8443, "/a", true},
    {"HTTPS://server", "server", 443, "/", true},
    {"https://server:80/a", "server", 80, "/a", true},
    // With no "//" after it, "https:" is a host and its empty port.
    {"https:/server/a", "https", 80, "/server/a"},
    // The query goes out, with the root when there is no path; the fragment
    // never does.
    {"http://server/a?q=1#f", "server", 80, "/a?q=1"},
    {"http://server?q=1", "server", 80, "/?q=1"},
    {"http://h:8080?x=1", "h", 8080, "/?x=1"},
    {"server?x=http://other/", "server", 80, "/?x=http://other/"},
    {"http://server#f", "server", 80, "/"},
    {"http://server/a#f?g", "server", 80, "/a"},
    {"http://server/a?q=1#", "server", 80, "/a?q=1"},
    {"http://server?#", "server", 80, "/?"},
    // Escapes go out as they are, bad ones too.
    {"http://server/%7Euser/a%20b?x=%2F", "server", 80, "/%7Euser/a%20b?x=%2F"},
    {"http://server/a%zz%", "server", 80, "/a%zz%"},
    // Ports: decimal digits, 1 to 65535; an empty one is the default.
    {"http://server:1/a", "server", 1, "/a"},
    {"http://server:65535/a", "server", 65535, "/a"},
    {"http://server:0080/a", "server", 80, "/a"},
    {"http://server:/a", "server", 80, "/a"},
    {"http://server:", "server", 80, "/"},
    {"https://server:?q", "server", 443, "/?q", true},
    // IPv6 addresses in brackets.
    {"http://[::1]:8080/a", "::1", 8080, "/a"},
    {"http://[::1]/a", "::1", 80, "/a"},
    {"https://[2001:db8::1]/a", "2001:db8::1", 443, "/a", true},
    {"http://[2001:db8::1]", "2001:db8::1", 80, "/"},
    {"http://[::ffff:10.0.0.1]:81", "::ffff:10.0.0.1", 81, "/"},
    {"[::1]:82/a", "::1", 82, "/a"},
    {"http://[::1]?q=1", "::1", 80, "/?q=1"},
    {"http://[::1]:/a", "::1", 80, "/a"},
    // Userinfo: before the authority's last '@', split at its first ':',
    // both halves decoded.
    {"http://user:secret@server/a", "server", 80, "/a", false, "user", "secret"},
    {"http://user@server/a", "server", 80, "/a", false, "user", ""},
    {"http://user:@server/a", "server", 80, "/a", false, "user", ""},
    {"http://:pw@server/a", "server", 80, "/a", false, "", "pw"},
    {"http://@server/a", "server", 80, "/a", false, "", ""},
    {"https://us%40er:p%3Ass%25@server:8443/a", "server", 8443, "/a", true, "us@er", "p:ss%"},
    {"http://a@b:c@server/a", "server", 80, "/a", false, "a@b", "c"},
    {"http://user:pa:ss@server/a", "server", 80, "/a", false, "user", "pa:ss"},
    {"http://%41%6a:%6A%2f@h/", "h", 80, "/", false, "Aj", "j/"},
    {"http://u%C3%A9:%ff@h/", "h", 80, "/", false, "u\xc3\xa9", "\xff"},
    {"http://[x]:y@h/", "h", 80, "/", false, "[x]", "y"},
    {"http://[::1]@h/a", "h", 80, "/a", false, "[", ":1]"},
    {"http://user@[::1]:8080/a", "::1", 8080, "/a", false, "user", ""},
    {"user:pw@server/a", "server", 80, "/a", false, "user", "pw"},
    // The authority ends at the first '/', '?' or '#': an '@' after it is
    // the path's, the query's or the fragment's.
    {"http://evil.test?@good.test/", "evil.test", 80, "/?@good.test/"},
    {"http://evil.test#@good.test/", "evil.test", 80, "/"},
    {"http://evil.test/@good.test/", "evil.test", 80, "/@good.test/"},
    // Any scheme but http and https, and text before "//" that is no scheme.
    refused("ftp://server/a"),
    refused("FTP://server:21/a"),
    refused("htps://server/a"),
    refused("xhttps://server/a"),
    refused("file:///etc/passwd"),
    refused("://server/a"),
    refused("1http://server/a"),
    refused("https//server/a"),
    refused("h:8080//a"),
    refused("user:pw@server://a"),
    // Ports out of range or not in digits alone.
    refused("http://server:0/a"),
    refused("https://server:0/a"),
    refused("http://server:65536/a"),
    refused("http://server:99999/a"),
    refused("http://server:-1/a"),
    refused("http://server:+80/a"),
    refused("http://server:abc/a"),
    refused("http://server:80abc/a"),
    refused("http://server:80:81/a"),
    refused("http://server:4294967377/a"),
    refused("http://server:18446744073709551696/a"),
    refused("http://[::1]:0/a"),
    refused("http://[::1]:x/a"),
    // No host.
    refused(""),
    refused("http://"),
    refused("http:///a"),
    refused("http://:8080/a"),
    refused("http://?q=1"),
    refused("/a"),
    refused("?q=1"),
    refused("#f"),
    refused("http://user@/a"),
    refused("http://user:pw@:8080/a"),
    // Brackets: around an IPv6 address only, nothing but the port after
    // them, never in a host without them.
    refused("http://[a:b]/a"),
    refused("http://[fe80::1%25lo]/a"),
    refused("http://[fe80::1%eth0]/a"),
    refused("http://[127.0.0.1]/a"),
    refused("http://[server]/a"),
    refused("http://[]/a"),
    refused("http://[]:8080/a"),
    refused("http://[::1/a]"),
    refused("http://[::1"),
    refused("http://[::1:8080/a"),
    refused("http://::1]/a"),
    refused("http://server]/a"),
    refused("http://ser[ver/a"),
    refused("http://[[::1]]/a"),
    refused("http://[::1]]/a"),
    refused("http://[::1]x/a"),
    refused("http://u@[::1]x/a"),
    // Userinfo that does not decode, or decodes to a control byte.
    refused("http://us%4@h/"),
    refused("http://u:%zz@h/"),
    refused("http://u:p%@h/"),
    refused("http://u:p%4@h/"),
    refused("http://u%0d%0aX:p@h/"),
    refused("http://u:%00@h/"),
    refused("http://u:%7F@h/"),
    refused("http://%09:p@h/"),
    // A backslash in the authority, which some readers take for a '/'.
    refused("http://evil.test\\@good.test/"),
    refused("http://h\\x/a"),
};

std::string orNone(const char* text) { return text ? text : "(none)"; }

}  // namespace

using UrlTest = RequestModelTest;

TEST_F(UrlTest, ReadsEveryFormOfUrl) {
    for (const UrlCase& c : urlCases) {
        SCOPED_TRACE(c.url);
        qallocResetCount();
        RequestInfo* req = createRequest(c.url, METHOD_GET);
        if (!c.host) {
            EXPECT_EQ(req, nullptr);
            EXPECT_EQ(qallocCount(), 0) << "a refused URL allocated";
            continue;
        }
        ASSERT_NE(req, nullptr);
        EXPECT_EQ(orNone(req->host), c.host);
        EXPECT_EQ(req->port, c.port);
        EXPECT_EQ(orNone(req->path), c.target);
        EXPECT_EQ(orNone(req->requestLine), std::string("GET ") + c.target + " HTTP/1.0\r\n");
        EXPECT_EQ(req->secure, c.secure ? 1 : 0);
        EXPECT_EQ(orNone(req->user), orNone(c.user));
        EXPECT_EQ(orNone(req->password), orNone(c.password));
        destroyRequest(req);
    }
    EXPECT_EQ(createRequest(nullptr, METHOD_GET), nullptr);
    EXPECT_EQ(liveHead(), listAtStart);
    EXPECT_TRUE(fake::state().boxes.empty());
}

// The user and password never reach the request line or the header block.
TEST_F(UrlTest, UserinfoStaysOutOfTheRequest) {
    const struct {
        const char* url;
        const char* line;
        const char* host;
    } cases[] = {
        {"http://alice:s3cret@server:8080/a?b", "GET /a?b HTTP/1.0\r\n", "server:8080"},
        {"https://alice:s3cret@[::1]/", "GET / HTTP/1.0\r\n", "[::1]"},
        {"alice:s3cret@server", "GET / HTTP/1.0\r\n", "server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        RequestInfo* req = createRequest(c.url, METHOD_GET);
        ASSERT_NE(req, nullptr);
        makeHeaders(req);
        EXPECT_EQ(orNone(req->requestLine), c.line);
        EXPECT_EQ(orNone(req->headers), standardBlock(c.host));
        EXPECT_STREQ(req->user, "alice");
        EXPECT_STREQ(req->password, "s3cret");
        destroyRequest(req);
    }
}

TEST_F(UrlTest, UrlWithoutUserinfoKeepsEverythingElse) {
    const struct {
        const char* url;
        const char* shown;  // null: refused
    } cases[] = {
        {"http://user:pw@h:8080/a?x#f", "http://h:8080/a?x#f"},
        {"HTTPS://a@b:c@[::1]/", "HTTPS://[::1]/"},
        {"http://@h/", "http://h/"},
        {"user:pw@h/a@b", "h/a@b"},
        {"//u:p@h", "//h"},
        {"http://h/a@b", "http://h/a@b"},
        {"http://evil.test?@good.test/", "http://evil.test?@good.test/"},
        {"http://h", "http://h"},
        {"ftp://u:p@h/", nullptr},
        {"http://u:%zz@h/", nullptr},
        {nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(orNone(c.url));
        char* shown = urlWithoutUserinfo(c.url);
        EXPECT_EQ(orNone(shown), orNone(c.shown));
        qfree(shown);
    }
    EXPECT_TRUE(fake::state().boxes.empty());

    // A copy that cannot be made shows its box and gives nothing.
    for (const char* url : {"http://h/", "http://u@h/"}) {
        fake::reset();
        qallocFailAt(1);
        EXPECT_EQ(urlWithoutUserinfo(url), nullptr) << url;
        qallocFailAt(0);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{"new failed: url"}) << url;
    }
}

// A MOVE or COPY destination keeps its own text, but userinfo in it would
// go to the server: it is found wherever a URL reading finds an authority.
TEST_F(UrlTest, DestinationUserinfoIsFound) {
    const struct {
        const char* text;
        bool userinfo;
    } cases[] = {
        {"http://u:p@h/b", true},
        {"https://u@h:8080/b", true},
        {"//u@h/b", true},
        {"ftp://u@h/b", true},
        {"u:p@h/b", true},
        {"http://h/b", false},
        {"http://h/b@c", false},
        {"http://h?x=@y", false},
        {"http://h#@y", false},
        {"/dav/b@c", false},
        {"b@c/d", true},
        {"", false},
        {nullptr, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(urlHasUserinfo(c.text), c.userinfo) << orNone(c.text);
}

TEST_F(UrlTest, RequestLineNamesTheMethodAndPath) {
    struct {
        int method;
        const char* line;
    } lines[] = {
        {METHOD_GET, "GET /a HTTP/1.0\r\n"},
        {METHOD_HEAD, "HEAD /a HTTP/1.0\r\n"},
        {METHOD_POST, "POST /a HTTP/1.0\r\n"},
        {METHOD_OPTIONS, "OPTIONS /a HTTP/1.0\r\n"},
        {METHOD_MKCOL, "MKCOL /a HTTP/1.0\r\n"},
        {METHOD_PROPFIND, "PROPFIND /a HTTP/1.0\r\n"},
        {METHOD_PROPPATCH, "PROPPATCH /a HTTP/1.0\r\n"},
        {METHOD_PUT, "PUT /a HTTP/1.0\r\n"},
        {METHOD_DELETE, "DELETE /a HTTP/1.0\r\n"},
        {METHOD_MOVE, "MOVE /a HTTP/1.0\r\n"},
        {METHOD_COPY, "COPY /a HTTP/1.0\r\n"},
        {METHOD_LOCK, "LOCK /a HTTP/1.0\r\n"},
        {METHOD_UNLOCK, "UNLOCK /a HTTP/1.0\r\n"},
    };
    for (const auto& l : lines) {
        char* line = makeRequestLine("/a", l.method);
        EXPECT_EQ(orNone(line), l.line);
        qfree(line);
    }
    for (int method : {0, 14, -1})
        EXPECT_EQ(makeRequestLine("/a", method), nullptr) << method;
    EXPECT_EQ(makeRequestLine(nullptr, METHOD_GET), nullptr);
    EXPECT_EQ(makeRequestLine("", METHOD_GET), nullptr);
}

TEST_F(UrlTest, LongPathIsSentWhole) {
    std::string path = "/";
    while (path.size() < 6000) path += "segment-of-a-long-path/";
    RequestInfo* req = createRequest(("http://server" + path).c_str(), METHOD_GET);
    ASSERT_NE(req, nullptr);
    ASSERT_NE(req->requestLine, nullptr);
    EXPECT_EQ(std::string(req->requestLine), "GET " + path + " HTTP/1.0\r\n");
    destroyRequest(req);
}

TEST_F(UrlTest, HostWithoutPathAsksForTheRoot) {
    RequestInfo* req = createRequest("http://server", METHOD_GET);
    ASSERT_NE(req, nullptr);
    EXPECT_STREQ(req->path, "/");
    EXPECT_EQ(orNone(req->requestLine), "GET / HTTP/1.0\r\n");

    RequestInfo* withPort = createRequest("http://server:8080", METHOD_DELETE);
    ASSERT_NE(withPort, nullptr);
    EXPECT_STREQ(withPort->path, "/");
    EXPECT_EQ(withPort->port, 8080);
    EXPECT_EQ(orNone(withPort->requestLine), "DELETE / HTTP/1.0\r\n");

    // A code that names no method makes no record.
    for (int method : {0, 14, -1}) EXPECT_EQ(createRequest("http://server", method), nullptr);
    destroyRequest(withPort);
    destroyRequest(req);
}

// The Host line writes an IPv6 address in brackets, as the URL did, and
// its port after them, as for any host.
TEST_F(UrlTest, HostLineKeepsTheBracketsOfAnIpv6Address) {
    const struct {
        const char* url;
        const char* host;  // in the record: what is connected to
        const char* line;  // in the header block
    } cases[] = {
        {"http://[::1]:8080/a", "::1", "[::1]:8080"},
        {"http://[2001:db8::1]/a", "2001:db8::1", "[2001:db8::1]"},
        {"http://127.0.0.1:8080/a", "127.0.0.1", "127.0.0.1:8080"},
        {"http://server/a", "server", "server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        RequestInfo* req = createRequest(c.url, METHOD_GET);
        ASSERT_NE(req, nullptr);
        EXPECT_STREQ(req->host, c.host);
        makeHeaders(req);
        EXPECT_EQ(orNone(req->headers), standardBlock(c.line));
        destroyRequest(req);
    }
    // A bracket without its mate leaves no host, so no record.
    for (const char* url : {"http://[::1/a", "http://[]/a", "http://a]/b"}) {
        EXPECT_EQ(createRequest(url, METHOD_GET), nullptr) << url;
    }
    EXPECT_EQ(liveHead(), listAtStart);
    EXPECT_TRUE(fake::state().boxes.empty());
}

TEST_F(UrlTest, UrlWithControlByteOrSpaceIsRefused) {
    const char* urls[] = {
        "http://server/a\r\nX-Injected: 1",
        "http://ser\nver/a",
        "http://server/a\tb",
        "\x01http://server/a",
        "http://server/a\x1f",
        "http://server/a\x7f",
        "http://server/a b",
        " http://server/a",
        "http://server/a ",
        "http://ser ver/a",
    };
    for (const char* url : urls) {
        SCOPED_TRACE(url);
        qallocResetCount();
        EXPECT_EQ(createRequest(url, METHOD_GET), nullptr);
        EXPECT_EQ(qallocCount(), 0);
    }
    EXPECT_EQ(liveHead(), listAtStart);
    EXPECT_TRUE(fake::state().boxes.empty());

    // Bytes above 0x7F are not control bytes and pass unchanged.
    RequestInfo* req = createRequest("http://server/caf\xc3\xa9\xff", METHOD_GET);
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(orNone(req->requestLine), "GET /caf\xc3\xa9\xff HTTP/1.0\r\n");
    destroyRequest(req);
}
