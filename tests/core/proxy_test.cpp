// Proxies over the fake platform: a proxy URL read, hosts matched against a
// no-proxy list, the settings a call takes from the options or the
// environment, and whole calls through a proxy: what goes on the wire (the
// absolute URL of an http request, the CONNECT request of an https one),
// the tunnel's TLS for the server's name, and every way a proxy can fail.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "api/api.h"
#include "api/proxy.h"
#include "api/last_call.h"
#include "common/alloc.h"
#include "exchange_fixture.h"
#include "platform/numbers.h"
#include "request/proxy.h"

using namespace quodra;

namespace {

std::string span(Span s) { return std::string(s.begin, s.size()); }

TEST(ProxyUrl, ReadsTheProxiesOfTheUsualFormsAndRefusesTheRest) {
    struct Case {
        const char* text;
        bool taken;
        const char* host = "";
        uint16_t port = 0;
        const char* userinfo = nullptr;  // as written; null without
    } cases[] = {
        {"http://proxy.corp:3128", true, "proxy.corp", 3128, nullptr},
        {"http://proxy.corp", true, "proxy.corp", 1080, nullptr},
        {"http://proxy.corp:", true, "proxy.corp", 1080, nullptr},
        {"http://proxy.corp:3128/", true, "proxy.corp", 3128, nullptr},
        {"HTTP://Proxy.Corp:80", true, "Proxy.Corp", 80, nullptr},
        {"proxy.corp:8080", true, "proxy.corp", 8080, nullptr},
        {"//proxy.corp", true, "proxy.corp", 1080, nullptr},
        {"http://al%40ice:p%3Ass@proxy:3128", true, "proxy", 3128, "al%40ice:p%3Ass"},
        {"http://alice@proxy", true, "proxy", 1080, "alice"},
        {"http://[::1]:8118", true, "::1", 8118, nullptr},
        {"http://[::1]", true, "::1", 1080, nullptr},
        {"http://10.0.0.1:3128", true, "10.0.0.1", 3128, nullptr},
        {"https://proxy.corp:3128", false},
        {"socks5://proxy.corp:1080", false},
        {"ftp://proxy.corp", false},
        {"http://", false},
        {"http://:3128", false},
        {"http://user:pw@", false},
        {"http://proxy.corp:3128/path", false},
        {"http://proxy.corp:3128?x", false},
        {"http://proxy.corp:3128#f", false},
        {"http://proxy.corp:99999", false},
        {"http://proxy.corp:0", false},
        {"http://proxy corp:3128", false},
        {"http://proxy.corp:3128\r\nX: y", false},
        {"http://bad%zz@proxy", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        UrlParts parts{};
        ASSERT_EQ(readProxyUrl(c.text, &parts), c.taken);
        if (!c.taken) continue;
        EXPECT_EQ(span(parts.host), c.host);
        EXPECT_EQ(parts.port, c.port);
        EXPECT_EQ(parts.hasUserinfo != 0, c.userinfo != nullptr);
        if (c.userinfo) {
            EXPECT_EQ(span(parts.userinfo), c.userinfo);
        }
    }
}

TEST(NoProxy, NamesItselfItsSubdomainsAddressesAndPrefixes) {
    struct Case {
        const char* list;
        const char* host;
        bool direct;
    } cases[] = {
        {"example.com", "example.com", true},
        {"example.com", "www.example.com", true},
        {"example.com", "a.b.example.com", true},
        {"example.com", "badexample.com", false},
        {"example.com", "example.com.evil", false},
        {"example.com", "com", false},
        {".example.com", "example.com", true},
        {".example.com", "www.example.com", true},
        {"EXAMPLE.com", "www.Example.COM", true},
        {"example.com.", "example.com", true},
        {"example.com", "example.com.", true},
        {"a.test, example.com ,b.test", "x.example.com", true},
        {"a.test,\texample.com", "example.com", true},
        {"a.test,,b.test", "c.test", false},
        {"*", "anything.at.all", true},
        {"*", "10.1.2.3", true},
        {"a.test,*", "b.test", true},
        {"*.example.com", "www.example.com", false},
        {"", "example.com", false},
        {" , ", "example.com", false},
        {"localhost", "localhost", true},
        {"localhost", "127.0.0.1", false},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"10.0.0.0/8", "10.200.3.4", true},
        {"10.0.0.0/8", "11.0.0.1", false},
        {"192.168.1.0/24", "192.168.1.77", true},
        {"192.168.1.0/24", "192.168.2.1", false},
        {"172.16.0.0/12", "172.31.255.255", true},
        {"172.16.0.0/12", "172.32.0.0", false},
        {"0.0.0.0/0", "8.8.8.8", true},
        {"10.0.0.1/33", "10.0.0.1", false},
        {"10.0.0.1/x", "10.0.0.1", false},
        {"::1", "::1", true},
        {"[::1]", "::1", true},
        {"0:0:0:0:0:0:0:1", "::1", true},
        {"::1", "::2", false},
        {"2001:db8::/32", "2001:db8:ffff::1", true},
        {"2001:db8::/32", "2001:db9::1", false},
        {"[2001:db8::]/48", "2001:db8:0:1::", true},
        {"::ffff:127.0.0.1", "127.0.0.1", false},
        {"127.0.0.1", "::ffff:127.0.0.1", false},
        // An address host is named by address entries only, a name host by
        // name entries only.
        {"0.1", "127.0.0.1", false},
        {"1", "10.0.0.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.list + "' for " + c.host);
        EXPECT_EQ(bypassesProxy(c.list, c.host), c.direct);
    }
    EXPECT_FALSE(bypassesProxy(nullptr, "example.com"));
}

// ---- the settings a call takes ----------------------------------------------

class ProxySettingsTest : public RequestModelTest {
protected:
    void TearDown() override {
        EXPECT_EQ(setProxyOption(nullptr), 0);
        EXPECT_EQ(setNoProxyOption(nullptr), 0);
        RequestModelTest::TearDown();
    }
    static std::string text(const char* t) { return t ? t : "(none)"; }
};

// The environment, as each call reads it through the platform: the
// specific variable first, the general one when that is unset; an empty
// variable names no proxy; upper-case HTTP_PROXY is never read.
TEST_F(ProxySettingsTest, TheEnvironmentNamesTheProxyOfEachScheme) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        const char* what;
        Env env;
        const char* http;
        const char* https;
        const char* noProxy;
    } cases[] = {
        {"nothing set", {}, "(none)", "(none)", "(none)"},
        {"http_proxy alone", {{"http_proxy", "h:1"}}, "h:1", "(none)", "(none)"},
        {"HTTP_PROXY is never read", {{"HTTP_PROXY", "h:1"}}, "(none)", "(none)", "(none)"},
        {"https_proxy alone", {{"https_proxy", "s:2"}}, "(none)", "s:2", "(none)"},
        {"HTTPS_PROXY", {{"HTTPS_PROXY", "S:2"}}, "(none)", "S:2", "(none)"},
        {"https_proxy before HTTPS_PROXY", {{"https_proxy", "s:2"}, {"HTTPS_PROXY", "S:2"}},
         "(none)", "s:2", "(none)"},
        {"all_proxy for both", {{"all_proxy", "a:3"}}, "a:3", "a:3", "(none)"},
        {"ALL_PROXY for both", {{"ALL_PROXY", "A:3"}}, "A:3", "A:3", "(none)"},
        {"all_proxy before ALL_PROXY", {{"all_proxy", "a:3"}, {"ALL_PROXY", "A:3"}}, "a:3",
         "a:3", "(none)"},
        {"the specific before all_proxy",
         {{"http_proxy", "h:1"}, {"https_proxy", "s:2"}, {"all_proxy", "a:3"}}, "h:1", "s:2",
         "(none)"},
        {"an empty specific one means none",
         {{"http_proxy", ""}, {"all_proxy", "a:3"}}, "(none)", "a:3", "(none)"},
        {"no_proxy", {{"no_proxy", "a.test"}}, "(none)", "(none)", "a.test"},
        {"NO_PROXY", {{"NO_PROXY", "B.test"}}, "(none)", "(none)", "B.test"},
        {"no_proxy before NO_PROXY", {{"no_proxy", "a.test"}, {"NO_PROXY", "B.test"}}, "(none)",
         "(none)", "a.test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::state().environment = c.env;
        CallProxy p;
        ASSERT_TRUE(takeCallProxy(&p));
        EXPECT_EQ(text(p.settings.forHttp), c.http);
        EXPECT_EQ(text(p.settings.forHttps), c.https);
        EXPECT_EQ(text(p.settings.noProxy), c.noProxy);
        releaseCallProxy(&p);
    }
}

// The options override the environment while set: "" is no proxy (or no
// host reached directly) whatever it says, null gives it back its say.
TEST_F(ProxySettingsTest, TheOptionsOverrideTheEnvironmentUntilPutBack) {
    fake::state().environment = {{"http_proxy", "env:1"}, {"https_proxy", "env:2"},
                                 {"no_proxy", "env.test"}};
    struct Step {
        int option;
        const char* value;
        int answer;  // what httpSetOptionText returns
        const char* http;
        const char* https;
        const char* noProxy;
    } steps[] = {
        {QUODRA_OPTION_PROXY, "http://opt:8080", 0, "http://opt:8080", "http://opt:8080", "env.test"},
        {QUODRA_OPTION_NO_PROXY, "opt.test", 0, "http://opt:8080", "http://opt:8080", "opt.test"},
        {QUODRA_OPTION_NO_PROXY, "", 0, "http://opt:8080", "http://opt:8080", "(none)"},
        {QUODRA_OPTION_PROXY, "", 0, "(none)", "(none)", "(none)"},
        // Refused: nothing changes.
        {QUODRA_OPTION_PROXY, "https://tls.proxy:443", -1, "(none)", "(none)", "(none)"},
        {QUODRA_OPTION_PROXY, "socks5://s:1080", -1, "(none)", "(none)", "(none)"},
        {QUODRA_OPTION_PROXY, "http://", -1, "(none)", "(none)", "(none)"},
        {QUODRA_OPTION_PROXY, "http://p:3128/path", -1, "(none)", "(none)", "(none)"},
        {QUODRA_OPTION_NO_PROXY, "a.test\r\nX: y", -1, "(none)", "(none)", "(none)"},
        {QUODRA_OPTION_PROXY, nullptr, 0, "env:1", "env:2", "(none)"},
        {QUODRA_OPTION_NO_PROXY, nullptr, 0, "env:1", "env:2", "env.test"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.option) + " " + text(s.value));
        EXPECT_EQ(httpSetOptionText(s.option, s.value), s.answer);
        CallProxy p;
        ASSERT_TRUE(takeCallProxy(&p));
        EXPECT_EQ(text(p.settings.forHttp), s.http);
        EXPECT_EQ(text(p.settings.forHttps), s.https);
        EXPECT_EQ(text(p.settings.noProxy), s.noProxy);
        releaseCallProxy(&p);
    }
    EXPECT_TRUE(fake::state().boxes.empty());
}

// ---- whole calls through a proxy -------------------------------------------

const char kUa[] = "User-Agent: Quodra/2.0.0\r\n";
// "Basic " + base64("u s:p@ss"), the credentials of the proxy URL below.
const char kProxyBasic[] = "Proxy-Authorization: Basic dSBzOnBAc3M=\r\n";
const char kProxyUrl[] = "http://u%20s:p%40ss@proxy.corp:3128";
const char kTunnelOk[] = "HTTP/1.0 200 Connection established\r\n\r\n";

class ThroughProxy : public Exchange {
protected:
    void TearDown() override {
        httpSetOptionText(QUODRA_OPTION_PROXY, nullptr);
        httpSetOptionText(QUODRA_OPTION_NO_PROXY, nullptr);
        Exchange::TearDown();
    }
    // The proxy accepts, takes the CONNECT request and answers answer; when
    // that opens the tunnel, TLS is set up (the tunnel's connect event)
    // and the server's reply follows.
    void scriptTunnel(const std::string& answer, const std::string& reply) {
        auto& s = fake::state();
        s.incoming = {hostDone(), net(plat_FD_CONNECT), net(plat_FD_READ), net(plat_FD_CONNECT),
                      net(plat_FD_READ), net(plat_FD_CLOSE)};
        s.recvScript = {fake::bytes(answer), fake::bytes(reply), fake::closed()};
    }
    static std::string tunnelRequest(const std::string& authority, const std::string& auth = "") {
        return "CONNECT " + authority + " HTTP/1.0\r\nHost: " + authority + "\r\n" + kUa + auth +
               "\r\n";
    }
};

TEST_F(ThroughProxy, HttpRequestCarriesTheAbsoluteUrlToTheProxy) {
    ASSERT_EQ(httpSetOptionText(QUODRA_OPTION_PROXY, kProxyUrl), 0);
    scriptReply("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    writeInput("body");
    EXPECT_EQ(davPut("http://server:8080/a/b?x=1#f", in.c_str(), out.c_str(), 0), 0);
    // The proxy's credentials to the proxy, the Host line as always.
    EXPECT_EQ(fake::sent(), std::string("PUT http://server:8080/a/b?x=1 HTTP/1.0\r\n") +
                                kProxyBasic + standardBlock("server:8080", "4") + "body");
    EXPECT_EQ(readAll(out), "hello");
    const auto& s = fake::state();
    ASSERT_EQ(s.lookups.size(), 1u);
    EXPECT_EQ(s.lookups[0].name, "proxy.corp");
    EXPECT_EQ(connected(), std::vector<std::string>{"2 127.0.0.1 3128"});
    EXPECT_TRUE(s.secured.empty());
    EXPECT_TRUE(s.startedSecure.empty());
}

TEST_F(ThroughProxy, HttpsRequestGoesThroughATunnelWithTheServersName) {
    ASSERT_EQ(httpSetOptionText(QUODRA_OPTION_PROXY, kProxyUrl), 0);
    httpSetOption(QUODRA_OPTION_VERIFY_CERTIFICATES, 0);
    scriptTunnel(kTunnelOk, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    EXPECT_EQ(httpGet("https://server.example/a?q", out.c_str(), 0), 0);
    httpSetOption(QUODRA_OPTION_VERIFY_CERTIFICATES, 1);
    // The CONNECT request alone carries the proxy's credentials; the request
    // inside the tunnel is the server's as it would be without a proxy.
    EXPECT_EQ(fake::sent(), tunnelRequest("server.example:443", kProxyBasic) +
                                "GET /a?q HTTP/1.0\r\n" + standardBlock("server.example"));
    EXPECT_EQ(readAll(out), "ok");
    const auto& s = fake::state();
    ASSERT_EQ(s.lookups.size(), 1u);
    EXPECT_EQ(s.lookups[0].name, "proxy.corp");
    EXPECT_EQ(connected(), std::vector<std::string>{"2 127.0.0.1 3128"});
    // TLS only inside the tunnel, for the server's name, on the connection
    // that spoke to the proxy, with the call's certificate checks.
    EXPECT_TRUE(s.secured.empty());
    ASSERT_EQ(s.startedSecure.size(), 1u);
    EXPECT_EQ(s.startedSecure[0].host, "server.example");
    EXPECT_EQ(s.startedSecure[0].sock, SOCK);
    EXPECT_EQ(s.startedSecure[0].flags, plat::kSecureNoVerify);
    EXPECT_EQ(httpLastStatus(), 200);
    std::string head(64, '\0');
    head.resize(static_cast<size_t>(httpLastHead(&head[0], 64)));
    EXPECT_EQ(head, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\n");
}

// Each URL's authority as the proxy is told it: an IPv6 address in
// brackets, the port on CONNECT always, on an absolute URL when it is not
// the scheme's default.
TEST_F(ThroughProxy, TheServersAuthorityIsWrittenAsARequestWritesIt) {
    ASSERT_EQ(httpSetOptionText(QUODRA_OPTION_PROXY, "proxy:1"), 0);
    struct Case {
        const char* url;
        const char* first;  // the first line the proxy receives
    } cases[] = {
        {"http://h/", "GET http://h/ HTTP/1.0\r\n"},
        {"http://h:80", "GET http://h/ HTTP/1.0\r\n"},
        {"http://h:8080?x", "GET http://h:8080/?x HTTP/1.0\r\n"},
        {"http://[::1]:81/p", "GET http://[::1]:81/p HTTP/1.0\r\n"},
        {"//[2001:db8::1]/p", "GET http://[2001:db8::1]/p HTTP/1.0\r\n"},
        {"https://h/", "CONNECT h:443 HTTP/1.0\r\n"},
        {"https://h:8443/", "CONNECT h:8443 HTTP/1.0\r\n"},
        {"https://[::1]/", "CONNECT [::1]:443 HTTP/1.0\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        fake::reset();
        scriptReply("HTTP/1.0 403 No\r\n\r\n");
        httpGet(c.url, out.c_str(), 0);
        EXPECT_EQ(fake::sent().substr(0, std::strlen(c.first)), c.first);
        ASSERT_EQ(fake::state().lookups.size(), 1u);
        EXPECT_EQ(fake::state().lookups[0].name, "proxy");
    }
}

// Every answer but a 2xx is the proxy's refusal: 12, with its status and
// head for the caller, nothing stored, nothing more sent, no TLS started.
// A head that is no HTTP is malformed; bytes behind a 2xx head are no
// tunnel (7); a proxy that closes or stalls ends as any peer that does.
TEST_F(ThroughProxy, EveryFailureOfTheTunnelIsItsOwnEnding) {
    const std::string connect = tunnelRequest("server:443");
    struct Case {
        const char* what;
        std::vector<fake::Step> recv;
        int result;
        int status;  // httpLastStatus afterwards
    } cases[] = {
        {"403", {fake::bytes("HTTP/1.0 403 Forbidden\r\nContent-Length: 4\r\n\r\nnope")}, 12, 403},
        {"407 without a challenge", {fake::bytes("HTTP/1.1 407 Auth\r\n\r\n")}, 12, 407},
        {"502", {fake::bytes("HTTP/1.1 502 Bad Gateway\r\n\r\n"), fake::closed()}, 12, 502},
        {"a head split at every line", {fake::bytes("HTTP/1.0 403 F\r\n"), fake::bytes("X: y\r\n"),
                                        fake::bytes("\r\n")}, 12, 403},
        {"interim head then refusal",
         {fake::bytes("HTTP/1.1 100 Go\r\n\r\nHTTP/1.1 403 No\r\n\r\n")}, 12, 403},
        {"garbage head", {fake::bytes("SSH-2.0-OpenSSH_9.2\r\n\r\n")}, 6, 0},
        {"two lengths that differ",
         {fake::bytes("HTTP/1.0 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n")}, 6, 200},
        {"bytes behind the yes", {fake::bytes(std::string(kTunnelOk) + "\x16\x03\x01")}, 7, 200},
        {"close during CONNECT", {fake::closed()}, 4, 0},
        {"close inside the answer", {fake::bytes("HTTP/1.0 200 Conn"), fake::closed()}, 4, 0},
        {"reset during CONNECT", {fake::fail(10054)}, 10054, 0},
    };
    ASSERT_EQ(httpSetOptionText(QUODRA_OPTION_PROXY, "http://proxy:8080"), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::reset();
        auto& s = fake::state();
        s.incoming = {hostDone(), net(plat_FD_CONNECT), net(plat_FD_READ), net(plat_FD_READ),
                      net(plat_FD_READ), net(plat_FD_CLOSE)};
        s.recvScript.assign(c.recv.begin(), c.recv.end());
        EXPECT_EQ(httpGet("https://server/a", out.c_str(), 0), c.result);
        EXPECT_EQ(fake::sent(), connect);
        EXPECT_TRUE(s.startedSecure.empty());
        EXPECT_FALSE(exists(out));
        EXPECT_EQ(httpLastStatus(), c.status);
        EXPECT_EQ(quits(), 1);
    }
}

TEST_F(ThroughProxy, TheTunnelsHandshakeFailsAsAnHttpsConnectionDoes) {
    ASSERT_EQ(httpSetOptionText(QUODRA_OPTION_PROXY, "proxy"), 0);
    struct Case {
        int error;  // of the tunnel's connect event; 0: startSecure itself fails
        int result;
    } cases[] = {{plat::kErrCertRejected, 10}, {plat::kErrSecureFailed, 7}, {0, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        fake::reset();
        auto& s = fake::state();
        s.incoming = {hostDone(), net(plat_FD_CONNECT), net(plat_FD_READ),
                      net(plat_FD_CONNECT, c.error)};
        s.recvScript = {fake::bytes(kTunnelOk)};
        if (!c.error) s.startSecureResult = -1;
        EXPECT_EQ(httpGet("https://server/", out.c_str(), 0), c.result);
        EXPECT_EQ(fake::sent(), tunnelRequest("server:443"));
        ASSERT_EQ(s.startedSecure.size(), 1u);
        EXPECT_FALSE(exists(out));
        // The last head received was the proxy's yes.
        EXPECT_EQ(httpLastStatus(), 200);
        EXPECT_EQ(httpLastHead(nullptr, 0), static_cast<int>(std::strlen(kTunnelOk)));
    }
}

// A close of the plain connection, queued before the tunnel's TLS began,
// is not the end: the handshake's own event tells it.
TEST_F(ThroughProxy, APlainCloseDuringTheHandshakeIsLeftToTheHandshake) {
    ASSERT_EQ(httpSetOptionText(QUODRA_OPTION_PROXY, "proxy"), 0);
    auto& s = fake::state();
    s.incoming = {hostDone(), net(plat_FD_CONNECT), net(plat_FD_READ), net(plat_FD_CLOSE),
                  net(plat_FD_READ), net(plat_FD_CONNECT), net(plat_FD_READ), net(plat_FD_CLOSE)};
    s.recvScript = {fake::bytes(kTunnelOk), fake::bytes("HTTP/1.0 200 OK\r\n\r\nfine"),
                    fake::closed()};
    EXPECT_EQ(httpGet("https://server/", out.c_str(), 0), 0);
    EXPECT_EQ(readAll(out), "fine");
}

// The proxy's name is what is looked up; when it is not found no
// connection is made (1), with the lookup's error behind it, and the box
// names the proxy. The server's own name not found stays the error itself.
TEST_F(ThroughProxy, TheProxysNameIsLookedUpAndItsFailureToldApart) {
    ASSERT_EQ(httpSetOptionText(QUODRA_OPTION_PROXY, "http://u:secret@gone.proxy:3128"), 0);
    fake::state().incoming = {hostDone(11001, 0)};
    EXPECT_EQ(httpGet("http://server/", out.c_str(), 0), 1);
    EXPECT_EQ(httpLastError(), 11001);
    const auto& s = fake::state();
    ASSERT_EQ(s.lookups.size(), 1u);
    EXPECT_EQ(s.lookups[0].name, "gone.proxy");
    ASSERT_EQ(s.boxes.size(), 1u);
    EXPECT_EQ(s.boxes[0].caption, "gone.proxy");
    EXPECT_EQ(s.boxes[0].text, "Could not get IP address (11001)");
    EXPECT_TRUE(s.sent.empty());

    ASSERT_EQ(httpSetOptionText(QUODRA_OPTION_PROXY, ""), 0);
    fake::reset();
    fake::state().incoming = {hostDone(11001, 0)};
    EXPECT_EQ(httpGet("http://server/", out.c_str(), 0), 11001);
    EXPECT_EQ(httpLastError(), 11001);
    EXPECT_EQ(fake::state().lookups[0].name, "server");
}

// The no-proxy list and each scheme's proxy decide per URL: a host the
// list names goes direct, with nothing of the proxy on the wire.
TEST_F(ThroughProxy, EachUrlTakesTheRouteItsSchemeAndHostGiveIt) {
    fake::state().environment = {{"http_proxy", "http://u:p@hp:1"}, {"https_proxy", "sp:2"},
                                 {"no_proxy", "direct.test,10.0.0.0/8"}};
    struct Case {
        const char* url;
        const char* lookedUp;  // null: none (a numeric host)
        const char* connectedTo;
        const char* first;
    } cases[] = {
        {"http://server/a", "hp", "2 127.0.0.1 1", "GET http://server/a HTTP/1.0\r\n"},
        {"https://server/a", "sp", "2 127.0.0.1 2", "CONNECT server:443 HTTP/1.0\r\n"},
        {"http://www.direct.test/a", "www.direct.test", "2 127.0.0.1 80", "GET /a HTTP/1.0\r\n"},
        {"http://10.1.2.3:8080/a", nullptr, "2 10.1.2.3 8080", "GET /a HTTP/1.0\r\n"},
        {"http://10.1.2.3.example/a", "hp", "2 127.0.0.1 1",
         "GET http://10.1.2.3.example/a HTTP/1.0\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto env = fake::state().environment;
        fake::reset();
        fake::state().environment = env;
        scriptReply("HTTP/1.0 200 OK\r\n\r\n");
        httpGet(c.url, out.c_str(), 0);
        const auto& s = fake::state();
        if (c.lookedUp) {
            ASSERT_EQ(s.lookups.size(), 1u);
            EXPECT_EQ(s.lookups[0].name, c.lookedUp);
        } else {
            EXPECT_TRUE(s.lookups.empty());
        }
        EXPECT_EQ(connected(), std::vector<std::string>{c.connectedTo});
        EXPECT_EQ(s.sent.substr(0, std::strlen(c.first)), c.first);
        bool proxied = std::string(c.first).find("http://") != std::string::npos;
        EXPECT_EQ(s.sent.find("Proxy-Authorization") != std::string::npos, proxied);
    }
}

// A proxy setting that is no proxy URL (from the environment, which no
// option checked) refuses the call before anything is made.
TEST_F(ThroughProxy, AnEnvironmentProxyThatIsNoProxyUrlRefusesTheCall) {
    fake::state().environment = {{"https_proxy", "socks5://s:1080"}};
    scriptReply("HTTP/1.0 200 OK\r\n\r\n");
    EXPECT_EQ(httpGet("https://server/", out.c_str(), 0), 1);
    EXPECT_EQ(httpLastError(), 0);
    EXPECT_TRUE(fake::state().createdWindows.empty());
    EXPECT_TRUE(fake::state().sent.empty());
    // An http URL takes http_proxy, which is unset: it goes direct.
    fake::reset();
    fake::state().environment = {{"https_proxy", "socks5://s:1080"}};
    scriptReply("HTTP/1.0 200 OK\r\n\r\nx");
    EXPECT_EQ(httpGet("http://server/", out.c_str(), 0), 0);
}

// A proxy's 407 to an http request is its refusal too: the page is not
// stored, whatever it holds.
TEST_F(ThroughProxy, AProxys407ToAnHttpRequestIsNotStored) {
    ASSERT_EQ(httpSetOptionText(QUODRA_OPTION_PROXY, "proxy:3128"), 0);
    scriptReply("HTTP/1.0 407 Proxy Authentication Required\r\n"
                "Proxy-Authenticate: Basic realm=\"corp\"\r\nContent-Length: 4\r\n\r\ndeny");
    EXPECT_EQ(httpGet("http://server/a", out.c_str(), 0), 12);
    EXPECT_FALSE(exists(out));
    EXPECT_EQ(httpLastStatus(), 407);
    // The same status from a server reached directly is a page like any.
    ASSERT_EQ(httpSetOptionText(QUODRA_OPTION_PROXY, ""), 0);
    fake::reset();
    scriptReply("HTTP/1.0 407 Odd\r\nContent-Length: 4\r\n\r\npage");
    EXPECT_EQ(httpGet("http://server/a", out.c_str(), 0), 0);
    EXPECT_EQ(readAll(out), "page");
}

// A 407 with a Digest challenge is answered once, with the proxy URL's
// credentials, in a new exchange; a second 407 is the call's end. A Basic
// challenge is not answered again: the refused request carried Basic.
TEST_F(ThroughProxy, AProxysDigestChallengeIsAnsweredOnce) {
    const std::string challenge =
        "HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest "
        "realm=\"corp\", nonce=\"n0nce\", qop=\"auth\", opaque=\"op\"\r\n"
        "Proxy-Authenticate: Basic realm=\"corp\"\r\n\r\n";
    ASSERT_EQ(httpSetOptionText(QUODRA_OPTION_PROXY, "http://Mufasa:Circle%20Of%20Life@proxy"), 0);
    for (bool secondAccepted : {true, false}) {
        SCOPED_TRACE(secondAccepted ? "answer taken" : "answer refused");
        fake::reset();
        std::remove(out.c_str());
        auto& s = fake::state();
        s.incoming = {hostDone(), net(plat_FD_CONNECT), net(plat_FD_READ),
                      hostDone(), net(plat_FD_CONNECT), net(plat_FD_READ), net(plat_FD_CONNECT),
                      net(plat_FD_READ), net(plat_FD_CLOSE)};
        s.recvScript = {fake::bytes(challenge),
                        fake::bytes(secondAccepted ? std::string(kTunnelOk) : challenge),
                        fake::bytes("HTTP/1.0 200 OK\r\n\r\nin"), fake::closed()};
        int result = httpGet("https://server/x", out.c_str(), 0);
        EXPECT_EQ(result, secondAccepted ? 0 : 12);
        EXPECT_EQ(s.lookups.size(), 2u) << "one exchange for the challenge, one for the answer";
        const std::string& sent = s.sent;
        const std::string basic = tunnelRequest("server:443",
            "Proxy-Authorization: Basic TXVmYXNhOkNpcmNsZSBPZiBMaWZl\r\n");
        ASSERT_EQ(sent.substr(0, basic.size()), basic);
        const std::string second = sent.substr(basic.size());
        EXPECT_EQ(second.rfind("CONNECT server:443 HTTP/1.0\r\nHost: server:443\r\n" +
                               std::string(kUa) + "Proxy-Authorization: Digest username=\"Mufasa\", "
                               "realm=\"corp\", uri=\"server:443\", algorithm=MD5, nonce=\"n0nce\", "
                               "nc=00000001, cnonce=\"", 0), 0u) << second;
        EXPECT_NE(second.find("qop=auth, response=\""), std::string::npos);
        EXPECT_NE(second.find(", opaque=\"op\"\r\n\r\n"), std::string::npos);
        if (secondAccepted) {
            EXPECT_EQ(readAll(out), "in");
            // Inside the tunnel nothing of the proxy's credentials.
            EXPECT_EQ(sent.substr(sent.size() - 63).find("Proxy-"), std::string::npos);
        } else {
            EXPECT_EQ(httpLastStatus(), 407);
            EXPECT_FALSE(exists(out));
        }
    }

    // Basic alone, or a proxy given no credentials: one exchange, 12.
    const char* basicOnly = "HTTP/1.0 407 No\r\nProxy-Authenticate: Basic realm=\"corp\"\r\n\r\n";
    for (const char* proxy : {"http://Mufasa:pw@proxy", "http://proxy"}) {
        SCOPED_TRACE(proxy);
        ASSERT_EQ(httpSetOptionText(QUODRA_OPTION_PROXY, proxy), 0);
        fake::reset();
        scriptReply(basicOnly);
        EXPECT_EQ(httpGet("https://server/x", out.c_str(), 0), 12);
        EXPECT_EQ(fake::state().lookups.size(), 1u);
    }
    ASSERT_EQ(httpSetOptionText(QUODRA_OPTION_PROXY, "http://proxy"), 0);
    fake::reset();
    scriptReply(challenge);
    EXPECT_EQ(httpGet("https://server/x", out.c_str(), 0), 12);
    EXPECT_EQ(fake::state().lookups.size(), 1u);
}

// Every allocation of a call through a proxy fails in turn: 1 with nothing
// sent, or the exact bytes as far as they went with 3 for a lost head and
// no output, or 0 with the body; nothing left behind.
TEST_F(ThroughProxy, EveryAllocationFailureEndsHonestly) {
    ASSERT_EQ(httpSetOptionText(QUODRA_OPTION_PROXY, kProxyUrl), 0);
    for (const char* url : {"http://server/a", "https://server/a"}) {
        SCOPED_TRACE(url);
        auto run = [&] {
            fake::reset();
            scriptTunnel(kTunnelOk, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
            if (url[4] == ':') {  // http: the proxy answers at once
                fake::state().incoming = {hostDone(), net(plat_FD_CONNECT), net(plat_FD_READ),
                                          net(plat_FD_CLOSE)};
                fake::state().recvScript = {fake::bytes("HTTP/1.0 200 OK\r\n\r\nok"),
                                            fake::closed()};
            }
            std::remove(out.c_str());
            return httpGet(url, out.c_str(), 0);
        };
        ASSERT_EQ(run(), 0);
        const std::string sent = fake::sent();
        int refused = 0;
        for (long k = 1;; ++k) {
            SCOPED_TRACE("allocation " + std::to_string(k));
            const FailedRun f = runFailingAt(k, run, [] { forgetLastCall(); });
            const int result = f.result;
            const long made = f.made;
            const fake::State& s = fake::state();
            EXPECT_EQ(f.leftBehind, 0) << "heap blocks left behind";
            EXPECT_EQ(fake::queued(), 0u);
            EXPECT_EQ(s.openSockets, 0);
            if (made < k) {
                EXPECT_EQ(result, 0);
                break;
            }
            ASSERT_EQ(s.boxes.size(), 1u);
            EXPECT_EQ(s.boxes[0].text.rfind("new failed: ", 0), 0u);
            if (result == RESULT_REFUSED) {
                ++refused;
                EXPECT_TRUE(s.sent.empty());
            } else if (result == RESULT_NO_OUTPUT) {
                EXPECT_EQ(s.boxes[0].text, "new failed: replyhead");
                EXPECT_EQ(sent.rfind(s.sent, 0), 0u) << "not the start of the request";
                EXPECT_FALSE(exists(out));
            } else {
                EXPECT_EQ(result, 0);
                EXPECT_EQ(s.sent, sent);
                EXPECT_EQ(readAll(out), "ok");
            }
            ASSERT_LT(k, 100);
        }
        EXPECT_GT(refused, 0);
    }
}

}  // namespace
