// Credentials and redirects against real peers: lighttpd asking for Basic
// (over TLS) and Digest with MD5 and SHA-256 from an htdigest file the test
// writes, and redirecting with each status; the scripted peer for what no
// real server offers (the -sess algorithms, opaque, stale), for hostile
// answers, and to look at every byte each request carried.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "certs.h"
#include "files.h"
#include "peer/peer.h"
#include "quodra.h"
#include "request/auth_cache.h"
#include "servers.h"

namespace {

using namespace e2e;
using quodra::clearAuthCache;

const char kUser[] = "alice";
const char kPassword[] = "p@ss:w0rd";
const char kUserinfo[] = "alice:p%40ss%3Aw0rd@";  // the two, as a URL writes them

std::string hexDigest(const EVP_MD* md, const std::string& text) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(text.data(), text.size(), out, &len, md, nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < len; ++i) {
        hex += digits[out[i] >> 4];
        hex += digits[out[i] & 15];
    }
    return hex;
}

std::string lastUrl() {
    std::vector<char> buffer(static_cast<size_t>(httpLastUrl(nullptr, 0)) + 1);
    httpLastUrl(buffer.data(), static_cast<int>(buffer.size()));
    return buffer.data();
}

// The Authorization line of a request, without its name; "" for none.
std::string authorizationOf(const std::string& request) {
    size_t at = request.find("\r\nAuthorization: ");
    if (at == std::string::npos) return "";
    at += 17;
    return request.substr(at, request.find("\r\n", at) - at);
}

// The parameters of a Digest answer, quotes taken off.
std::map<std::string, std::string> digestParams(const std::string& line) {
    std::map<std::string, std::string> params;
    size_t at = line.find(' ');
    while (at != std::string::npos && at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == ',')) ++at;
        size_t eq = line.find('=', at);
        if (eq == std::string::npos) break;
        std::string name = line.substr(at, eq - at), value;
        at = eq + 1;
        if (at < line.size() && line[at] == '"') {
            size_t close = line.find('"', at + 1);
            value = line.substr(at + 1, close - at - 1);
            at = close + 1;
        } else {
            size_t comma = line.find(',', at);
            value = line.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            at = comma;
        }
        params[name] = value;
    }
    return params;
}

// True when the Digest answer in request is right for method, nonce and
// the password, by RFC 7616 computed here with OpenSSL.
::testing::AssertionResult digestAnswers(const std::string& request, const std::string& method,
                                         const std::string& nonce) {
    std::string line = authorizationOf(request);
    if (line.rfind("Digest ", 0) != 0) return ::testing::AssertionFailure() << "no Digest: " << line;
    auto p = digestParams(line);
    std::string algorithm = p["algorithm"];
    const EVP_MD* md = algorithm.rfind("SHA-256", 0) == 0 ? EVP_sha256() : EVP_md5();
    bool sess = algorithm.size() > 5 && algorithm.substr(algorithm.size() - 5) == "-sess";
    if (p["nonce"] != nonce) return ::testing::AssertionFailure() << "nonce " << p["nonce"];
    std::string ha1 = hexDigest(md, p["username"] + ":" + p["realm"] + ":" + kPassword);
    if (sess) ha1 = hexDigest(md, ha1 + ":" + nonce + ":" + p["cnonce"]);
    std::string ha2 = hexDigest(md, method + ":" + p["uri"]);
    std::string expected =
        hexDigest(md, ha1 + ":" + nonce + ":" + p["nc"] + ":" + p["cnonce"] + ":auth:" + ha2);
    if (p["response"] != expected)
        return ::testing::AssertionFailure() << "response " << p["response"] << " in " << line;
    return ::testing::AssertionSuccess();
}

// ---- lighttpd ----

// lighttpd asking for credentials and redirecting, plain and over TLS, each
// with its own folder (its own access log), the same docroot.
class RealServer : public ::testing::Test {
protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        clearAuthCache();
        httpSetOption(QUODRA_OPTION_MAX_REDIRECTS, 10);
        work = makeTempDir("credentials");
        docroot = work + "/docroot";
        makeDir(docroot);
        for (const char* dir : {"/basic", "/md5", "/sha", "/files"}) makeDir(docroot + dir);
        for (const char* dir : {"/basic/f", "/md5/f", "/sha/f", "/files/f"})
            writeFile(docroot + dir, std::string("file at ") + dir);
        std::string why;
        const std::string& certs = testCerts(&why);
        ASSERT_FALSE(certs.empty()) << why;
        for (const std::string& dir : {work + "/plain", work + "/tls"}) {
            makeDir(dir);
            // One line per algorithm for the one user.
            std::string secret = std::string(kUser) + ":quodra:" + kPassword;
            writeFile(dir + "/htdigest",
                      std::string(kUser) + ":quodra:" + hexDigest(EVP_md5(), secret) + "\n" +
                          kUser + ":quodra:" + hexDigest(EVP_sha256(), secret) + "\n");
        }
        ASSERT_TRUE(startLighttpdAuth(plain, docroot, work + "/plain", "", why)) << why;
        ASSERT_TRUE(startLighttpdAuth(tls, docroot, work + "/tls", certs, why)) << why;
        out = work + "/out";
        in = work + "/in";
    }
    void TearDown() override {
        stopServer(plain);
        stopServer(tls);
        httpSetOption(QUODRA_OPTION_MAX_REDIRECTS, 10);
        httpSetOptionText(QUODRA_OPTION_HEADERS, nullptr);
        clearAuthCache();
        if (!HasFailure()) removeTree(work);
        else std::fprintf(stderr, "kept %s\n", work.c_str());
    }
    std::string base(bool secure, bool credentials) const {
        return std::string(secure ? "https://" : "http://") + (credentials ? kUserinfo : "") +
               "127.0.0.1:" + std::to_string(secure ? tls.port : plain.port);
    }
    // What the server logged: "STATUS METHOD PATH" lines. The servers are
    // stopped first, so that the log is whole.
    std::vector<std::string> served(bool secure) {
        stopServer(plain);
        stopServer(tls);
        std::vector<std::string> lines;
        std::istringstream log(fileBytes(work + (secure ? "/tls" : "/plain") + "/access.log"));
        for (std::string line; std::getline(log, line);) lines.push_back(line);
        return lines;
    }

    Server plain, tls;
    std::string work, docroot, out, in;
};

// All ten calls with the user and password in the URL, for each way of
// asking: each succeeds, and only the first call pays the 401 round trip
// (the later ones answer at once from what it learnt).
TEST_F(RealServer, AllTenCallsWithCredentials) {
    const struct {
        const char* dir;
        bool secure;
    } kinds[] = {{"/basic", true}, {"/md5", false}, {"/sha", false}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.dir);
        const std::string url = base(kind.secure, true) + kind.dir + "/col/";
        const std::string bare = base(kind.secure, false) + kind.dir + "/col/";
        writeFile(in, "the uploaded bytes");
        const struct {
            const char* name;
            std::function<int()> call;
            int status;
        } steps[] = {
            {"MKCOL", [&] { return davMkcol(url.c_str(), out.c_str(), 0); }, 201},
            {"PUT", [&] { return davPut((url + "a").c_str(), in.c_str(), out.c_str(), 0); }, 201},
            {"GET", [&] { return httpGet((url + "a").c_str(), out.c_str(), 0); }, 200},
            {"HEAD", [&] { return httpHead((url + "a").c_str(), out.c_str(), 0); }, 200},
            {"OPTIONS", [&] { return davOptions(url.c_str(), out.c_str(), 0); }, 200},
            {"PROPFIND", [&] { return davPropfind(url.c_str(), nullptr, out.c_str(), 1, 0); }, 207},
            {"POST", [&] { return httpPostFile((url + "a").c_str(), in.c_str(), out.c_str(), 0); },
             200},
            {"COPY",
             [&] { return davCopy((url + "a").c_str(), (bare + "b").c_str(), out.c_str(), 0, 0, 0); },
             201},
            {"MOVE",
             [&] { return davMove((url + "b").c_str(), (bare + "c").c_str(), out.c_str(), 0, 0, 0); },
             201},
            {"DELETE", [&] { return davDelete((url + "c").c_str(), out.c_str(), 0); }, 204},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            EXPECT_EQ(step.call(), 0);
            EXPECT_EQ(httpLastStatus(), step.status);
            EXPECT_EQ(lastUrl().find('@'), std::string::npos) << lastUrl();
        }
        // Copied to b, moved to c, deleted there.
        EXPECT_EQ(fileBytes(docroot + kind.dir + "/col/a"), "the uploaded bytes");
        EXPECT_FALSE(fileExists(docroot + kind.dir + "/col/b"));
        EXPECT_FALSE(fileExists(docroot + kind.dir + "/col/c"));
    }
    for (bool secure : {false, true}) {
        int refused = 0;
        for (const std::string& line : served(secure)) refused += line.rfind("401 ", 0) == 0;
        EXPECT_EQ(refused, secure ? 1 : 2) << "one 401 per origin, user and way of asking";
    }
}

// Without credentials, and with a wrong password, the 401 is the reply:
// result 0, its page stored, one request (no credentials) or two.
TEST_F(RealServer, A401ThatCannotBeAnsweredIsTheReply) {
    for (const char* dir : {"/basic/f", "/md5/f", "/sha/f"}) {
        SCOPED_TRACE(dir);
        EXPECT_EQ(httpGet((base(false, false) + dir).c_str(), out.c_str(), 0), 0);
        EXPECT_EQ(httpLastStatus(), 401);
        EXPECT_EQ(httpGet(("http://alice:wrong@127.0.0.1:" + std::to_string(plain.port) + dir)
                              .c_str(),
                          out.c_str(), 0),
                  0);
        EXPECT_EQ(httpLastStatus(), 401);
        EXPECT_TRUE(fileExists(out));
    }
    // 3 without, and 2 for each wrong password.
    EXPECT_EQ(served(false).size(), 9u);
}

// Redirects from the server: each status, a chain, a relative reference,
// a loop, between the schemes, and what each does to the method and body.
TEST_F(RealServer, Redirects) {
    writeFile(in, "moved body");
    const std::string p = base(false, false), s = base(true, false);
    const struct {
        const char* name;
        std::function<int()> call;
        int result, status;
        std::string last;  // httpLastUrl
        const char* body;  // of the output; null: no output made
    } cases[] = {
        {"302", [&] { return httpGet((p + "/r302/files/f").c_str(), out.c_str(), 0); }, 0, 200,
         p + "/files/f", "file at /files/f"},
        {"chain", [&] { return httpGet((p + "/r302/r307/r308/r303/files/f").c_str(), out.c_str(), 0); },
         0, 200, p + "/files/f", "file at /files/f"},
        {"relative", [&] { return httpGet((p + "/rel/f").c_str(), out.c_str(), 0); }, 0, 200,
         p + "/files/f", "file at /files/f"},
        {"loop", [&] { return httpGet((p + "/loop").c_str(), out.c_str(), 0); },
         QUODRA_TOO_MANY_REDIRECTS, 301, p + "/loop", nullptr},
        {"http to https",
         [&] { return httpGet((p + "/to?" + s + "/files/f").c_str(), out.c_str(), 0); }, 0, 200,
         s + "/files/f", "file at /files/f"},
        {"https to http is the reply",
         [&] { return httpGet((s + "/to?" + p + "/files/f").c_str(), out.c_str(), 0); }, 0, 301,
         s + "/to?" + p + "/files/f", ""},
        {"307 PUT", [&] { return davPut((p + "/r307/files/new").c_str(), in.c_str(), out.c_str(), 0); },
         0, 201, p + "/files/new", nullptr},
        {"303 after POST",
         [&] { return httpPostFile((p + "/r303/files/f").c_str(), in.c_str(), out.c_str(), 0); }, 0,
         200, p + "/files/f", "file at /files/f"},
        {"302 after POST",
         [&] { return httpPostFile((p + "/r302/files/f").c_str(), in.c_str(), out.c_str(), 0); }, 0,
         200, p + "/files/f", "file at /files/f"},
        {"308 MOVE",
         [&] {
             return davMove((p + "/r308/files/new").c_str(), (p + "/files/moved").c_str(),
                            out.c_str(), 0, 0, 0);
         },
         0, 201, p + "/files/new", nullptr},
        // Then into a folder that asks for credentials: answered there.
        {"308 PUT then 401",
         [&] {
             return davPut((base(false, true) + "/r308/md5/new").c_str(), in.c_str(), out.c_str(), 0);
         },
         0, 201, p + "/md5/new", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(out.c_str());
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(httpLastStatus(), c.status);
        EXPECT_EQ(lastUrl(), c.last);
        if (c.body) {
            EXPECT_EQ(fileBytes(out), c.body);
        }
        if (c.result != 0) {
            EXPECT_FALSE(fileExists(out));
        }
    }
    // 0 redirects: the 3xx is the reply, stored.
    ASSERT_EQ(httpSetOption(QUODRA_OPTION_MAX_REDIRECTS, 0), 10);
    EXPECT_EQ(httpGet((p + "/loop").c_str(), out.c_str(), 0), 0);
    EXPECT_EQ(httpLastStatus(), 301);
    EXPECT_TRUE(fileExists(out));
    EXPECT_EQ(fileBytes(docroot + "/files/moved"), "moved body");
    EXPECT_FALSE(fileExists(docroot + "/files/new"));
    EXPECT_EQ(fileBytes(docroot + "/md5/new"), "moved body");
    // What each redirect made of the method, in the server's words.
    std::vector<std::string> log = served(false);
    auto logged = [&](const std::string& line) {
        return std::find(log.begin(), log.end(), line) != log.end();
    };
    EXPECT_TRUE(logged("301 POST /r303/files/f") || logged("303 POST /r303/files/f"));
    EXPECT_TRUE(logged("307 PUT /r307/files/new"));
    EXPECT_TRUE(logged("201 PUT /files/new"));
    EXPECT_TRUE(logged("302 POST /r302/files/f"));
    EXPECT_FALSE(logged("200 POST /files/f")) << "a 302 or 303 after a POST asks with GET";
    int loops = 0;
    for (const std::string& line : log) loops += line == "301 GET /loop";
    // The first request and the ten redirects followed, then the one
    // request of the call that follows none.
    EXPECT_EQ(loops, 12);

}

// ---- Apache ----

// Apache asking for Digest (MD5): all ten calls, and a 64 MiB PUT that it
// answers 401 before reading its body, answered and sent again whole.
TEST(ApacheDigest, AllTenCallsAndALargePutAnsweredEarly) {
    signal(SIGPIPE, SIG_IGN);
    std::string why;
    if (!apacheInstalled(why)) GTEST_SKIP() << why;
    clearAuthCache();
    const std::string work = makeTempDir("credentials-apache"), docroot = work + "/docroot";
    makeDir(docroot);
    writeFile(work + "/htdigest",
              std::string(kUser) + ":quodra:" +
                  hexDigest(EVP_md5(), std::string(kUser) + ":quodra:" + kPassword) + "\n");
    Server apache;
    ASSERT_TRUE(startApacheAuth(apache, docroot, work, why)) << why;
    const std::string out = work + "/out", in = work + "/in";
    writeFile(in, "the uploaded bytes");
    const std::string url = std::string("http://") + kUserinfo + "127.0.0.1:" +
                            std::to_string(apache.port) + "/md5/";
    const std::string bare = urlFor(apache.port, "/md5/");
    EXPECT_EQ(httpGet(bare.c_str(), out.c_str(), 0), 0);
    EXPECT_EQ(httpLastStatus(), 401) << "without credentials";
    const struct {
        const char* name;
        std::function<int()> call;
        int status;
    } steps[] = {
        {"MKCOL", [&] { return davMkcol(url.c_str(), out.c_str(), 0); }, 201},
        {"PUT", [&] { return davPut((url + "a").c_str(), in.c_str(), out.c_str(), 0); }, 201},
        {"GET", [&] { return httpGet((url + "a").c_str(), out.c_str(), 0); }, 200},
        {"HEAD", [&] { return httpHead((url + "a").c_str(), out.c_str(), 0); }, 200},
        {"OPTIONS", [&] { return davOptions(url.c_str(), out.c_str(), 0); }, 200},
        {"PROPFIND", [&] { return davPropfind(url.c_str(), nullptr, out.c_str(), 1, 0); }, 207},
        {"POST", [&] { return httpPostFile((url + "a").c_str(), in.c_str(), out.c_str(), 0); }, 0},
        {"COPY", [&] { return davCopy((url + "a").c_str(), (bare + "b").c_str(), out.c_str(), 0, 0, 0); },
         201},
        {"MOVE", [&] { return davMove((url + "b").c_str(), (bare + "c").c_str(), out.c_str(), 0, 0, 0); },
         201},
        {"DELETE", [&] { return davDelete((url + "c").c_str(), out.c_str(), 0); }, 204},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(step.call(), 0);
        // POST is no WebDAV method: whatever Apache makes of it, it is not
        // a refusal of the credentials.
        if (step.status) {
            EXPECT_EQ(httpLastStatus(), step.status);
        } else {
            EXPECT_NE(httpLastStatus(), 401);
        }
    }
    EXPECT_EQ(fileBytes(docroot + "/md5/a"), "the uploaded bytes");
    EXPECT_FALSE(fileExists(docroot + "/md5/b"));
    EXPECT_FALSE(fileExists(docroot + "/md5/c"));

    // Nothing kept: the large PUT meets the 401 first.
    clearAuthCache();
    const size_t size = size_t{64} << 20;
    writeFile(in, patternBytes(size, 11));
    EXPECT_EQ(davPut((url + "big").c_str(), in.c_str(), out.c_str(), 0), 0);
    EXPECT_EQ(httpLastStatus(), 201);
    EXPECT_TRUE(fileBytes(docroot + "/md5/big") == patternBytes(size, 11));
    stopServer(apache);
    if (!::testing::Test::HasFailure()) removeTree(work);
    clearAuthCache();
}

// ---- the scripted peer ----

std::string challenge401(const std::string& challenge, const std::string& page = "no") {
    return "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: " + challenge +
           "\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page;
}

peer::Script answer(const std::string& reply) {
    return {peer::readHead(), peer::readBody(), peer::send(reply), peer::close()};
}

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

class ScriptedCredentials : public ::testing::Test {
protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        clearAuthCache();
        httpSetOption(QUODRA_OPTION_MAX_REDIRECTS, 10);
        work = makeTempDir("credentials-peer");
        out = work + "/out";
    }
    void TearDown() override {
        stopPeer(first);
        stopPeer(second);
        httpSetOption(QUODRA_OPTION_MAX_REDIRECTS, 10);
        httpSetOptionText(QUODRA_OPTION_HEADERS, nullptr);
        clearAuthCache();
        removeTree(work);
    }
    peer::Peer first, second;
    std::string work, out;
};

// Digest as no real server of the tests offers it: each answer checked
// against RFC 7616 here, opaque sent back, stale answered once more.
TEST_F(ScriptedCredentials, DigestVariants) {
    const std::string md5sess = "Digest realm=\"r\", nonce=\"n1\", algorithm=MD5-sess, "
                                "qop=\"auth,auth-int\", opaque=\"op aque\"";
    const std::string shasess = "Digest realm=\"r\", nonce=\"n1\", algorithm=SHA-256-sess, "
                                "qop=\"auth\"";
    const std::string plainMd5 = "Digest realm=\"r\", nonce=\"n1\", qop=\"auth\"";
    const std::string stale = "Digest realm=\"r\", nonce=\"n2\", qop=\"auth\", stale=true";
    const struct {
        const char* name;
        std::vector<std::string> replies;  // one per connection
        int status;
        std::vector<std::string> nonces;  // the nonce each request after the first answers
    } cases[] = {
        {"MD5-sess, opaque", {challenge401(md5sess), kOk}, 200, {"n1"}},
        {"SHA-256-sess", {challenge401(shasess), kOk}, 200, {"n1"}},
        {"stale once", {challenge401(plainMd5), challenge401(stale), kOk}, 200, {"n1", "n2"}},
        {"endless stale",
         {challenge401(plainMd5), challenge401(stale), challenge401(stale), kOk},
         401,
         {"n1", "n2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearAuthCache();
        first.later.clear();
        for (size_t i = 1; i < c.replies.size(); ++i) first.later.push_back(answer(c.replies[i]));
        ASSERT_TRUE(peer::startPeer(first, answer(c.replies[0])));
        std::string url = std::string("http://") + kUserinfo + "127.0.0.1:" +
                          std::to_string(first.port) + "/d?q=1";
        EXPECT_EQ(httpGet(url.c_str(), out.c_str(), 0), 0);
        EXPECT_EQ(httpLastStatus(), c.status);
        peer::stopPeer(first);
        std::vector<std::string> got = peer::received(first);
        ASSERT_EQ(got.size(), c.nonces.size() + 1);
        EXPECT_EQ(authorizationOf(got[0]), "");
        for (size_t i = 0; i < c.nonces.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(digestAnswers(got[i + 1], "GET", c.nonces[i]));
            EXPECT_NE(got[i + 1].find("uri=\"/d?q=1\""), std::string::npos);
        }
        if (std::string(c.name) == "MD5-sess, opaque") {
            EXPECT_NE(got[1].find(", opaque=\"op aque\""), std::string::npos);
        }
    }
}

// Answers a client must not take, each the reply of a single exchange.
TEST_F(ScriptedCredentials, HostileAnswersAreTheReply) {
    const struct {
        const char* name;
        std::string reply;
        int status;
    } cases[] = {
        {"401 without a challenge", "HTTP/1.1 401 No\r\nContent-Length: 0\r\n\r\n", 401},
        {"unknown schemes and algorithms",
         challenge401("Negotiate abc, Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512-256, "
                      "Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\""),
         401},
        {"Location folded over two lines",
         "HTTP/1.1 302 Found\r\nLocation: /next\r\n X-Evil: 1\r\nContent-Length: 0\r\n\r\n", 302},
        {"Location with a bare CR",
         "HTTP/1.1 302 Found\r\nLocation: /next\rX-Evil: 1\r\nContent-Length: 0\r\n\r\n", 302},
        {"Location with userinfo",
         "HTTP/1.1 302 Found\r\nLocation: http://x:y@127.0.0.1/\r\nContent-Length: 0\r\n\r\n", 302},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        first.later.clear();
        ASSERT_TRUE(peer::startPeer(first, answer(c.reply)));
        std::string url = std::string("http://") + kUserinfo + "127.0.0.1:" +
                          std::to_string(first.port) + "/a";
        EXPECT_EQ(httpGet(url.c_str(), out.c_str(), 0), 0);
        EXPECT_EQ(httpLastStatus(), c.status);
        peer::stopPeer(first);
        EXPECT_EQ(peer::received(first).size(), 1u);
    }
    // A loop: the first request and ten redirects, then 11.
    std::remove(out.c_str());
    ASSERT_TRUE(peer::startPeer(first, answer("HTTP/1.1 307 Again\r\nLocation: /a\r\n\r\n")));
    std::string url = "http://127.0.0.1:" + std::to_string(first.port) + "/a";
    EXPECT_EQ(httpGet(url.c_str(), out.c_str(), 0), QUODRA_TOO_MANY_REDIRECTS);
    peer::stopPeer(first);
    EXPECT_EQ(peer::received(first).size(), 11u);
    EXPECT_FALSE(fileExists(out));
}

// Every byte of every request: the credentials go only to their origin,
// in the Authorization line alone (never in the request line or the Host
// line), and neither they nor the caller's Cookie line follow a redirect to
// another origin.
TEST_F(ScriptedCredentials, CredentialsReachOnlyTheirOrigin) {
    ASSERT_TRUE(peer::startPeer(second, answer(kOk)));
    first.later = {answer("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" +
                          std::to_string(second.port) + "/other\r\nContent-Length: 3\r\n\r\nold")};
    ASSERT_TRUE(peer::startPeer(first, answer(challenge401("Basic realm=\"r\""))));
    ASSERT_EQ(httpSetOptionText(QUODRA_OPTION_HEADERS, "Cookie: c=1\nX-Kept: 1"), 0);
    const std::string host = "127.0.0.1:" + std::to_string(first.port);
    EXPECT_EQ(httpGet((std::string("http://") + kUserinfo + host + "/a").c_str(), out.c_str(), 0), 0);
    EXPECT_EQ(fileBytes(out), "ok");
    EXPECT_EQ(lastUrl(), "http://127.0.0.1:" + std::to_string(second.port) + "/other");
    peer::stopPeer(first);
    peer::stopPeer(second);
    std::vector<std::string> mine = peer::received(first), other = peer::received(second);
    ASSERT_EQ(mine.size(), 2u);
    ASSERT_EQ(other.size(), 1u);
    const std::string head = "GET /a HTTP/1.0\r\nCookie: c=1\r\nX-Kept: 1\r\n";
    const std::string rest = "User-Agent: Quodra/2.0.0\r\nConnection: close\r\nHost: " + host +
                             "\r\n\r\n";
    EXPECT_EQ(mine[0], head + rest);
    // "alice:p@ss:w0rd" in Base64.
    EXPECT_EQ(mine[1], head + "Authorization: Basic YWxpY2U6cEBzczp3MHJk\r\n" + rest);
    EXPECT_EQ(other[0], "GET /other HTTP/1.0\r\nX-Kept: 1\r\nUser-Agent: Quodra/2.0.0\r\n"
                        "Connection: close\r\nHost: 127.0.0.1:" +
                            std::to_string(second.port) + "\r\n\r\n");
}

// A large PUT answered 401 as soon as its head is read, while its body is
// still going out: answered on a new connection, the body sent whole again.
TEST_F(ScriptedCredentials, LargePutAnswered401Early) {
    const size_t size = size_t{64} << 20;
    const std::string in = work + "/in";
    writeFile(in, patternBytes(size, 7));
    first.later = {answer("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n")};
    ASSERT_TRUE(peer::startPeer(first, {peer::readHead(), peer::send(challenge401("Basic realm=\"r\"")),
                                       peer::hold(10000), peer::reset()}));
    std::string url = std::string("http://") + kUserinfo + "127.0.0.1:" +
                      std::to_string(first.port) + "/big";
    EXPECT_EQ(davPut(url.c_str(), in.c_str(), out.c_str(), 0), 0);
    EXPECT_EQ(httpLastStatus(), 201);
    peer::stopPeer(first);
    std::vector<std::string> got = peer::received(first);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_LT(got[0].size(), size) << "the first body was not stopped";
    size_t end = got[1].find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_NE(got[1].find("\r\nAuthorization: Basic "), std::string::npos);
    EXPECT_EQ(got[1].size() - end - 4, size);
    EXPECT_TRUE(got[1].compare(end + 4, size, patternBytes(size, 7)) == 0);
}

}  // namespace
