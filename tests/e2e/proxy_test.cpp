// Whole calls through a real forward proxy (tinyproxy, started on the
// loopback with a configuration of the test's own), without and with Basic
// proxy authentication: GET, PUT, PROPFIND and the form upload over http
// (the proxy takes the absolute URL) and over https (a CONNECT tunnel to the
// TLS server, whose certificate is checked for its own name), to the tests'
// own lighttpd and PHP. Then the proxy's refusals, and the environment as a
// call reads it.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <string>

#include "certs.h"
#include "files.h"
#include "quodra.h"
#include "servers.h"

namespace {

using namespace e2e;

const char kUser[] = "alice";
const char kPassword[] = "s3cret";

struct Route {
    const char* name;
    bool auth;  // the proxy asks for Basic credentials
};

void PrintTo(const Route& r, std::ostream* os) { *os << r.name; }

class ThroughTinyproxy : public ::testing::TestWithParam<Route> {
protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        work = makeTempDir("proxy");
        docroot = work + "/docroot";
        makeDir(docroot);
        std::string why;
        const std::string& certs = testCerts(&why);
        ASSERT_FALSE(certs.empty()) << why;
        ASSERT_TRUE(startLighttpd(dav, docroot, work, why)) << why;
        ASSERT_TRUE(startLighttpdTls(tls, docroot, work, certs, why)) << why;
        ASSERT_TRUE(startPhp(php, work, why)) << why;
        ASSERT_TRUE(startTinyproxy(proxy, work, "tinyproxy", {tls.port},
                                   GetParam().auth ? kUser : "", kPassword, why))
            << why;
        ASSERT_EQ(0, httpSetOptionText(QUODRA_OPTION_PROXY, proxyUrl(GetParam().auth).c_str()));
    }
    void TearDown() override {
        httpSetOptionText(QUODRA_OPTION_PROXY, nullptr);
        httpSetOptionText(QUODRA_OPTION_NO_PROXY, nullptr);
        for (Server* s : {&proxy, &php, &tls, &dav}) stopServer(*s);
        if (!HasFailure()) removeTree(work);
        else std::fprintf(stderr, "kept %s\n", work.c_str());
    }

    std::string proxyUrl(bool withCredentials) const {
        std::string userinfo = withCredentials ? std::string(kUser) + ":" + kPassword + "@" : "";
        return "http://" + userinfo + "127.0.0.1:" + std::to_string(proxy.port);
    }
    std::string base(bool https) const {
        return https ? secureUrlFor(tls.port, "") : urlFor(dav.port, "");
    }
    // What the proxy's log says it was asked for.
    std::string proxyLog() const { return fileBytes(proxy.log); }

    Server dav, tls, php, proxy;
    std::string work, docroot;
};

TEST_P(ThroughTinyproxy, EveryKindOfCallGoesThroughOverHttpAndHttps) {
    const std::string data = patternBytes(200 * 1024, 7);
    const std::string in = work + "/in.bin";
    writeFile(in, data);
    for (bool https : {false, true}) {
        SCOPED_TRACE(https ? "https" : "http");
        const std::string name = https ? "/over-https.bin" : "/over-http.bin";
        const std::string out = work + "/out";

        EXPECT_EQ(0, davPut((base(https) + name).c_str(), in.c_str(), out.c_str(), 0));
        EXPECT_EQ(201, httpLastStatus());
        EXPECT_TRUE(fileBytes(docroot + name) == data) << "the server stored other bytes";

        EXPECT_EQ(0, httpGet((base(https) + name).c_str(), out.c_str(), 0));
        EXPECT_EQ(200, httpLastStatus());
        EXPECT_TRUE(fileBytes(out) == data) << "the body differs";

        EXPECT_EQ(0, davPropfind((base(https) + "/").c_str(), nullptr, out.c_str(), 1, 0));
        EXPECT_EQ(207, httpLastStatus());
        EXPECT_NE(fileBytes(out).find(name), std::string::npos) << fileBytes(out);

        // The form upload: over http to PHP's parser, which tells what it
        // received; over https to lighttpd, whose answer must be the one it
        // gives without a proxy.
        if (!https) {
            std::string url = urlFor(php.port, "/upload.php");
            EXPECT_EQ(0, httpPostFile(url.c_str(), in.c_str(), out.c_str(), 0));
            std::string said = fileBytes(out);
            EXPECT_NE(said.find("host: 127.0.0.1:" + std::to_string(php.port) + "\n"),
                      std::string::npos) << said.substr(0, 400);
            EXPECT_NE(said.find("files: 1\nfields: 0\nfield: uploadfile\nname: in.bin\n"),
                      std::string::npos) << said.substr(0, 400);
            EXPECT_TRUE(said.size() >= data.size() &&
                        said.compare(said.size() - data.size(), data.size(), data) == 0);
        } else {
            std::string url = base(true) + "/form";
            EXPECT_EQ(0, httpPostFile(url.c_str(), in.c_str(), out.c_str(), 0));
            int viaProxy = httpLastStatus();
            std::string page = fileBytes(out);
            ASSERT_EQ(0, httpSetOptionText(QUODRA_OPTION_PROXY, ""));
            EXPECT_EQ(0, httpPostFile(url.c_str(), in.c_str(), out.c_str(), 0));
            EXPECT_EQ(viaProxy, httpLastStatus());
            EXPECT_EQ(page, fileBytes(out));
            ASSERT_EQ(0, httpSetOptionText(QUODRA_OPTION_PROXY,
                                           proxyUrl(GetParam().auth).c_str()));
        }
    }
    // The proxy carried them: the absolute URLs and the tunnel are in its log.
    const std::string log = proxyLog();
    EXPECT_NE(log.find("PUT http://127.0.0.1:" + std::to_string(dav.port) + "/over-http.bin"),
              std::string::npos) << log;
    EXPECT_NE(log.find("POST http://127.0.0.1:" + std::to_string(php.port) + "/upload.php"),
              std::string::npos);
    EXPECT_NE(log.find("CONNECT 127.0.0.1:" + std::to_string(tls.port)), std::string::npos);
}

// The TLS inside the tunnel is the server's, for the URL's name: by name
// (localhost is in the test certificate, and is sent as the server name)
// as by address.
TEST_P(ThroughTinyproxy, TheTunnelsTlsIsForTheServersName) {
    const std::string out = work + "/out";
    writeFile(docroot + "/named.txt", "named");
    std::string url = "https://localhost:" + std::to_string(tls.port) + "/named.txt";
    EXPECT_EQ(0, httpGet(url.c_str(), out.c_str(), 0));
    EXPECT_EQ("named", fileBytes(out));
    EXPECT_NE(proxyLog().find("CONNECT localhost:" + std::to_string(tls.port)), std::string::npos);
}

// The proxy's refusals: CONNECT to a port it does not allow; and, for the
// proxy that asks for credentials, none or wrong ones. 12, the proxy's
// status and head to read, the output as it was.
TEST_P(ThroughTinyproxy, AProxysRefusalIsTwelveAndStoresNothing) {
    const std::string out = work + "/out";
    const std::string earlier = "earlier";
    writeFile(out, earlier);
    std::string url = "https://127.0.0.1:" + std::to_string(dav.port) + "/x";
    EXPECT_EQ(QUODRA_PROXY_REFUSED, httpGet(url.c_str(), out.c_str(), 0));
    EXPECT_EQ(403, httpLastStatus()) << "a port CONNECT may not reach";
    EXPECT_EQ(earlier, fileBytes(out));
    if (!GetParam().auth) return;

    auto head = [] {
        std::string h(4096, '\0');
        h.resize(static_cast<size_t>(httpLastHead(&h[0], 4096)));
        return h;
    };
    // No credentials: the proxy's 407, to an http request as to CONNECT.
    ASSERT_EQ(0, httpSetOptionText(QUODRA_OPTION_PROXY, proxyUrl(false).c_str()));
    for (bool https : {false, true}) {
        SCOPED_TRACE(https ? "https" : "http");
        EXPECT_EQ(QUODRA_PROXY_REFUSED, httpGet((base(https) + "/x").c_str(), out.c_str(), 0));
        EXPECT_EQ(407, httpLastStatus());
        EXPECT_NE(head().find("Proxy-Authenticate: Basic"), std::string::npos) << head();
        EXPECT_EQ(earlier, fileBytes(out));
    }
    // Wrong ones: this proxy answers 401. To CONNECT that is its refusal;
    // to an http request it cannot be told from the server's own 401, and
    // is a page like any (only a 407 is known to be the proxy's).
    const std::string wrong = "http://alice:wrong@127.0.0.1:" + std::to_string(proxy.port);
    ASSERT_EQ(0, httpSetOptionText(QUODRA_OPTION_PROXY, wrong.c_str()));
    EXPECT_EQ(QUODRA_PROXY_REFUSED, httpGet((base(true) + "/x").c_str(), out.c_str(), 0));
    EXPECT_EQ(401, httpLastStatus());
    EXPECT_EQ(earlier, fileBytes(out));
    EXPECT_EQ(0, httpGet((base(false) + "/x").c_str(), out.c_str(), 0));
    EXPECT_EQ(401, httpLastStatus());
    EXPECT_NE(fileBytes(out).find("tinyproxy"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Tinyproxy, ThroughTinyproxy,
                         ::testing::Values(Route{"open", false}, Route{"basic_auth", true}),
                         [](const ::testing::TestParamInfo<Route>& info) {
                             return std::string(info.param.name);
                         });

// With the option at its default the environment names the proxy, read at
// each call: http_proxy for http, https_proxy for https, no_proxy for the
// hosts reached directly. The proxy asks for credentials the environment
// does not give, so that a call it carried ends with its 407.
class ProxyEnvironment : public ThroughTinyproxy {
protected:
    void TearDown() override {
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy"})
            unsetenv(name);
        ThroughTinyproxy::TearDown();
    }
};

TEST_P(ProxyEnvironment, TheEnvironmentDecidesWhileTheOptionIsAtItsDefault) {
    ASSERT_EQ(0, httpSetOptionText(QUODRA_OPTION_PROXY, nullptr));
    writeFile(docroot + "/env.txt", "env");
    const std::string out = work + "/out";
    const std::string through = proxyUrl(false);
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, std::string>> env;
        bool https;
        int result;  // 12: the proxy carried it (and refused); 0: direct
    } cases[] = {
        {"http_proxy for http", {{"http_proxy", through}}, false, 12},
        {"http_proxy is not https's", {{"http_proxy", through}}, true, 0},
        {"https_proxy for https", {{"https_proxy", through}}, true, 12},
        {"all_proxy for both", {{"all_proxy", through}}, false, 12},
        {"no_proxy names the host", {{"all_proxy", through}, {"no_proxy", "localhost,127.0.0.1"}},
         true, 0},
        {"no_proxy names another", {{"all_proxy", through}, {"no_proxy", "example.com"}}, true, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy"})
            unsetenv(name);
        for (const auto& e : c.env) setenv(e.first, e.second.c_str(), 1);
        EXPECT_EQ(c.result, httpGet((base(c.https) + "/env.txt").c_str(), out.c_str(), 0));
        EXPECT_EQ(c.result ? 407 : 200, httpLastStatus());
    }
    // The option, while set, wins over the environment.
    setenv("all_proxy", through.c_str(), 1);
    ASSERT_EQ(0, httpSetOptionText(QUODRA_OPTION_PROXY, ""));
    EXPECT_EQ(0, httpGet((base(true) + "/env.txt").c_str(), out.c_str(), 0));
    EXPECT_EQ("env", fileBytes(out));
}

INSTANTIATE_TEST_SUITE_P(Tinyproxy, ProxyEnvironment, ::testing::Values(Route{"basic_auth", true}),
                         [](const ::testing::TestParamInfo<Route>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
