// The lines that answer a challenge: Digest against the examples of RFC 7616
// section 3.9.1 (both algorithms, from the RFC's own challenge head) and RFC
// 2617 section 3.5, the -sess variants and the older form without qop
// against values computed apart (coreutils' md5sum and sha256sum), Basic
// against RFC 7617, and the users that cannot be written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "request/authorization.h"
#include "request/challenge.h"
#include "request_fixture.h"

namespace {

// RFC 7616 section 3.9.1: the challenge, SHA-256 first, then MD5, each line
// folded as the RFC writes it.
const char* const rfc7616Head =
    "HTTP/1.1 401 Unauthorized\r\n"
    "WWW-Authenticate: Digest\r\n"
    "    realm=\"http-auth@example.org\",\r\n"
    "    qop=\"auth, auth-int\",\r\n"
    "    algorithm=SHA-256,\r\n"
    "    nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\",\r\n"
    "    opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"\r\n"
    "WWW-Authenticate: Digest\r\n"
    "    realm=\"http-auth@example.org\",\r\n"
    "    qop=\"auth, auth-int\",\r\n"
    "    algorithm=MD5,\r\n"
    "    nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\",\r\n"
    "    opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"\r\n"
    "\r\n";

const char* const rfc7616Cnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";

// The line with everything but the algorithm and the response, as RFC 7616
// writes it (its parameters in its order, on one line).
std::string rfc7616Line(const std::string& algorithm, const std::string& response) {
    return "Authorization: Digest username=\"Mufasa\", realm=\"http-auth@example.org\", "
           "uri=\"/dir/index.html\", algorithm=" + algorithm +
           ", nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", nc=00000001, "
           "cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", qop=auth, response=\"" +
           response + "\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"\r\n";
}

Challenge chosenFrom(const std::string& head) {
    Challenge ch;
    initChallenge(&ch);
    EXPECT_EQ(chooseChallenge(head.data(), static_cast<int>(head.size()), AuthAsker::Server, &ch),
              ChallengeChoice::Chosen);
    return ch;
}

AuthRequest mufasa(const char* password, const char* cnonce, uint32_t nc = 1) {
    return AuthRequest{AuthAsker::Server, "Mufasa", password, "GET", "/dir/index.html", nc, cnonce};
}

// The answer as text; "(refused)" or "(no memory)" when there is none.
std::string answer(const Challenge& ch, const AuthRequest& req) {
    char* line = nullptr;
    AuthAnswer got = answerChallenge(ch, req, &line);
    std::string out = got == AuthAnswer::Made      ? std::string(line)
                      : got == AuthAnswer::Refused ? "(refused)"
                                                   : "(no memory)";
    if (got != AuthAnswer::Made) {
        EXPECT_EQ(line, nullptr);
    }
    qfree(line);
    return out;
}

std::string param(const std::string& line, const std::string& name) {
    size_t at = line.find(" " + name + "=");
    if (at == std::string::npos) return "(none)";
    at += name.size() + 2;
    size_t end = line[at] == '"' ? line.find('"', at + 1) + 1 : line.find_first_of(",\r", at);
    return line.substr(at, end - at);
}

}  // namespace

using AuthorizationTest = RequestModelTest;

TEST_F(AuthorizationTest, DigestAnswersTheExamplesOfRfc7616) {
    Challenge sha = chosenFrom(rfc7616Head);
    EXPECT_EQ(answer(sha, mufasa("Circle of Life", rfc7616Cnonce)),
              rfc7616Line("SHA-256", "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"));
    freeChallenge(&sha);

    std::string md5Head = rfc7616Head;
    md5Head.erase(md5Head.find("WWW-Authenticate"), md5Head.rfind("WWW-Authenticate") - md5Head.find("WWW-Authenticate"));
    Challenge md5 = chosenFrom(md5Head);
    EXPECT_EQ(answer(md5, mufasa("Circle of Life", rfc7616Cnonce)),
              rfc7616Line("MD5", "8ca523f5e9506fed4657c9700eebdbec"));
    freeChallenge(&md5);
}

TEST_F(AuthorizationTest, DigestResponsesOfEachForm) {
    const std::string rfc2617 =
        "WWW-Authenticate: Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
        "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"\r\n";
    const std::string sess7616 =
        "WWW-Authenticate: Digest realm=\"http-auth@example.org\", qop=auth, "
        "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", algorithm=";
    const struct {
        const char* name;
        std::string lines;
        const char* password;
        const char* cnonce;
        const char* response;
        const char* algorithm;
        const char* qop;  // the nc, cnonce and qop parameters, "" when absent
    } cases[] = {
        // RFC 2617 section 3.5.
        {"rfc2617", rfc2617, "Circle Of Life", "0a4f113b", "\"6629fae49393a05397450978507c4ef1\"",
         "MD5", "00000001 \"0a4f113b\" auth"},
        {"md5-sess", sess7616 + "MD5-sess\r\n", "Circle of Life", rfc7616Cnonce,
         "\"e783283f46242139c486a698fec7211d\"", "MD5-sess",
         "00000001 \"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\" auth"},
        {"sha-256-sess", sess7616 + "SHA-256-sess\r\n", "Circle of Life", rfc7616Cnonce,
         "\"2fd51b3a77ad75bad6afad6003e818d767133c46d9e2749e7f5232ae1ea3efd7\"", "SHA-256-sess",
         "00000001 \"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\" auth"},
        // The older form: no qop, no nc, no cnonce in the hash or the line.
        {"no qop",
         "WWW-Authenticate: Digest realm=\"testrealm@host.com\", "
         "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"\r\n",
         "Circle Of Life", nullptr, "\"670fd8c2df070c60b045671b8b24ff02\"", "MD5", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Challenge ch = chosenFrom("HTTP/1.1 401 x\r\n" + c.lines + "\r\n");
        std::string line = answer(ch, mufasa(c.password, c.cnonce));
        EXPECT_EQ(param(line, "response"), c.response) << line;
        EXPECT_EQ(param(line, "algorithm"), c.algorithm);
        std::string qop = param(line, "nc") + " " + param(line, "cnonce") + " " + param(line, "qop");
        EXPECT_EQ(qop, *c.qop ? c.qop : "(none) (none) (none)");
        freeChallenge(&ch);
    }
}

// Texts that need escapes are quoted with them and hashed without; the
// proxy's line has its own name; the count is written as eight hex digits.
TEST_F(AuthorizationTest, DigestQuotesWhatItEchoes) {
    Challenge ch = chosenFrom(
        "HTTP/1.1 407 x\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=auth, "
        "opaque=\"o\\\"p\\\\q\"\r\n\r\n");
    AuthRequest req{AuthAsker::Proxy, "Mu\"fa\\sa", "pw", "PUT", "/a%20b?x=\"1\"", 42, "c"};
    std::string line = answer(ch, req);
    EXPECT_EQ(line,
              "Proxy-Authorization: Digest username=\"Mu\\\"fa\\\\sa\", realm=\"r\", "
              "uri=\"/a%20b?x=\\\"1\\\"\", algorithm=MD5, nonce=\"n\", nc=0000002a, cnonce=\"c\", "
              "qop=auth, response=\"20b26b52ea7dd6c164125a43e8456855\", opaque=\"o\\\"p\\\\q\"\r\n");
    req.nc = 0xfedcba98;
    EXPECT_EQ(param(answer(ch, req), "nc"), "fedcba98");
    // A tab may stand in a quoted-string.
    req.user = "a\tb";
    EXPECT_EQ(param(answer(ch, req), "username"), "\"a\tb\"");
    freeChallenge(&ch);
}

TEST_F(AuthorizationTest, BasicSendsTheBytesAsGiven) {
    Challenge ch = chosenFrom("HTTP/1.1 401 x\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n");
    const struct {
        AuthAsker asker;
        const char* user;
        const char* password;
        const char* line;
    } cases[] = {
        // RFC 7617's examples: section 2, and section 2.1 in UTF-8.
        {AuthAsker::Server, "Aladdin", "open sesame", "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"},
        {AuthAsker::Server, "test", "123\xc2\xa3", "Authorization: Basic dGVzdDoxMjPCow==\r\n"},
        {AuthAsker::Proxy, "Aladdin", "open sesame", "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"},
        // A password may hold a colon; none given is empty.
        {AuthAsker::Server, "u", "a:b", "Authorization: Basic dTphOmI=\r\n"},
        {AuthAsker::Server, "u", nullptr, "Authorization: Basic dTo=\r\n"},
        {AuthAsker::Server, "", "", "Authorization: Basic Og==\r\n"},
        // Bytes that are no text are encoded like any other.
        {AuthAsker::Server, "a\nb", "\x7f", "Authorization: Basic YQpiOn8=\r\n"},
        // A colon in the user would be read as the end of it.
        {AuthAsker::Server, "a:b", "pw", "(refused)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        EXPECT_EQ(answer(ch, AuthRequest{c.asker, c.user, c.password, "GET", "/", 0, nullptr}), c.line);
    }
    freeChallenge(&ch);
}

TEST_F(AuthorizationTest, WhatCannotBeWrittenIsRefused) {
    Challenge digest = chosenFrom("HTTP/1.1 401 x\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=auth\r\n\r\n");
    Challenge older = chosenFrom("HTTP/1.1 401 x\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n\r\n");
    Challenge none;
    initChallenge(&none);
    const struct {
        const char* name;
        const Challenge& ch;
        AuthRequest req;
        bool made;
    } cases[] = {
        {"a user with LF", digest, {AuthAsker::Server, "a\nb", "pw", "GET", "/", 1, "c"}, false},
        {"a user with CR", digest, {AuthAsker::Server, "a\rb", "pw", "GET", "/", 1, "c"}, false},
        {"a user with DEL", digest, {AuthAsker::Server, "a\x7f", "pw", "GET", "/", 1, "c"}, false},
        {"a user with a high byte", digest, {AuthAsker::Server, "caf\xc3\xa9", "pw", "GET", "/", 1, "c"}, true},
        {"a password with LF", digest, {AuthAsker::Server, "u", "a\nb", "GET", "/", 1, "c"}, true},
        {"no user", digest, {AuthAsker::Server, nullptr, "pw", "GET", "/", 1, "c"}, false},
        {"no method", digest, {AuthAsker::Server, "u", "pw", nullptr, "/", 1, "c"}, false},
        {"no target", digest, {AuthAsker::Server, "u", "pw", "GET", nullptr, 1, "c"}, false},
        {"qop without a cnonce", digest, {AuthAsker::Server, "u", "pw", "GET", "/", 1, nullptr}, false},
        {"the older form needs none", older, {AuthAsker::Server, "u", "pw", "GET", "/", 0, nullptr}, true},
        {"no scheme", none, {AuthAsker::Server, "u", "pw", "GET", "/", 1, "c"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string line = answer(c.ch, c.req);
        if (c.made) {
            EXPECT_EQ(line.rfind("Authorization: Digest username=", 0), 0u) << line;
        } else {
            EXPECT_EQ(line, "(refused)");
        }
    }
    freeChallenge(&digest);
    freeChallenge(&older);
    EXPECT_TRUE(boxTexts().empty());
}

TEST_F(AuthorizationTest, MemoryThatRunsOutIsReported) {
    Challenge basic = chosenFrom("HTTP/1.1 401 x\r\nWWW-Authenticate: Basic\r\n\r\n");
    Challenge digest = chosenFrom("HTTP/1.1 401 x\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=auth\r\n\r\n");
    const AuthRequest req{AuthAsker::Server, "u", "pw", "GET", "/", 1, "c"};
    // Basic takes two blocks (the pair and the line), Digest one.
    const struct {
        const Challenge& ch;
        long failing;
    } cases[] = {{basic, 1}, {basic, 2}, {digest, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        fake::state().boxes.clear();
        long live = qallocLive();
        qallocFailAt(c.failing);
        EXPECT_EQ(answer(c.ch, req), "(no memory)");
        qallocFailAt(0);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{"new failed: authorization"});
        EXPECT_EQ(qallocLive(), live);
    }
    freeChallenge(&basic);
    freeChallenge(&digest);
}

TEST(Cnonce, IsTheRandomBytesInHex) {
    unsigned char bytes[CNONCE_BYTES];
    for (int i = 0; i < CNONCE_BYTES; ++i) bytes[i] = static_cast<unsigned char>(i * 17);
    char text[CNONCE_TEXT];
    cnonceText(bytes, text);
    EXPECT_STREQ(text, "00112233445566778899aabbccddeeff");
}
