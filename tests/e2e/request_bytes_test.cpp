// What each call puts on the wire, compared byte for byte: request line,
// header block, body and form envelope, as the recording peer received them;
// over TLS the same bytes, as the peer decrypted them. Then the forms of a
// URL, each reaching the wire as its request line and Host line; and what a
// proxy receives.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <set>

#include "certs.h"
#include "files.h"
#include "peer/peer.h"
#include "quodra.h"
#include "servers.h"

namespace {

using namespace e2e;

// Stands for the Host line's value, which names the peer's port.
const std::string HOST = "{host}";
const std::string STANDARD =
    "User-Agent: Quodra/2.0.0\r\nConnection: close\r\nHost: " + HOST + "\r\n";
// Stands for the form boundary, which is drawn afresh for every upload and
// read back from the request's Content-Type line; as long as the real one,
// so that the lengths announced come out right.
const std::string BOUNDARY(32, '#');

std::string replaced(std::string text, const std::string& mark, const std::string& by) {
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size()))
        text.replace(at, mark.size(), by);
    return text;
}

std::string lengthLine(size_t n) {
    return "Content-Length: " + std::to_string(n) + "\r\n";
}

// Shows where two byte strings part, with the bytes around it escaped.
std::string whereTheyDiffer(const std::string& want, const std::string& got) {
    size_t at = 0;
    while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
    auto show = [at](const std::string& s) {
        std::string out;
        size_t from = at > 40 ? at - 40 : 0;
        for (size_t i = from; i < s.size() && i < at + 40; ++i) {
            unsigned char ch = static_cast<unsigned char>(s[i]);
            if (ch == '\r') out += "\\r";
            else if (ch == '\n') out += "\\n";
            else if (ch < 32 || ch > 126) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", ch);
                out += buf;
            } else out += static_cast<char>(ch);
        }
        return out;
    };
    return "first difference at byte " + std::to_string(at) + " (want " +
           std::to_string(want.size()) + " bytes, got " +
           std::to_string(got.size()) + ")\n want: " + show(want) +
           "\n  got: " + show(got);
}

class RequestBytes : public ::testing::Test {
protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        work = makeTempDir("wire");
        xml = work + "/query.xml";
        writeFile(xml, "<?xml version=\"1.0\"?>\n<D:propfind xmlns:D=\"DAV:\"><D:allprop/></D:propfind>\n");
        data = work + "/data.bin";
        writeFile(data, patternBytes(3000, 41));
        empty = work + "/empty.bin";
        writeFile(empty, "");
    }
    void TearDown() override {
        peer::stopPeer(p);
        if (!HasFailure()) removeTree(work);
    }
    peer::Peer p;
    std::string work, xml, data, empty;
};

TEST_F(RequestBytes, EachCallSendsExactlyItsRequest) {
    const std::string xmlBytes = fileBytes(xml);
    const std::string dataBytes = fileBytes(data);
    const std::string missing = work + "/no-such-file";
    // The part names the file without its folders.
    auto prologue = [&](const std::string& path) {
        return "--" + BOUNDARY + "\r\nContent-Disposition: form-data; name=\"uploadfile\"; filename=\"" +
               path.substr(path.rfind('/') + 1) + "\"\r\nContent-Transfer-Encoding: binary\r\n\r\n";
    };
    const std::string epilogue = "\r\n--" + BOUNDARY + "--\r\n";
    const std::string formType = "Content-Type: multipart/form-data; boundary=" + BOUNDARY + "\r\n";
    const std::string xmlType = "Content-Type: application/xml; charset=\"utf-8\"\r\n";
    // The body of a LOCK given none: an exclusive write lock, owned by the
    // product.
    const std::string lockBody =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
        "<D:locktype><D:write/></D:locktype><D:owner>Quodra/2.0.0</D:owner></D:lockinfo>\n";

    using Call = std::function<int(const char* url, const char* out)>;
    struct Case {
        const char* what;
        const char* path;
        Call call;
        std::string request;         // everything the peer must receive; "": no connection
        int expected = 0;            // result
        const char* stored = "ok";   // the output file's bytes; null: no file made
    };
    const std::vector<Case> cases = {
        {.what = "GET", .path = "/dir/a?q=1#f",
         .call = [](const char* u, const char* o) { return httpGet(u, o, 0); },
         .request = "GET /dir/a?q=1 HTTP/1.0\r\n" + STANDARD + "\r\n"},
        {.what = "GET, window shown", .path = "/a",
         .call = [](const char* u, const char* o) { return httpGet(u, o, 1); },
         .request = "GET /a HTTP/1.0\r\n" + STANDARD + "\r\n"},
        {.what = "HEAD", .path = "/a",
         .call = [](const char* u, const char* o) { return httpHead(u, o, 0); },
         .request = "HEAD /a HTTP/1.0\r\n" + STANDARD + "\r\n", .stored = ""},
        {.what = "OPTIONS", .path = "/",
         .call = [](const char* u, const char* o) { return davOptions(u, o, 0); },
         .request = "OPTIONS / HTTP/1.0\r\n" + STANDARD + "\r\n"},
        {.what = "MKCOL", .path = "/c/",
         .call = [](const char* u, const char* o) { return davMkcol(u, o, 0); },
         .request = "MKCOL /c/ HTTP/1.0\r\n" + STANDARD + "\r\n"},
        {.what = "DELETE", .path = "/c/x",
         .call = [](const char* u, const char* o) { return davDelete(u, o, 0); },
         .request = "DELETE /c/x HTTP/1.0\r\n" + STANDARD + "\r\n"},
        {.what = "PUT", .path = "/p",
         .call = [&](const char* u, const char* o) { return davPut(u, data.c_str(), o, 0); },
         .request = "PUT /p HTTP/1.0\r\n" + STANDARD + lengthLine(dataBytes.size()) + "\r\n" + dataBytes},
        {.what = "PUT of an empty file", .path = "/p",
         .call = [&](const char* u, const char* o) { return davPut(u, empty.c_str(), o, 0); },
         .request = "PUT /p HTTP/1.0\r\n" + STANDARD + "\r\n"},
        {.what = "POST form", .path = "/f",
         .call = [&](const char* u, const char* o) { return httpPostFile(u, data.c_str(), o, 0); },
         .request = "POST /f HTTP/1.0\r\n" + STANDARD +
             lengthLine(prologue(data).size() + dataBytes.size() + epilogue.size()) + formType + "\r\n" +
             prologue(data) + dataBytes + epilogue},
        {.what = "POST form of an empty file", .path = "/f",
         .call = [&](const char* u, const char* o) { return httpPostFile(u, empty.c_str(), o, 0); },
         .request = "POST /f HTTP/1.0\r\n" + STANDARD + lengthLine(prologue(empty).size() + epilogue.size()) +
             formType + "\r\n" + prologue(empty) + epilogue},
        {.what = "PROPFIND depth 0, no body", .path = "/d/",
         .call = [](const char* u, const char* o) { return davPropfind(u, nullptr, o, 0, 0); },
         .request = "PROPFIND /d/ HTTP/1.0\r\nDepth: 0\r\n" + STANDARD + "\r\n"},
        {.what = "PROPFIND depth 1, body", .path = "/d/",
         .call = [&](const char* u, const char* o) { return davPropfind(u, xml.c_str(), o, 1, 0); },
         .request = "PROPFIND /d/ HTTP/1.0\r\nDepth: 1\r\nContent-Type: text/xml\r\n" + STANDARD +
             lengthLine(xmlBytes.size()) + "\r\n" + xmlBytes},
        {.what = "PROPFIND no depth, body", .path = "/d/",
         .call = [&](const char* u, const char* o) { return davPropfind(u, xml.c_str(), o, -1, 0); },
         .request = "PROPFIND /d/ HTTP/1.0\r\nContent-Type: text/xml\r\n" + STANDARD + lengthLine(xmlBytes.size()) + "\r\n" + xmlBytes},
        {.what = "PROPFIND largest depth, empty path", .path = "/d/",
         .call = [](const char* u, const char* o) { return davPropfind(u, "", o, 2147483647, 0); },
         .request = "PROPFIND /d/ HTTP/1.0\r\nDepth: 2147483647\r\n" + STANDARD + "\r\n"},
        {.what = "MOVE", .path = "/m",
         .call = [](const char* u, const char* o) { return davMove(u, "http://127.0.0.1:1/n#f", o, 123, -7, 0); },
         .request = "MOVE /m HTTP/1.0\r\nDestination: http://127.0.0.1:1/n#f\r\n" + STANDARD + "\r\n"},
        {.what = "COPY, empty destination", .path = "/m",
         .call = [](const char* u, const char* o) { return davCopy(u, "", o, 0, 0, 0); },
         .request = "COPY /m HTTP/1.0\r\nDestination: \r\n" + STANDARD + "\r\n"},
        {.what = "PROPPATCH", .path = "/p",
         .call = [&](const char* u, const char* o) { return davProppatch(u, xml.c_str(), o, 0); },
         .request = "PROPPATCH /p HTTP/1.0\r\n" + STANDARD + lengthLine(xmlBytes.size()) + xmlType +
             "\r\n" + xmlBytes},
        {.what = "LOCK, own body, depth 0, 600 s", .path = "/l",
         .call = [](const char* u, const char* o) { return davLock(u, nullptr, o, 0, 600, 0); },
         .request = "LOCK /l HTTP/1.0\r\nDepth: 0\r\nTimeout: Second-600\r\n" + STANDARD +
             lengthLine(lockBody.size()) + xmlType + "\r\n" + lockBody},
        {.what = "LOCK, body file, depth 1, infinite", .path = "/c/",
         .call = [&](const char* u, const char* o) { return davLock(u, xml.c_str(), o, 1, 0, 0); },
         .request = "LOCK /c/ HTTP/1.0\r\nDepth: infinity\r\nTimeout: Infinite\r\n" + STANDARD +
             lengthLine(xmlBytes.size()) + xmlType + "\r\n" + xmlBytes},
        {.what = "LOCK refresh: no body, no timeout", .path = "/l",
         .call = [](const char* u, const char* o) { return davLock(u, "", o, -1, -1, 0); },
         .request = "LOCK /l HTTP/1.0\r\nDepth: infinity\r\n" + STANDARD + "\r\n"},
        {.what = "LOCK, largest timeout", .path = "/l",
         .call = [](const char* u, const char* o) { return davLock(u, "", o, 0, 2147483647, 0); },
         .request = "LOCK /l HTTP/1.0\r\nDepth: 0\r\nTimeout: Second-2147483647\r\n" + STANDARD +
             "\r\n"},
        {.what = "UNLOCK, token without brackets", .path = "/l",
         .call = [](const char* u, const char* o) { return davUnlock(u, "urn:uuid:1", o, 0); },
         .request = "UNLOCK /l HTTP/1.0\r\nLock-Token: <urn:uuid:1>\r\n" + STANDARD + "\r\n"},
        {.what = "UNLOCK, token in brackets", .path = "/l",
         .call = [](const char* u, const char* o) {
             return davUnlock(u, "<opaquelocktoken:e71d4fae-5dec>", o, 0); },
         .request = "UNLOCK /l HTTP/1.0\r\nLock-Token: <opaquelocktoken:e71d4fae-5dec>\r\n" +
             STANDARD + "\r\n"},
        // A body that cannot be sent whole is not started: not even a connection.
        {.what = "PUT of a missing file", .path = "/p",
         .call = [&](const char* u, const char* o) { return davPut(u, missing.c_str(), o, 0); },
         .request = "", .expected = QUODRA_NO_INPUT, .stored = nullptr},
        {.what = "PUT of an empty path", .path = "/p",
         .call = [](const char* u, const char* o) { return davPut(u, "", o, 0); },
         .request = "", .expected = QUODRA_NO_INPUT, .stored = nullptr},
        // Not regular files: no size to announce, and /dev/zero never ends.
        {.what = "PUT of a device", .path = "/p",
         .call = [](const char* u, const char* o) { return davPut(u, "/dev/zero", o, 0); },
         .request = "", .expected = QUODRA_NO_INPUT, .stored = nullptr},
        {.what = "PUT of a directory", .path = "/p",
         .call = [&](const char* u, const char* o) { return davPut(u, work.c_str(), o, 0); },
         .request = "", .expected = QUODRA_NO_INPUT, .stored = nullptr},
        {.what = "PROPFIND with a device body", .path = "/d/",
         .call = [](const char* u, const char* o) { return davPropfind(u, "/dev/zero", o, 0, 0); },
         .request = "", .expected = QUODRA_NO_INPUT, .stored = nullptr},
        {.what = "POST form of a device", .path = "/f",
         .call = [](const char* u, const char* o) { return httpPostFile(u, "/dev/zero", o, 0); },
         .request = "", .expected = QUODRA_NO_INPUT, .stored = nullptr},
        {.what = "POST form of a missing file", .path = "/f",
         .call = [&](const char* u, const char* o) { return httpPostFile(u, missing.c_str(), o, 0); },
         .request = "", .expected = QUODRA_NO_INPUT, .stored = nullptr},
        {.what = "PROPPATCH of an empty path", .path = "/p",
         .call = [](const char* u, const char* o) { return davProppatch(u, "", o, 0); },
         .request = "", .expected = QUODRA_NO_INPUT, .stored = nullptr},
        {.what = "PROPPATCH of a missing file", .path = "/p",
         .call = [&](const char* u, const char* o) { return davProppatch(u, missing.c_str(), o, 0); },
         .request = "", .expected = QUODRA_NO_INPUT, .stored = nullptr},
        {.what = "LOCK with a missing body file", .path = "/l",
         .call = [&](const char* u, const char* o) { return davLock(u, missing.c_str(), o, 0, 60, 0); },
         .request = "", .expected = QUODRA_NO_INPUT, .stored = nullptr},
    };

    std::set<std::string> boundaries;
    std::string why;
    const std::string& certs = testCerts(&why);
    ASSERT_FALSE(certs.empty()) << why;
    for (bool secure : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (secure ? ", https" : ", http"));
            peer::useCert(p, certs, secure ? peer::Cert::Server : peer::Cert::None);
            ASSERT_TRUE(peer::startPeer(p, peer::recordAndAnswer(), 0, 0, &why)) << why;
            std::string out = work + "/out-" + std::to_string(&c - cases.data());
            std::string url = secure ? secureUrlFor(p.port, c.path) : urlFor(p.port, c.path);
            int result = c.call(url.c_str(), out.c_str());
            peer::stopPeer(p);

            EXPECT_EQ(c.expected, result);
            std::vector<std::string> got = peer::received(p);
            ASSERT_EQ(c.request.empty() ? 0u : 1u, got.size()) << "connections";
            std::string want = replaced(c.request, HOST, "127.0.0.1:" + std::to_string(p.port));
            if (want.find(BOUNDARY) != std::string::npos) {
                std::string boundary = announcedBoundary(got[0]);
                EXPECT_EQ(boundary.size(), BOUNDARY.size()) << boundary;
                EXPECT_EQ(boundary.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                     "abcdefghijklmnopqrstuvwxyz0123456789"),
                          std::string::npos) << boundary;
                EXPECT_TRUE(boundaries.insert(boundary).second) << "boundary drawn twice";
                want = replaced(want, BOUNDARY, boundary);
            }
            if (!got.empty()) {
                EXPECT_TRUE(got[0] == want) << whereTheyDiffer(want, got[0]);
            }
            if (c.stored) {
                EXPECT_EQ(c.stored, fileBytes(out));
            } else {
                EXPECT_FALSE(fileExists(out));
            }
        }
    }
}

// Each form of a URL against the peer: the request line carries the path
// and query (the root before a query or without a path, never the
// fragment, escapes as written), the Host line the host and port, and no
// byte the user and password.
TEST_F(RequestBytes, EachFormOfUrlReachesTheWireAsItShould) {
    struct Case {
        std::string url;     // {port} stands for the peer's port
        const char* target;  // the request line's
        const char* host;    // the Host line's; {port} as above
        bool https = false;  // (else plain) the URL is https
        bool ipv6 = false;   // the peer listens on [::1]
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:{port}/a?q=1#frag", "/a?q=1", "127.0.0.1:{port}"},
        {"http://127.0.0.1:{port}?x=1", "/?x=1", "127.0.0.1:{port}"},
        {"http://127.0.0.1:{port}?x=1#f", "/?x=1", "127.0.0.1:{port}"},
        {"http://127.0.0.1:{port}#f", "/", "127.0.0.1:{port}"},
        {"http://127.0.0.1:{port}", "/", "127.0.0.1:{port}"},
        {"http://127.0.0.1:{port}/%7Ea%20b?c=%2F%zz", "/%7Ea%20b?c=%2F%zz", "127.0.0.1:{port}"},
        {"HTTP://127.0.0.1:{port}/a", "/a", "127.0.0.1:{port}"},
        {"//127.0.0.1:{port}/a", "/a", "127.0.0.1:{port}"},
        {"127.0.0.1:{port}/a", "/a", "127.0.0.1:{port}"},
        {"http://127.0.0.1:000{port}/a", "/a", "127.0.0.1:{port}"},
        {"http://alice:s3cret@127.0.0.1:{port}/a", "/a", "127.0.0.1:{port}"},
        {"http://al%40ice:s3%3Acret@127.0.0.1:{port}?@x", "/?@x", "127.0.0.1:{port}"},
        {"HTTPS://127.0.0.1:{port}/a#f", "/a", "127.0.0.1:{port}", true},
        {"https://alice:s3cret@127.0.0.1:{port}?x=1", "/?x=1", "127.0.0.1:{port}", true},
        {"http://[::1]:{port}/a", "/a", "[::1]:{port}", false, true},
        {"http://alice:s3cret@[::1]:{port}?x", "/?x", "[::1]:{port}", false, true},
    };
    std::string why;
    const std::string& certs = testCerts(&why);
    ASSERT_FALSE(certs.empty()) << why;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        p.ipv6 = c.ipv6;
        peer::useCert(p, certs, c.https ? peer::Cert::Server : peer::Cert::None);
        ASSERT_TRUE(peer::startPeer(p, peer::recordAndAnswer(), 0, 0, &why)) << why;
        const std::string port = std::to_string(p.port);
        const std::string url = replaced(c.url, "{port}", port);
        const std::string out = work + "/out";
        EXPECT_EQ(0, httpGet(url.c_str(), out.c_str(), 0));
        peer::stopPeer(p);
        std::vector<std::string> got = peer::received(p);
        ASSERT_EQ(1u, got.size()) << "connections";
        const std::string want = std::string("GET ") + c.target + " HTTP/1.0\r\n" +
                                 "User-Agent: Quodra/2.0.0\r\nConnection: close\r\nHost: " +
                                 replaced(c.host, "{port}", port) + "\r\n\r\n";
        EXPECT_TRUE(got[0] == want) << whereTheyDiffer(want, got[0]);
        EXPECT_EQ("ok", fileBytes(out));
    }
}


// Through a proxy (the peer), byte for byte: an http request with the
// absolute URL on its line and the proxy's credentials in their own line;
// an https request's CONNECT (the authority with its port, the Host line,
// the credentials), and inside the tunnel the request as it goes without a
// proxy, with nothing of the proxy's. The server's name is never looked up.
TEST_F(RequestBytes, ThroughAProxyTheProxyGetsExactlyThis) {
    std::string why;
    const std::string& certs = testCerts(&why);
    ASSERT_FALSE(certs.empty()) << why;
    const std::string basic = "Proxy-Authorization: Basic cHJveHkgdXNlcjpwQHNz\r\n";
    struct Case {
        const char* url;
        bool https;
        std::string request;
    } cases[] = {
        {"http://origin.invalid:8080/a?q=1#f", false,
         "GET http://origin.invalid:8080/a?q=1 HTTP/1.0\r\n" + basic +
             "User-Agent: Quodra/2.0.0\r\nConnection: close\r\nHost: origin.invalid:8080\r\n\r\n"},
        {"http://[::1]/a", false,
         "GET http://[::1]/a HTTP/1.0\r\n" + basic +
             "User-Agent: Quodra/2.0.0\r\nConnection: close\r\nHost: [::1]\r\n\r\n"},
        {"https://localhost/a?q=1", true,
         "CONNECT localhost:443 HTTP/1.0\r\nHost: localhost:443\r\nUser-Agent: Quodra/2.0.0\r\n" +
             basic + "\r\n" +
             "GET /a?q=1 HTTP/1.0\r\nUser-Agent: Quodra/2.0.0\r\nConnection: close\r\n"
             "Host: localhost\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        peer::Script script = peer::recordAndAnswer();
        if (c.https)
            script = {peer::readHead(), peer::send("HTTP/1.0 200 Connection established\r\n\r\n"),
                      peer::startTls(), peer::readHead(),
                      peer::send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"), peer::close()};
        peer::useCert(p, certs, c.https ? peer::Cert::Server : peer::Cert::None);
        ASSERT_TRUE(peer::startPeer(p, script, 0, 0, &why)) << why;
        std::string proxy = "http://proxy%20user:p%40ss@127.0.0.1:" + std::to_string(p.port);
        ASSERT_EQ(0, httpSetOptionText(QUODRA_OPTION_PROXY, proxy.c_str()));
        const std::string out = work + "/out";
        EXPECT_EQ(0, httpGet(c.url, out.c_str(), 0));
        httpSetOptionText(QUODRA_OPTION_PROXY, nullptr);
        peer::stopPeer(p);
        std::vector<std::string> got = peer::received(p);
        ASSERT_EQ(1u, got.size()) << "connections";
        EXPECT_TRUE(got[0] == c.request) << whereTheyDiffer(c.request, got[0]);
        EXPECT_EQ("ok", fileBytes(out));
    }
}

}  // namespace
