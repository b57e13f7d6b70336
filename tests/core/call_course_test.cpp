// The course of a call: what afterExchange makes of a reply (a 401 the
// URL's credentials answer, a redirect followed, a reply that is the call's
// own), and whole calls of several exchanges over the fake platform, every
// byte of every request compared.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/api.h"
#include "common/reply_head.h"
#include "exchange_fixture.h"
#include "request/auth_cache.h"

namespace {

const std::string kAgent = "User-Agent: Quodra/2.0.0\r\n";

// ---- the decision, one reply at a time ----

// A call as the ten calls make it, for url and method, with the redirect
// limit given; its composed first exchange carries what the URL's
// credentials let it (nothing before a challenge is known).
struct Judged {
    Call call{};
    RequestInfo* req = nullptr;

    Judged(const char* url, int method, int maxRedirects, const char* inFile = nullptr,
           const char* destination = nullptr) {
        call.method = method;
        call.url = url;
        call.inFile = inFile;
        call.destination = destination;
        call.depth = -1;
        call.options = takeOptions();
        call.options.maxRedirects = maxRedirects;
        req = createRequest(url, method);
        EXPECT_NE(req, nullptr);
        if (req) {
            EXPECT_TRUE(addCredentials(req, call));
        }
    }
    ~Judged() {
        if (req) destroyRequest(req);
        endCall(call);
    }
    // The exchange's reply head arrives whole; what the call makes of it,
    // asked as the engine asks (judgeHead) before anything is stored.
    Follow reply(const std::string& head) {
        freeHead(&req->head);
        initHead(&req->head);
        int used = 0;
        EXPECT_EQ(feedHead(&req->head, head.data(), static_cast<int>(head.size()), &used),
                  HeadFeed::Done);
        req->headJudged = 1;
        return afterExchange(call, *req);
    }
};

class CallCourse : public RequestModelTest {
protected:
    void SetUp() override {
        RequestModelTest::SetUp();
        clearAuthCache();
    }
    void TearDown() override {
        clearAuthCache();
        RequestModelTest::TearDown();
    }
};

TEST_F(CallCourse, EachReplyIsTheCallsOwnOrLeadsToTheNextExchange) {
    const char* const body = "/tmp/in";
    const struct Case {
        const char* name;
        const char* url;
        int method;
        int maxRedirects;
        std::string head;
        Follow follow;
        const char* target;  // the next exchange's URL (null: the call's URL)
        int method2;         // the next exchange's method
        bool bodyKept;       // the next exchange sends the body file again
        AuthScheme answers;  // the challenge the next exchange answers
    } cases[] = {
        {"200", "http://u:p@server/a", METHOD_GET, 10, "HTTP/1.1 200 OK\r\n\r\n", Follow::Over,
         nullptr, METHOD_GET, false, AuthScheme::None},
        {"304", "http://server/a", METHOD_GET, 10, "HTTP/1.1 304 Not Modified\r\nLocation: /b\r\n\r\n",
         Follow::Over, nullptr, METHOD_GET, false, AuthScheme::None},
        // ---- 401 ----
        {"401 Basic", "http://u:p@server/a", METHOD_PUT, 10,
         "HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n", Follow::Another,
         nullptr, METHOD_PUT, true, AuthScheme::Basic},
        {"401 Digest before Basic", "http://u:p@server/a", METHOD_GET, 10,
         "HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
         "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\"\r\n\r\n",
         Follow::Another, nullptr, METHOD_GET, false, AuthScheme::Digest},
        {"401 user alone", "http://u@server/a", METHOD_GET, 10,
         "HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n", Follow::Another,
         nullptr, METHOD_GET, false, AuthScheme::Basic},
        {"401 without credentials", "http://server/a", METHOD_GET, 10,
         "HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n", Follow::Over, nullptr,
         METHOD_GET, false, AuthScheme::None},
        {"401 without a challenge", "http://u:p@server/a", METHOD_GET, 10,
         "HTTP/1.1 401 No\r\n\r\n", Follow::Over, nullptr, METHOD_GET, false, AuthScheme::None},
        {"401 unknown scheme and algorithm", "http://u:p@server/a", METHOD_GET, 10,
         "HTTP/1.1 401 No\r\nWWW-Authenticate: Negotiate, Digest realm=\"r\", nonce=\"n\", "
         "algorithm=SHA-512\r\n\r\n",
         Follow::Over, nullptr, METHOD_GET, false, AuthScheme::None},
        // A ':' in the user would move Basic's split: not answered so.
        {"401 Basic, user with a colon", "http://a%3Ab:p@server/a", METHOD_GET, 10,
         "HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n", Follow::Over, nullptr,
         METHOD_GET, false, AuthScheme::None},
        {"407 is not a 401", "http://u:p@server/a", METHOD_GET, 10,
         "HTTP/1.1 407 No\r\nProxy-Authenticate: Basic realm=\"r\"\r\n\r\n", Follow::Over, nullptr,
         METHOD_GET, false, AuthScheme::None},
        // ---- redirects ----
        {"302 relative", "http://server/d/a", METHOD_GET, 10,
         "HTTP/1.1 302 Found\r\nLocation:  ../b?q#f \r\n\r\n", Follow::Another,
         "http://server/b?q", METHOD_GET, false, AuthScheme::None},
        {"301 to https", "http://server/a", METHOD_HEAD, 10,
         "HTTP/1.1 301 Moved\r\nLocation: https://server/a\r\n\r\n", Follow::Another,
         "https://server/a", METHOD_HEAD, false, AuthScheme::None},
        {"302 never carries the userinfo", "http://u:p@server/a", METHOD_GET, 10,
         "HTTP/1.1 302 Found\r\nLocation: /b\r\n\r\n", Follow::Another, "http://server/b",
         METHOD_GET, false, AuthScheme::None},
        {"303 after PUT", "http://server/a", METHOD_PUT, 10,
         "HTTP/1.1 303 See Other\r\nLocation: /b\r\n\r\n", Follow::Another, "http://server/b",
         METHOD_GET, false, AuthScheme::None},
        {"303 after HEAD", "http://server/a", METHOD_HEAD, 10,
         "HTTP/1.1 303 See Other\r\nLocation: /b\r\n\r\n", Follow::Another, "http://server/b",
         METHOD_HEAD, false, AuthScheme::None},
        {"302 after POST", "http://server/a", METHOD_POST, 10,
         "HTTP/1.1 302 Found\r\nLocation: /b\r\n\r\n", Follow::Another, "http://server/b",
         METHOD_GET, false, AuthScheme::None},
        {"301 after POST", "http://server/a", METHOD_POST, 10,
         "HTTP/1.1 301 Moved\r\nLocation: /b\r\n\r\n", Follow::Another, "http://server/b",
         METHOD_GET, false, AuthScheme::None},
        {"307 after POST", "http://server/a", METHOD_POST, 10,
         "HTTP/1.1 307 Temporary\r\nLocation: /b\r\n\r\n", Follow::Another, "http://server/b",
         METHOD_POST, true, AuthScheme::None},
        {"308 after PUT", "http://server/a", METHOD_PUT, 10,
         "HTTP/1.1 308 Permanent\r\nLocation: http://other:81/b\r\n\r\n", Follow::Another,
         "http://other:81/b", METHOD_PUT, true, AuthScheme::None},
        {"302 after PUT", "http://server/a", METHOD_PUT, 10,
         "HTTP/1.1 302 Found\r\nLocation: /b\r\n\r\n", Follow::Another, "http://server/b",
         METHOD_PUT, true, AuthScheme::None},
        {"https to http", "https://server/a", METHOD_GET, 10,
         "HTTP/1.1 302 Found\r\nLocation: http://server/b\r\n\r\n", Follow::Over, nullptr,
         METHOD_GET, false, AuthScheme::None},
        {"another scheme", "http://server/a", METHOD_GET, 10,
         "HTTP/1.1 302 Found\r\nLocation: ftp://server/b\r\n\r\n", Follow::Over, nullptr,
         METHOD_GET, false, AuthScheme::None},
        {"userinfo in the Location", "http://server/a", METHOD_GET, 10,
         "HTTP/1.1 302 Found\r\nLocation: http://x:y@server/b\r\n\r\n", Follow::Over, nullptr,
         METHOD_GET, false, AuthScheme::None},
        // A folded value would carry its CR LF into the next request line.
        {"Location folded over two lines", "http://server/a", METHOD_GET, 10,
         "HTTP/1.1 302 Found\r\nLocation: /b\r\n X-Evil: 1\r\n\r\n", Follow::Over, nullptr,
         METHOD_GET, false, AuthScheme::None},
        {"Location with a bare CR", "http://server/a", METHOD_GET, 10,
         "HTTP/1.1 302 Found\r\nLocation: /b\rX-Evil: 1\r\n\r\n", Follow::Over, nullptr,
         METHOD_GET, false, AuthScheme::None},
        {"two Locations", "http://server/a", METHOD_GET, 10,
         "HTTP/1.1 302 Found\r\nLocation: /b\r\nLocation: /c\r\n\r\n", Follow::Over, nullptr,
         METHOD_GET, false, AuthScheme::None},
        {"no Location", "http://server/a", METHOD_GET, 10, "HTTP/1.1 302 Found\r\n\r\n",
         Follow::Over, nullptr, METHOD_GET, false, AuthScheme::None},
        {"empty Location", "http://server/a", METHOD_GET, 10,
         "HTTP/1.1 302 Found\r\nLocation: \r\n\r\n", Follow::Over, nullptr, METHOD_GET, false,
         AuthScheme::None},
        {"300 is not followed", "http://server/a", METHOD_GET, 10,
         "HTTP/1.1 300 Choices\r\nLocation: /b\r\n\r\n", Follow::Over, nullptr, METHOD_GET,
         false, AuthScheme::None},
        {"none followed", "http://server/a", METHOD_GET, 0,
         "HTTP/1.1 302 Found\r\nLocation: /b\r\n\r\n", Follow::Over, nullptr, METHOD_GET, false,
         AuthScheme::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool withBody = c.method == METHOD_PUT || c.method == METHOD_POST;
        Judged j(c.url, c.method, c.maxRedirects, withBody ? body : nullptr);
        EXPECT_EQ(j.reply(c.head), c.follow);
        EXPECT_STREQ(currentUrl(j.call), c.target ? c.target : c.url);
        EXPECT_EQ(j.call.method, c.method2);
        EXPECT_EQ(j.call.inFile != nullptr, c.bodyKept);
        EXPECT_EQ(j.call.auth.challenge.scheme, c.answers);
        EXPECT_EQ(j.call.redirects, c.target ? 1 : 0);
    }
}

// An exchange that ended before a final head of the server's was judged (a
// proxy's refusal, a head cut short or malformed) is neither answered nor
// followed, whatever its head says, and teaches the cache nothing.
TEST_F(CallCourse, AnExchangeEndedWithoutAJudgedHeadIsTheCallsLast) {
    for (const char* head : {"HTTP/1.1 302 Found\r\nLocation: /b\r\n\r\n",
                             "HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n",
                             "HTTP/1.1 407 No\r\nProxy-Authenticate: Basic realm=\"r\"\r\n\r\n"}) {
        SCOPED_TRACE(head);
        Judged j("http://u:p@server/a", METHOD_GET, 10);
        j.call.auth.sent = true;  // as if the request had carried credentials
        int used = 0;
        ASSERT_EQ(feedHead(&j.req->head, head, static_cast<int>(std::strlen(head)), &used),
                  HeadFeed::Done);
        j.req->result = RESULT_PROXY_REFUSED;
        EXPECT_EQ(afterExchange(j.call, *j.req), Follow::Over);
        EXPECT_STREQ(currentUrl(j.call), "http://u:p@server/a");
        EXPECT_EQ(j.call.auth.challenge.scheme, AuthScheme::None);
        EXPECT_EQ(authCacheSize(), 0);
    }
}

// MOVE and COPY keep their method and Destination through any redirect;
// a 303 makes a GET of them, which carries neither.
TEST_F(CallCourse, MoveAndCopyKeepTheirDestination) {
    for (int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        Judged j("http://server/a", METHOD_MOVE, 10, nullptr, "http://server/z");
        EXPECT_EQ(j.reply("HTTP/1.1 " + std::to_string(status) + " R\r\nLocation: /b\r\n\r\n"),
                  Follow::Another);
        EXPECT_EQ(j.call.method, status == 303 ? METHOD_GET : METHOD_MOVE);
        EXPECT_EQ(j.call.destination != nullptr, status != 303);
    }
}

// Redirects are counted over the call: the limit's worth is followed, the
// one after it ends the call with 11, and the reply that asked for it
// stays the last one (its URL the current one).
TEST_F(CallCourse, ThePastTheLimitRedirectEndsTheCallWithEleven) {
    Judged j("http://server/0", METHOD_GET, 3);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(j.reply("HTTP/1.1 302 F\r\nLocation: /" + std::to_string(i) + "\r\n\r\n"),
                  Follow::Another);
        EXPECT_EQ(j.call.redirects, i);
    }
    EXPECT_EQ(j.reply("HTTP/1.1 302 F\r\nLocation: /4\r\n\r\n"), Follow::Refused);
    EXPECT_EQ(j.call.ending, RESULT_TOO_MANY_REDIRECTS);
    EXPECT_STREQ(currentUrl(j.call), "http://server/3");
    // A reply that is no redirect is still the call's own at the limit.
    EXPECT_EQ(j.reply("HTTP/1.1 200 OK\r\n\r\n"), Follow::Over);
}

// A 401 is answered once; a second 401 to the answer is the reply. A
// Digest nonce called stale gets one more try, and no more.
TEST_F(CallCourse, AChallengeIsAnsweredOnceAndAStaleNonceOnceMore) {
    const std::string digest = "HTTP/1.1 401 No\r\nWWW-Authenticate: Digest realm=\"r\", "
                               "nonce=\"n1\", qop=\"auth\"\r\n\r\n";
    const std::string stale = "HTTP/1.1 401 No\r\nWWW-Authenticate: Digest realm=\"r\", "
                              "nonce=\"n2\", qop=\"auth\", stale=true\r\n\r\n";
    const struct {
        const char* name;
        std::vector<std::string> replies;  // to the first exchange, then to each answer
        std::vector<Follow> follows;
    } cases[] = {
        {"second 401", {digest, digest}, {Follow::Another, Follow::Over}},
        {"stale once", {digest, stale, "HTTP/1.1 200 OK\r\n\r\n"},
         {Follow::Another, Follow::Another, Follow::Over}},
        {"endless stale", {digest, stale, stale}, {Follow::Another, Follow::Another, Follow::Over}},
        // Stale in the first 401, to a request that carried nothing: a
        // fresh challenge like any other.
        {"stale before any answer", {stale, digest}, {Follow::Another, Follow::Over}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearAuthCache();
        Judged j("http://u:p@server/a", METHOD_GET, 10);
        for (size_t i = 0; i < c.replies.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(j.reply(c.replies[i]), c.follows[i]);
            if (c.follows[i] != Follow::Another) break;
            // The next exchange is composed as the driver composes it.
            destroyRequest(j.req);
            j.req = createRequest(j.call.url, METHOD_GET);
            ASSERT_NE(j.req, nullptr);
            ASSERT_TRUE(addCredentials(j.req, j.call));
            EXPECT_TRUE(j.call.auth.sent);
        }
    }
}

// ---- whole calls ----

class CallCourseExchange : public Exchange {
protected:
    void SetUp() override {
        Exchange::SetUp();
        clearAuthCache();
        httpSetOption(QUODRA_OPTION_MAX_REDIRECTS, 10);
    }
    void TearDown() override {
        httpSetOptionText(QUODRA_OPTION_HEADERS, nullptr);
        httpSetOption(QUODRA_OPTION_MAX_REDIRECTS, 10);
        clearAuthCache();
        Exchange::TearDown();
    }
    // Exchanges, each a peer that takes the request and answers with its
    // reply: every reply but the last one is passed on as soon as its head
    // is whole (no close is waited for), the last one ends in the peer's
    // close.
    void scriptReplies(const std::vector<std::string>& replies) {
        auto& s = fake::state();
        s.incoming.clear();
        s.recvScript.clear();
        for (size_t i = 0; i < replies.size(); ++i) {
            bool last = i + 1 == replies.size();
            for (const fake::Posted& p : {hostDone(), net(plat_FD_CONNECT), net(plat_FD_READ)})
                s.incoming.push_back(p);
            s.recvScript.push_back(fake::bytes(replies[i]));
            if (last) {
                s.incoming.push_back(net(plat_FD_CLOSE));
                s.recvScript.push_back(fake::closed());
            }
        }
    }
    static std::string request(const std::string& line, const std::string& host,
                               const std::string& lines = "", const std::string& body = "") {
        std::string length = body.empty() ? "" : "Content-Length: " +
                                                     std::to_string(body.size()) + "\r\n";
        return line + "\r\n" + lines + kAgent + "Connection: close\r\nHost: " + host + "\r\n" +
               length + "\r\n" + body;
    }
    static std::string lastUrl() {
        char buffer[256] = "";
        httpLastUrl(buffer, sizeof buffer);
        return buffer;
    }
};

const std::string kBasic = "HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
                           "Content-Length: 6\r\n\r\ndenied";
const std::string kDone = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone";

// A PUT answered 401 is sent again whole, body file from its start, with
// the credentials; only the final reply's body reaches the output.
TEST_F(CallCourseExchange, A401IsAnsweredWithTheBodySentAgain) {
    writeInput("body");
    scriptReplies({kBasic, kDone});
    EXPECT_EQ(davPut("http://us%40er:p%3Aw@server/a", in.c_str(), out.c_str(), 0), 0);
    // "us@er:p:w" in Base64.
    EXPECT_EQ(fake::sent(),
              request("PUT /a HTTP/1.0", "server", "", "body") +
                  request("PUT /a HTTP/1.0", "server", "Authorization: Basic dXNAZXI6cDp3\r\n",
                          "body"));
    EXPECT_EQ(readAll(out), "done");
    EXPECT_EQ(httpLastStatus(), 200);
    EXPECT_EQ(lastUrl(), "http://server/a");
    EXPECT_EQ(fake::state().connects.size(), 2u);  // each on a connection of its own
}

// The answer refused: the second 401 is the reply, stored like any page;
// and the cache keeps nothing that was refused.
TEST_F(CallCourseExchange, ASecond401IsTheReply) {
    scriptReplies({kBasic, kBasic});
    EXPECT_EQ(httpGet("http://u:p@server/a", out.c_str(), 0), 0);
    EXPECT_EQ(readAll(out), "denied");
    EXPECT_EQ(httpLastStatus(), 401);
    EXPECT_EQ(fake::state().connects.size(), 2u);
    EXPECT_EQ(authCacheSize(), 0);
}

// A later call to the origin with the same user sends Basic at once; with
// another user, or to another port, it waits for the challenge.
TEST_F(CallCourseExchange, ALaterCallToTheOriginAnswersAtOnce) {
    scriptReplies({kBasic, kDone});
    ASSERT_EQ(httpGet("http://u:p@server/a", out.c_str(), 0), 0);
    const struct {
        const char* url;
        std::string request;
    } cases[] = {
        {"http://u:p@SERVER:80/b",
         request("GET /b HTTP/1.0", "SERVER", "Authorization: Basic dTpw\r\n")},
        {"http://v:p@server/b", request("GET /b HTTP/1.0", "server")},
        {"http://u:p@server:81/b", request("GET /b HTTP/1.0", "server:81")},
        {"https://u:p@server/b", request("GET /b HTTP/1.0", "server")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        fake::reset();
        scriptReplies({kDone});
        EXPECT_EQ(httpGet(c.url, out.c_str(), 0), 0);
        EXPECT_EQ(fake::sent(), c.request);
    }
}

// Digest from the cache: the kept nonce with the next nc, and a fresh
// answer once the server calls it stale.
TEST_F(CallCourseExchange, DigestReusesTheNonceWithTheNextCount) {
    const std::string challenge = "HTTP/1.1 401 No\r\nWWW-Authenticate: Digest realm=\"r\", "
                                  "nonce=\"n1\", qop=\"auth\", opaque=\"o\"\r\n\r\n";
    scriptReplies({challenge, kDone});
    ASSERT_EQ(httpGet("http://u:p@server/a", out.c_str(), 0), 0);
    EXPECT_NE(fake::sent().find("nonce=\"n1\""), std::string::npos);
    EXPECT_NE(fake::sent().find("nc=00000001"), std::string::npos);
    EXPECT_NE(fake::sent().find("opaque=\"o\""), std::string::npos);

    fake::reset();
    scriptReplies({kDone});
    ASSERT_EQ(httpGet("http://u:p@server/b", out.c_str(), 0), 0);
    EXPECT_EQ(fake::sent().find("GET /b HTTP/1.0\r\nAuthorization: Digest username=\"u\""), 0u)
        << fake::sent();
    EXPECT_NE(fake::sent().find("nc=00000002"), std::string::npos);

    fake::reset();
    scriptReplies({"HTTP/1.1 401 No\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n2\", "
                   "qop=\"auth\", stale=TRUE\r\n\r\n",
                   kDone});
    ASSERT_EQ(httpGet("http://u:p@server/c", out.c_str(), 0), 0);
    const std::string& sent = fake::sent();
    size_t second = sent.find("GET /c", 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_NE(sent.find("uri=\"/c\", algorithm=MD5, nonce=\"n1\", nc=00000003"),
              std::string::npos) << sent;
    EXPECT_NE(sent.find("uri=\"/c\", algorithm=MD5, nonce=\"n2\", nc=00000001", second),
              std::string::npos) << sent;
    EXPECT_EQ(readAll(out), "done");
}

// Redirected to another origin: no credentials of the URL, none of the
// caller's Authorization or Cookie lines; the caller's other lines go on.
// Back at the first origin, its credentials go again.
TEST_F(CallCourseExchange, CredentialsGoOnlyToTheirOrigin) {
    ASSERT_EQ(httpSetOptionText(QUODRA_OPTION_HEADERS, "X-A: 1\nCookie: c=1"), 0);
    scriptReplies({kBasic,
                   "HTTP/1.1 302 Found\r\nLocation: http://other/b\r\nContent-Length: 3\r\n\r\nold",
                   "HTTP/1.1 302 Found\r\nLocation: http://server:8080/c\r\n\r\n",
                   "HTTP/1.1 307 Back\r\nLocation: http://server/d\r\n\r\n", kDone});
    EXPECT_EQ(httpGet("http://u:p@server/a", out.c_str(), 0), 0);
    const std::string mine = "X-A: 1\r\nCookie: c=1\r\n";
    const std::string auth = "Authorization: Basic dTpw\r\n";
    EXPECT_EQ(fake::sent(), request("GET /a HTTP/1.0", "server", mine) +
                                request("GET /a HTTP/1.0", "server", mine + auth) +
                                request("GET /b HTTP/1.0", "other", "X-A: 1\r\n") +
                                request("GET /c HTTP/1.0", "server:8080", "X-A: 1\r\n") +
                                request("GET /d HTTP/1.0", "server", mine + auth));
    EXPECT_EQ(readAll(out), "done");
    EXPECT_EQ(lastUrl(), "http://server/d");
}

// The caller's own Authorization line wins: it goes as given, to the first
// origin only, and a 401 to it is the reply.
TEST_F(CallCourseExchange, TheCallersAuthorizationLineWins) {
    ASSERT_EQ(httpSetOptionText(QUODRA_OPTION_HEADERS, "Authorization: Bearer t"), 0);
    scriptReplies({kBasic});
    EXPECT_EQ(httpGet("http://u:p@server/a", out.c_str(), 0), 0);
    EXPECT_EQ(fake::sent(), request("GET /a HTTP/1.0", "server", "Authorization: Bearer t\r\n"));
    EXPECT_EQ(httpLastStatus(), 401);
}

// Only the final reply is stored: a redirect's body never reaches the
// output, and a call that ends past the limit leaves the output as it was.
TEST_F(CallCourseExchange, RedirectsPastTheLimitLeaveTheOutputAlone) {
    {
        std::ofstream f(out, std::ios::binary);
        f << "earlier";
    }
    ASSERT_EQ(httpSetOption(QUODRA_OPTION_MAX_REDIRECTS, 2), 10);
    const std::string hop = "HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 4\r\n\r\nhop!";
    scriptReplies({hop, hop, hop});
    EXPECT_EQ(httpGet("http://server/a", out.c_str(), 0), QUODRA_TOO_MANY_REDIRECTS);
    EXPECT_EQ(readAll(out), "earlier");
    EXPECT_EQ(fake::state().outOpens, 0);
    EXPECT_EQ(httpLastStatus(), 302);
    EXPECT_EQ(lastUrl(), "http://server/loop");
    EXPECT_EQ(fake::state().connects.size(), 3u);
}

// 303 after a POST: the GET carries no body, no form type; 0 redirects
// followed stores the 3xx as before.
TEST_F(CallCourseExchange, SeeOtherAfterAPostAsksWithGet) {
    writeInput("body");
    scriptReplies({"HTTP/1.1 303 See Other\r\nLocation: /done\r\n\r\n", kDone});
    EXPECT_EQ(httpPostFile("http://server/up", in.c_str(), out.c_str(), 0), 0);
    const std::string& sent = fake::sent();
    size_t second = sent.find("GET /done HTTP/1.0\r\n");
    ASSERT_NE(second, std::string::npos) << sent;
    EXPECT_EQ(sent.substr(second), request("GET /done HTTP/1.0", "server"));
    EXPECT_EQ(readAll(out), "done");

    fake::reset();
    ASSERT_EQ(httpSetOption(QUODRA_OPTION_MAX_REDIRECTS, 0), 10);
    scriptReplies({"HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Length: 3\r\n\r\nold"});
    EXPECT_EQ(httpGet("http://server/a", out.c_str(), 0), 0);
    EXPECT_EQ(readAll(out), "old");
    EXPECT_EQ(lastUrl(), "http://server/a");
}

}  // namespace
