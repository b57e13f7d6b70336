// Splitting URLs into host, path and port, and the request line built
// from them.
#include <gtest/gtest.h>

#include <string>

#include "request/url_scan.h"
#include "request_fixture.h"

namespace {

struct UrlCase {
    const char* url;
    const char* host;     // null: no host
    const char* path;     // null: no path
    int port;             // -1: not looked at
    bool secure = false;  // an https URL: a secure connection
};

const UrlCase urlCases[] = {
    {"http://server/a/b", "server", "/a/b", 80},
    {"http://server:8080/a", "server", "/a", 8080},
    {"http://server/", "server", "/", 80},
    {"http://server", "server", nullptr, 80},
    {"http://server:8080", "server", nullptr, 8080},
    {"server:81/a", "server", "/a", 81},
    // https, in any case, is the one scheme read: port 443 unless named.
    {"https://server/a", "server", "/a", 443, true},
    {"HtTpS://server:8443/a", "server", "/a", 8443, true},
    {"HTTPS://server", "server", nullptr, 443, true},
    {"https://server:0/a", "server", "/a", 443, true},
    {"https://server:x/a", "server", "/a", 443, true},
    {"xhttps://server/a", "server", "/a", 80},
    {" https://server/a", "server", "/a", 80},
    {"https//server/a", "server", "/a", 80},
    {"https:/server/a", "https", "/server/a", 80},
    {"http://server/https://other/", "server", "/https://other/", 80},
    {"ftp://server:21/a", "server", "/a", 21},
    {"http://server/a//b", "server", "/a//b", 80},
    {"server/a//b", "b", nullptr, 80},
    {"http://server/a?q=1#f", "server", "/a?q=1#f", 80},
    {"http://server?q=1", "server?q=1", nullptr, 80},
    {"http://server:0/a", "server", "/a", 80},
    {"http://server:65536/a", "server", "/a", 80},
    {"http://server:65537/a", "server", "/a", 1},
    {"http://server:-1/a", "server", "/a", 65535},
    {"http://server: 81/a", "server", "/a", 81},
    {"http://server:81x/a", "server", "/a", 81},
    {"http://server:x/a", "server", "/a", 80},
    {"http://server:80:81/a", "server", "/a", 80},
    {"http:///a", nullptr, nullptr, 80},
    {"http://:8080/a", nullptr, "/a", 80},
    {"http://", nullptr, nullptr, -1},
    {"/a", nullptr, nullptr, 80},
    // User information: the name is taken for the host, the port is read
    // from what follows the ':'.
    {"http://user:secret@server/a", "user", "/a", 80},
    {"http://user:8080x@server/a", "user", "/a", 8080},
    // Beyond 32 bits the number stops at the largest 32-bit value, whatever
    // the width of long on the build platform.
    {"http://server:4294967297/a", "server", "/a", 65535},
    {"http://server:-99999999999/a", "server", "/a", 80},
    {"", nullptr, nullptr, 80},
    // An IPv6 address in brackets: the host is what they hold, the port
    // follows the closing bracket.
    {"http://[::1]:8080/a", "::1", "/a", 8080},
    {"http://[::1]/a", "::1", "/a", 80},
    {"https://[2001:db8::1]/a", "2001:db8::1", "/a", 443, true},
    {"http://[2001:db8::1]", "2001:db8::1", nullptr, 80},
    {"http://[::ffff:10.0.0.1]:81", "::ffff:10.0.0.1", nullptr, 81},
    {"[::1]:82/a", "::1", "/a", 82},
    {"http://[fe80::1%eth0]/a", "fe80::1%eth0", "/a", 80},
    // No host to use: a bracket without its mate, empty brackets, brackets
    // around something that is no IPv6 form, or more after the closing one.
    {"http://[::1/a]", nullptr, "/a]", 80},
    {"http://[::1", nullptr, nullptr, 80},
    {"http://[::1:8080/a", nullptr, "/a", 80},
    {"http://::1]/a", nullptr, "/a", 80},
    {"http://server]/a", nullptr, "/a", 80},
    {"http://ser[ver/a", nullptr, "/a", 80},
    {"http://[[::1]]/a", nullptr, "/a", 80},
    {"http://[]/a", nullptr, "/a", 80},
    {"http://[]:8080/a", nullptr, "/a", 80},
    {"http://[server]/a", nullptr, "/a", 80},
    {"http://[::1]x/a", nullptr, "/a", 80},
    {"http://[::1]?q=1", nullptr, nullptr, 80},
    {"http://user@[::1]/a", nullptr, "/a", 80},
};

std::string orNone(const char* text) { return text ? text : "(none)"; }

}  // namespace

using UrlTest = RequestModelTest;

TEST_F(UrlTest, SplitsEveryFormOfUrl) {
    for (const UrlCase& c : urlCases) {
        SCOPED_TRACE(c.url);
        char* host = getUrlHost(c.url);
        char* path = getUrlPath(c.url);
        EXPECT_EQ(orNone(host), orNone(c.host));
        EXPECT_EQ(orNone(path), orNone(c.path));
        if (c.port >= 0) {
            EXPECT_EQ(getUrlPort(c.url), c.port);
        }
        EXPECT_EQ(urlIsSecure(c.url), c.secure);
        qfree(host);
        qfree(path);
    }
    EXPECT_EQ(getUrlHost(nullptr), nullptr);
    EXPECT_EQ(getUrlPath(nullptr), nullptr);
    EXPECT_EQ(getUrlPort(nullptr), 80);
    EXPECT_TRUE(fake::state().boxes.empty());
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
    };
    for (const auto& l : lines) {
        char* line = makeRequestLine("/a", l.method);
        EXPECT_EQ(orNone(line), l.line);
        qfree(line);
    }
    for (int method : {0, 12, -1})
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
    EXPECT_EQ(req->path, nullptr);
    EXPECT_EQ(orNone(req->requestLine), "GET / HTTP/1.0\r\n");

    RequestInfo* withPort = createRequest("http://server:8080", METHOD_DELETE);
    ASSERT_NE(withPort, nullptr);
    EXPECT_EQ(withPort->path, nullptr);
    EXPECT_EQ(withPort->port, 8080);
    EXPECT_EQ(orNone(withPort->requestLine), "DELETE / HTTP/1.0\r\n");

    // A code that names no method makes no record.
    for (int method : {0, 12, -1}) EXPECT_EQ(createRequest("http://server", method), nullptr);
    destroyRequest(withPort);
    destroyRequest(req);
}

// The Host line writes an IPv6 address in brackets, as the URL did, and
// without the port, as for any host.
TEST_F(UrlTest, HostLineKeepsTheBracketsOfAnIpv6Address) {
    const struct {
        const char* url;
        const char* host;  // in the record: what is connected to
        const char* line;  // in the header block
    } cases[] = {
        {"http://[::1]:8080/a", "::1", "[::1]"},
        {"http://[2001:db8::1]/a", "2001:db8::1", "[2001:db8::1]"},
        {"http://127.0.0.1:8080/a", "127.0.0.1", "127.0.0.1"},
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
