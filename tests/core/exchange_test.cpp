// Whole exchanges through the driver and the event window, with the network
// played by the fake platform: what goes on the wire, what lands in the
// output file, which code the call returns and which boxes it shows.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "api/api.h"
#include "common/alloc.h"
#include "exchange_fixture.h"

using namespace quodra;

namespace {

const char kHead[] = "User-Agent: Quodra/2.0.0\r\nConnection: close\r\n";

TEST_F(Exchange, GetStoresTheBodyAndSendsTheRequestWhole) {
    scriptReply("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_EQ(httpGet("http://server:8080/a/b?x=1", out.c_str(), 0), 0);
    EXPECT_EQ(fake::sent(), std::string("GET /a/b?x=1 HTTP/1.0\r\n") + kHead +
                                "Host: server:8080\r\n\r\n");
    EXPECT_EQ(readAll(out), "hello");
    const auto& s = fake::state();
    ASSERT_EQ(s.lookups.size(), 1u);
    EXPECT_EQ(s.lookups[0].name, "server");
    EXPECT_EQ(s.lookups[0].max, MAX_ADDRESSES);
    EXPECT_EQ(connected(), std::vector<std::string>{"2 127.0.0.1 8080"});
    ASSERT_EQ(s.selects.size(), 1u);
    EXPECT_EQ(s.selects[0].second, 0x33);
    EXPECT_EQ(quits(), 1);
    ASSERT_EQ(s.createdWindows.size(), 1u);
    ASSERT_EQ(s.destroyedWindows.size(), 1u);
    EXPECT_EQ(s.destroyedWindows[0], s.createdWindows[0]);
    EXPECT_EQ(s.shows, 0);
    EXPECT_TRUE(s.boxes.empty());
}

// A call is a sequence of exchanges decided after each; a reply the call
// neither answers (a 401 to a URL without credentials, a 407) nor follows
// (a redirect with none to be followed) is the call's own: one window, one
// lookup, one connect, one request, one quit.
TEST_F(Exchange, EachCallRunsOneExchangeWhenNothingAnswersOrFollowsItsReply) {
    ASSERT_EQ(httpSetOption(QUODRA_OPTION_MAX_REDIRECTS, 0), 10);
    const char* replies[] = {
        "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok",
        "HTTP/1.0 302 Found\r\nLocation: http://server/b\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.0 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 1\r\n\r\nx",
        "HTTP/1.0 407 No\r\nProxy-Authenticate: Basic realm=\"r\"\r\n\r\nproxy",
        "HTTP/1.0 503 Busy\r\nRetry-After: 1\r\n\r\n",
    };
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        fake::reset();
        scriptReply(reply);
        writeInput("body");
        ASSERT_EQ(davPut("http://server/a", in.c_str(), out.c_str(), 0), 0);
        const auto& st = fake::state();
        EXPECT_EQ(st.createdWindows.size(), 1u);
        EXPECT_EQ(st.destroyedWindows, st.createdWindows);
        EXPECT_EQ(st.lookups.size(), 1u);
        EXPECT_EQ(st.connects.size(), 1u);
        EXPECT_EQ(quits(), 1);
        EXPECT_EQ(fake::sent(), "PUT /a HTTP/1.0\r\n" + standardBlock("server", "4") + "body");
        std::string head(reply, std::strstr(reply, "\r\n\r\n") + 4);
        EXPECT_EQ(httpLastStatus(), std::atoi(reply + 9));
        EXPECT_EQ(httpLastHead(nullptr, 0), static_cast<int>(head.size()));
    }
    httpSetOption(QUODRA_OPTION_MAX_REDIRECTS, 10);
}

// A numeric host of either family is its own address: no lookup of any
// kind (not even of its name by address), one socket of its family.
TEST_F(Exchange, NumericHostIsConnectedToWithoutALookup) {
    struct Case {
        const char* url;
        std::string address;  // as connect saw it
        const char* hostLine;
    } cases[] = {
        {"http://127.0.0.1/", "2 127.0.0.1 80", "127.0.0.1"},
        {"http://[::1]:8080/a", "23 ::1 8080", "[::1]:8080"},
        {"http://[2001:db8::5]/a", "23 2001:db8::5 80", "[2001:db8::5]"},
        {"http://255.255.255.255:81/", "2 255.255.255.255 81", "255.255.255.255:81"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        fake::reset();
        // The script still delivers a lookup completion first: with no
        // lookup under way it belongs to nothing and must change nothing.
        scriptReply("HTTP/1.0 200 OK\r\n\r\nx");
        EXPECT_EQ(httpGet(c.url, out.c_str(), 1), 0);
        const auto& s = fake::state();
        EXPECT_TRUE(s.lookups.empty());
        EXPECT_EQ(connected(), std::vector<std::string>{c.address});
        ASSERT_EQ(s.sockets.size(), 1u);
        EXPECT_EQ(s.sockets[0].family, s.connects[0].addr.family);
        EXPECT_NE(fake::sent().find(std::string("\r\nHost: ") + c.hostLine + "\r\n"),
                  std::string::npos) << fake::sent();
        EXPECT_EQ(readAll(out), "x");
        EXPECT_EQ(s.shows, 5);
        EXPECT_EQ(quits(), 1);
        EXPECT_EQ(s.openSockets, 0);
    }
}

TEST_F(Exchange, SecondCallReusesTheWindowClass) {
    scriptReply("HTTP/1.0 200 OK\r\n\r\nx");
    EXPECT_EQ(httpGet("http://server/", out.c_str(), 0), 0);
    scriptReply("HTTP/1.0 200 OK\r\n\r\ny");
    EXPECT_EQ(httpGet("http://server/", out.c_str(), 0), 0);
    EXPECT_EQ(readAll(out), "y");
    EXPECT_EQ(fake::state().createdWindows.size(), 2u);
}

TEST_F(Exchange, CallsPutTheirOwnLinesAndBodiesOnTheWire) {
    writeInput("<x/>");
    struct Case {
        const char* name;
        int (*call)(const std::string& in, const std::string& out);
        std::string wire;
    };
    const std::string tail = std::string(kHead) + "Host: h\r\n";
    const Case cases[] = {
        {"head", [](const std::string&, const std::string& o) {
             return httpHead("http://h/r", o.c_str(), 0); },
         "HEAD /r HTTP/1.0\r\n" + tail + "\r\n"},
        {"options", [](const std::string&, const std::string& o) {
             return davOptions("http://h/r", o.c_str(), 0); },
         "OPTIONS /r HTTP/1.0\r\n" + tail + "\r\n"},
        {"mkcol", [](const std::string&, const std::string& o) {
             return davMkcol("http://h/c/", o.c_str(), 0); },
         "MKCOL /c/ HTTP/1.0\r\n" + tail + "\r\n"},
        {"delete", [](const std::string&, const std::string& o) {
             return davDelete("http://h/r", o.c_str(), 0); },
         "DELETE /r HTTP/1.0\r\n" + tail + "\r\n"},
        {"put", [](const std::string& i, const std::string& o) {
             return davPut("http://h/r", i.c_str(), o.c_str(), 0); },
         "PUT /r HTTP/1.0\r\n" + tail + "Content-Length: 4\r\n\r\n<x/>"},
        {"propfind depth 1 with body", [](const std::string& i, const std::string& o) {
             return davPropfind("http://h/d/", i.c_str(), o.c_str(), 1, 0); },
         "PROPFIND /d/ HTTP/1.0\r\nDepth: 1\r\nContent-Type: text/xml\r\n" + tail +
             "Content-Length: 4\r\n\r\n<x/>"},
        {"propfind no depth, empty body path", [](const std::string&, const std::string& o) {
             return davPropfind("http://h/d/", "", o.c_str(), -1, 0); },
         "PROPFIND /d/ HTTP/1.0\r\n" + tail + "\r\n"},
        {"propfind widest depth", [](const std::string&, const std::string& o) {
             return davPropfind("http://h/d/", nullptr, o.c_str(), 2147483647, 0); },
         "PROPFIND /d/ HTTP/1.0\r\nDepth: 2147483647\r\n" + tail + "\r\n"},
        {"move", [](const std::string&, const std::string& o) {
             return davMove("http://h/a", "http://h/b", o.c_str(), 7, -7, 0); },
         "MOVE /a HTTP/1.0\r\nDestination: http://h/b\r\n" + tail + "\r\n"},
        {"copy, empty destination", [](const std::string&, const std::string& o) {
             return davCopy("http://h/a", "", o.c_str(), 0, 0, 0); },
         "COPY /a HTTP/1.0\r\nDestination: \r\n" + tail + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        scriptReply("HTTP/1.0 200 OK\r\n\r\nok");
        EXPECT_EQ(c.call(in, out), 0);
        EXPECT_EQ(fake::sent(), c.wire);
        // A reply to HEAD has no body, whatever follows its head.
        EXPECT_EQ(readAll(out), c.call == cases[0].call ? "" : "ok");
    }
}

TEST_F(Exchange, FormUploadSendsTheEnvelopeAroundTheFile) {
    writeInput("hello");
    scriptReply("HTTP/1.0 200 OK\r\n\r\n");
    EXPECT_EQ(httpPostFile("http://h/up.php", in.c_str(), out.c_str(), 0), 0);
    // The part names the file without its folders.
    std::string prologue = "--" + kFirstBoundary + "\r\nContent-Disposition: form-data; "
                           "name=\"uploadfile\"; filename=\"" + in.substr(in.rfind('/') + 1) +
                           "\"\r\nContent-Transfer-Encoding: binary\r\n\r\n";
    std::string epilogue = "\r\n--" + kFirstBoundary + "--\r\n";
    std::string body = prologue + "hello" + epilogue;
    EXPECT_EQ(fake::sent(),
              "POST /up.php HTTP/1.0\r\n" + std::string(kHead) + "Host: h\r\n" +
                  "Content-Length: " + std::to_string(body.size()) + "\r\n" +
                  "Content-Type: multipart/form-data; boundary=" + kFirstBoundary + "\r\n\r\n" +
                  body);

    // Without random bytes there is no safe boundary: nothing goes out.
    fake::reset();
    fake::state().randomFails = true;
    scriptReply("HTTP/1.0 200 OK\r\n\r\n");
    EXPECT_EQ(httpPostFile("http://h/up.php", in.c_str(), out.c_str(), 0), 1);
    EXPECT_EQ(fake::sent(), "");
    EXPECT_TRUE(fake::state().createdWindows.empty());
    ASSERT_EQ(fake::state().boxes.size(), 1u);
    EXPECT_EQ(fake::state().boxes[0].text, "Could not get random bytes");
}

TEST_F(Exchange, RefusedArgumentsCreateNothing) {
    const char* u = "http://h/a";
    const char* o = out.c_str();
    const int results[] = {
        httpGet(nullptr, o, 0), httpGet(u, nullptr, 0), httpGet("", o, 0),
        httpGet("http://:80/a", o, 0), httpGet("http://h/a\r\nX: y", o, 0),
        httpGet("http://[::1/a", o, 0), httpGet("http://[]:80/a", o, 0),
        httpGet("ftp://h/a", o, 0), httpGet("htps://h/a", o, 0), httpGet("http://h:0/a", o, 0),
        httpGet("http://h:65536/a", o, 0), httpGet("http://[a:b]/a", o, 0),
        httpGet("http://u:%zz@h/a", o, 0),
        httpHead(nullptr, o, 0), davOptions(u, nullptr, 0), davMkcol(nullptr, o, 0),
        davDelete(u, nullptr, 0), httpPostFile(u, nullptr, o, 0),
        httpPostFile(nullptr, "f", o, 0), davPut(u, nullptr, o, 0),
        davPut(u, "f", nullptr, 0), davPropfind(nullptr, nullptr, o, 0, 0),
        davPropfind(u, "f", nullptr, 0, 0), davMove(u, nullptr, o, 0, 0, 0),
        davMove(nullptr, "d", o, 0, 0, 0), davCopy(u, "d", nullptr, 0, 0, 0),
        davCopy(u, "http://h/b\r\nX: y", o, 0, 0, 0),
        davMove(u, "http://h/b\x7f", o, 0, 0, 0),
        davMove(u, "http://user:pw@h/b", o, 0, 0, 0), davCopy(u, "//u@h/b", o, 0, 0, 0),
        davProppatch(nullptr, "f", o, 0), davProppatch(u, nullptr, o, 0),
        davProppatch(u, "f", nullptr, 0), davLock(nullptr, nullptr, o, 0, 0, 0),
        davLock(u, nullptr, nullptr, 0, 0, 0), davUnlock(nullptr, "urn:x", o, 0),
        davUnlock(u, "urn:x", nullptr, 0), davUnlock(u, nullptr, o, 0),
    };
    for (size_t i = 0; i < sizeof results / sizeof results[0]; ++i)
        EXPECT_EQ(results[i], 1) << "case " << i;
    EXPECT_TRUE(fake::state().createdWindows.empty());
    EXPECT_TRUE(fake::state().lookups.empty());
    EXPECT_TRUE(fake::state().boxes.empty());
}

// An UNLOCK's token goes out as the Coded-URL of its Lock-Token line, the
// angle brackets added when the caller left them off; a token that is no
// URI (a CR or LF in it would forge lines) refuses the call before
// anything is made.
TEST_F(Exchange, UnlockSendsItsTokenInBracketsOrNothing) {
    struct Case {
        const char* token;
        const char* line;  // the Lock-Token line's value; null: refused with 1
    };
    const Case cases[] = {
        {"urn:uuid:7e71d5a7", "<urn:uuid:7e71d5a7>"},
        {"<urn:uuid:7e71d5a7>", "<urn:uuid:7e71d5a7>"},
        {"opaquelocktoken:f81d4fae-7dec;x=1", "<opaquelocktoken:f81d4fae-7dec;x=1>"},
        {"<a>", "<a>"},
        {"a", "<a>"},
        {nullptr, nullptr},
        {"", nullptr},
        {"<>", nullptr},
        {"<", nullptr},
        {"<urn:x", nullptr},
        {"urn:x>", nullptr},
        {"<urn:<x>", nullptr},
        {"<urn:x>>", nullptr},
        {"urn:x\r\nX-Forged: 1", nullptr},
        {"<urn:x>\n", nullptr},
        {"urn:\tx", nullptr},
        {"urn: x", nullptr},
        {" <urn:x>", nullptr},
        {"urn:x\x7f", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token ? c.token : "(null)");
        fake::reset();
        scriptReply("HTTP/1.0 204 No Content\r\n\r\n");
        int result = davUnlock("http://h/a", c.token, out.c_str(), 0);
        if (!c.line) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(fake::sent(), "");
            EXPECT_TRUE(fake::state().createdWindows.empty());
            EXPECT_TRUE(fake::state().boxes.empty());
            continue;
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(fake::sent(), "UNLOCK /a HTTP/1.0\r\nLock-Token: " + std::string(c.line) +
                                    "\r\n" + kHead + "Host: h\r\n\r\n");
    }
}

// The user and password of a URL go into no byte of the request and no
// box: the lookup, the connect and the caption name the host alone.
TEST_F(Exchange, UrlCredentialsReachNoByteAndNoBox) {
    scriptReply("HTTP/1.0 200 OK\r\n\r\nok");
    EXPECT_EQ(httpGet("http://alice:s3cret@server:8080/a?b#c", out.c_str(), 0), 0);
    EXPECT_EQ(fake::sent(), std::string("GET /a?b HTTP/1.0\r\n") + kHead +
                                "Host: server:8080\r\n\r\n");
    ASSERT_EQ(fake::state().lookups.size(), 1u);
    EXPECT_EQ(fake::state().lookups[0].name, "server");

    fake::reset();
    fake::state().incoming = {hostDone(11001)};
    EXPECT_EQ(httpGet("http://alice:s3cret@server/a", out.c_str(), 0), 11001);
    ASSERT_EQ(fake::state().boxes.size(), 1u);
    EXPECT_EQ(fake::state().boxes[0].caption, "server");
    EXPECT_EQ(fake::state().boxes[0].text, "Could not get IP address (11001)");
}

// A request that cannot go out whole is not started: no window, no lookup,
// no socket, not a byte, and the caller's output stays as it was.
TEST_F(Exchange, NothingStartsForARequestThatCannotGoOutWhole) {
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string missing = dir + "/missing";
    // The system's error number behind a 3 or a 5 (0 where no system call
    // failed: a file that is no regular file) and the line that says why.
    struct Case {
        const char* name;
        std::function<int()> call;
        int result;
        int error;
        std::string why;
    };
    const std::string notRegular = "not a regular file (a body needs a known length)";
    const Case cases[] = {
        {"PUT of a missing file", [&] { return davPut("http://h/r", missing.c_str(), out.c_str(), 0); },
         5, ENOENT, "body file \"" + missing + "\": no such file or directory"},
        {"PUT of an empty path", [&] { return davPut("http://h/r", "", out.c_str(), 0); },
         5, ENOENT, "body file \"\": no such file or directory"},
        {"PUT of a folder", [&] { return davPut("http://h/r", dir.c_str(), out.c_str(), 0); },
         5, 0, "body file \"" + dir + "\": " + notRegular},
        {"PUT of a FIFO", [&] { return davPut("http://h/r", fifo.c_str(), out.c_str(), 0); },
         5, 0, "body file \"" + fifo + "\": " + notRegular},
        {"PROPFIND with a missing body", [&] {
             return davPropfind("http://h/d/", missing.c_str(), out.c_str(), 1, 0); },
         5, ENOENT, "body file \"" + missing + "\": no such file or directory"},
        {"form of a missing file", [&] {
             return httpPostFile("http://h/up", missing.c_str(), out.c_str(), 0); },
         5, ENOENT, "body file \"" + missing + "\": no such file or directory"},
        // An output that can never be made: the server must not carry out
        // a DELETE or a MOVE for a call that reports a failure.
        {"DELETE into a missing folder", [&] {
             return davDelete("http://h/r", (missing + "/out").c_str(), 0); },
         3, ENOENT, "output \"" + missing + "/out\": no such file or directory"},
        {"MOVE into a folder's name", [&] {
             return davMove("http://h/a", "http://h/b", dir.c_str(), 0, 0, 0); },
         3, EISDIR, "output \"" + dir + "\": is a directory"},
        {"GET into a name ending in a slash", [&] {
             return httpGet("http://h/r", (dir + "/new/").c_str(), 0); },
         3, EISDIR, "output \"" + dir + "/new/\": is a directory"},
        {"GET into a FIFO with no reader", [&] { return httpGet("http://h/r", fifo.c_str(), 0); },
         3, ENXIO, "output \"" + fifo + "\": no such device or address"},
        {"GET into an empty path", [&] { return httpGet("http://h/r", "", 0); },
         3, ENOENT, "output \"\": no such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        scriptReply("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
        std::ofstream(out, std::ios::binary) << "earlier contents";
        EXPECT_EQ(c.call(), c.result);
        const auto& s = fake::state();
        EXPECT_TRUE(s.createdWindows.empty());
        EXPECT_TRUE(s.lookups.empty());
        EXPECT_TRUE(s.sockets.empty());
        EXPECT_EQ(fake::sent(), "");
        EXPECT_TRUE(s.boxes.empty());
        EXPECT_EQ(httpLastStatus(), 0);
        EXPECT_EQ(httpLastError(), c.error);
        EXPECT_EQ(lastErrorText(), c.why);
        EXPECT_EQ(readAll(out), "earlier contents");
        EXPECT_EQ(s.outOpens, 0);
        EXPECT_EQ(s.openOutputs, 0);
    }
    std::remove(fifo.c_str());
}

// The caller's output is made when the reply's head has come, and not
// before: every ending before it leaves an earlier file byte for byte as
// it was, and no file where there was none.
TEST_F(Exchange, OutputIsUntouchedByEveryEndingBeforeTheHead) {
    const fake::Posted tick{nullptr, 0x113, IDLE_TIMER, 0};
    struct Case {
        const char* name;
        std::function<void(fake::State&)> script;
        int result;
    };
    const Case cases[] = {
        {"host not found", [](fake::State& s) { s.incoming = {hostDone(11001)}; }, 11001},
        {"connection refused", [](fake::State& s) { s.incoming = {hostDone(), net(16, 10061)}; }, 1},
        {"closed before replying", [](fake::State& s) {
             s.recvScript = {fake::closed()};
             s.incoming = {hostDone(), net(16), net(1)}; }, 4},
        {"reset before replying", [](fake::State& s) {
             s.incoming = {hostDone(), net(16), net(32, 10054)}; }, 10054},
        {"silent past the limit", [&](fake::State& s) {
             s.timerAdvance = 600;
             s.incoming = {hostDone(), net(16), tick, tick}; }, 10060},
        {"the send fails", [](fake::State& s) {
             s.sendScript = {fake::fail(10053)};
             s.incoming = {hostDone(), net(16)}; }, 10053},
        {"part of a head, then a reset", [](fake::State& s) {
             s.recvScript = {fake::bytes("HTTP/1.0 200 OK\r\nContent-Le"), fake::fail(10054)};
             s.incoming = {hostDone(), net(16), net(1)}; }, 10054},
        {"a head that never ends", [](fake::State& s) {
             s.recvScript = {fake::bytes("HTTP/1.0 200 OK\r\nServer: t\r\n"), fake::closed()};
             s.incoming = {hostDone(), net(16), net(1)}; }, 4},
        {"a head over the bound", [](fake::State& s) {
             s.recvScript = {fake::bytes("HTTP/1.0 200 OK\r\nX: " + std::string(300000, 'a'))};
             s.incoming = {hostDone(), net(16), net(1)}; }, 3},
        {"a malformed head", [](fake::State& s) {
             s.recvScript = {fake::bytes("HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\nbody")};
             s.incoming = {hostDone(), net(16), net(1)}; }, 6},
        {"only an interim head", [](fake::State& s) {
             s.recvScript = {fake::bytes("HTTP/1.1 100 Continue\r\n\r\n"), fake::closed()};
             s.incoming = {hostDone(), net(16), net(1)}; }, 4},
    };
    for (bool earlier : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (earlier ? ", earlier file" : ", no file"));
            fake::reset();
            httpSetOption(QUODRA_OPTION_IDLE_LIMIT, 1);
            std::remove(out.c_str());
            if (earlier) std::ofstream(out, std::ios::binary) << "earlier contents";
            c.script(fake::state());
            EXPECT_EQ(httpGet("http://server/x", out.c_str(), 0), c.result);
            httpSetOption(QUODRA_OPTION_IDLE_LIMIT, 300);
            EXPECT_EQ(fake::state().outOpens, 0);
            if (earlier) {
                EXPECT_EQ(readAll(out), "earlier contents");
            } else {
                EXPECT_FALSE(exists(out));
            }
            EXPECT_EQ(quits(), 1);
        }
    }

    // A body file that shrank once its length was announced: the request
    // falls short, and the output is not touched either.
    fake::reset();
    writeInput(std::string(100, 'b'));
    std::ofstream(out, std::ios::binary) << "earlier contents";
    auto& s = fake::state();
    s.incoming = {hostDone(), net(16)};
    s.onArrival = [&](const fake::Posted& p) {
        if (p.msg == WM_NETNOTIFY) {
            EXPECT_EQ(::truncate(in.c_str(), 60), 0);
        }
    };
    EXPECT_EQ(davPut("http://server/x", in.c_str(), out.c_str(), 0), 8);
    EXPECT_EQ(readAll(out), "earlier contents");
}

// Once the head has come, the output is made (for a reply without a body
// too); when that fails the call ends with 3, and the status and head still
// tell what the server did.
TEST_F(Exchange, OutputIsMadeWhenTheHeadHasCome) {
    const std::string head = "HTTP/1.0 204 No Content\r\n\r\n";
    for (int (*call)(const char*, const char*, int) : {httpHead, davOptions, httpGet}) {
        fake::reset();
        std::ofstream(out, std::ios::binary) << "earlier contents";
        scriptReply(head);
        EXPECT_EQ(call("http://server/x", out.c_str(), 0), 0);
        EXPECT_TRUE(exists(out));
        EXPECT_EQ(readAll(out), "");
        EXPECT_EQ(fake::state().outOpens, 1);
    }

    // The folder goes away between the check and the head.
    const std::string sub = dir + "/sub";
    const std::string inSub = sub + "/out.bin";
    ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
    fake::reset();
    scriptReply("HTTP/1.0 201 Created\r\nContent-Length: 2\r\n\r\nok");
    fake::state().onArrival = [&](const fake::Posted& p) {
        if (p.msg == WM_NETNOTIFY && (p.lParam & 0xFFFF) == 1) ::rmdir(sub.c_str());
    };
    EXPECT_EQ(httpGet("http://server/x", inSub.c_str(), 0), 3);
    EXPECT_FALSE(exists(inSub));
    EXPECT_EQ(httpLastStatus(), 201);
    EXPECT_EQ(httpLastHead(nullptr, 0), 43);
    EXPECT_EQ(httpLastError(), ENOENT);
    EXPECT_EQ(lastErrorText(), "creating \"" + inSub + "\": no such file or directory");
    EXPECT_EQ(quits(), 1);
}

// A server may answer before it has read the whole request (an error page
// for a body it refuses) and close. That answer is heard while the request
// is still going out, or after a send failed, and is the call's reply; a
// final head stops the sending. Interim heads let it go on.
TEST_F(Exchange, ReplyBeforeTheBodyIsOutIsHeard) {
    std::string body(3 * SEND_CHUNK, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
    const std::string request =
        "PUT /x HTTP/1.0\r\n" + standardBlock("server", std::to_string(body.size()));
    const std::string page = "HTTP/1.0 413 Too Large\r\nContent-Length: 5\r\n\r\nlarge";
    const std::string unsized = "HTTP/1.0 413 Too Large\r\n\r\npage";
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    const auto wouldBlock = fake::fail(plat::kErrWouldBlock);
    struct Case {
        const char* name;
        std::deque<fake::Step> sends;     // the socket, send after send
        std::vector<fake::Posted> events; // after the lookup and the connect
        std::deque<fake::Step> recvs;
        int result;
        size_t bodySent;                  // body bytes on the wire
        const char* stored;               // null: the earlier output is kept
        int status;
        int failWriteAt = 0;              // the n-th write of the output stores nothing
    };
    const Case cases[] = {
        {"a page while the body waits for room",
         {fake::takeAll(), fake::take(1000), wouldBlock}, {net(1)},
         {fake::bytes(page)}, 0, 1000, "large", 413},
        {"the head, room, then the rest: nothing more is sent",
         {fake::takeAll(), fake::take(1000), wouldBlock}, {net(1), net(2), net(1)},
         {fake::bytes(page.substr(0, page.size() - 3)), wouldBlock, fake::bytes("rge")}, 0, 1000,
         "large", 413},
        {"an unsized page up to the close", {fake::takeAll(), wouldBlock}, {net(1), net(2), net(32)},
         {fake::bytes(unsized), wouldBlock, fake::closed()}, 0, 0, "page", 413},
        {"an interim head: the sending goes on", {fake::takeAll(), wouldBlock}, {net(1), net(2), net(1)},
         {fake::bytes(interim), wouldBlock, fake::bytes(page)}, 0, body.size(), "large", 413},
        {"the peer closes with no reply", {fake::takeAll(), wouldBlock}, {net(1)}, {fake::closed()},
         4, 0, nullptr, 0},
        {"a send fails after the page came", {fake::takeAll(), fake::take(1000), fake::fail(10054)},
         {}, {fake::bytes(page), fake::fail(10054)}, 0, 1000, "large", 413},
        {"a send fails after the head, the rest follows", {fake::takeAll(), fake::fail(10054)},
         {net(32)}, {fake::bytes(page.substr(0, page.size() - 2)), wouldBlock, fake::bytes("ge")}, 0,
         0, "large", 413},
        {"a send fails after part of a head, the rest follows", {fake::takeAll(), fake::fail(10054)},
         {net(1)}, {fake::bytes(page.substr(0, 20)), wouldBlock, fake::bytes(page.substr(20))}, 0, 0,
         "large", 413},
        {"a send fails, the page was cut by a reset", {fake::takeAll(), fake::fail(10054)}, {},
         {fake::bytes(page.substr(0, page.size() - 2)), fake::fail(10054)}, 10054, 0, "lar", 413},
        {"a send fails with no reply: its own error", {fake::takeAll(), fake::fail(10053)}, {},
         {fake::fail(10054)}, 10053, 0, nullptr, 0},
        {"a send fails with nothing yet: its own error", {fake::takeAll(), fake::fail(10058)}, {},
         {}, 10058, 0, nullptr, 0},
        {"a send fails after only an interim head", {fake::takeAll(), fake::fail(10053)}, {},
         {fake::bytes(interim), fake::closed()}, 10053, 0, nullptr, 0},
        // The output made for an early page fails like any other: 3, with
        // the status still told.
        {"a page that cannot be written", {fake::takeAll(), wouldBlock}, {net(1)},
         {fake::bytes(page)}, 3, 0, "", 413, 1},
        {"a page that cannot be written after a failed send", {fake::takeAll(), fake::fail(10054)},
         {}, {fake::bytes(page)}, 3, 0, "", 413, 1},
    };
    writeInput(body);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        std::ofstream(out, std::ios::binary) << "earlier contents";
        auto& s = fake::state();
        s.sendScript = c.sends;
        s.recvScript = c.recvs;
        s.failWriteAt = c.failWriteAt;
        s.incoming = {hostDone(), net(16)};
        s.incoming.insert(s.incoming.end(), c.events.begin(), c.events.end());
        EXPECT_EQ(davPut("http://server/x", in.c_str(), out.c_str(), 0), c.result);
        EXPECT_TRUE(fake::sent() == request + body.substr(0, c.bodySent))
            << fake::sent().size() - request.size() << " body bytes sent";
        EXPECT_EQ(readAll(out), c.stored ? c.stored : "earlier contents");
        EXPECT_EQ(httpLastStatus(), c.status);
        EXPECT_EQ(quits(), 1);
        EXPECT_TRUE(s.incoming.empty()) << "the call ended before its events did";
    }
}

// A device (or a FIFO) has nothing to create or empty: it is opened when the
// call is checked, written as the output and closed when the call ends,
// where a failure to close loses bytes like a file's would.
TEST_F(Exchange, HeldOutputIsClosedWithTheCall) {
    for (int failClose : {0, 1}) {
        SCOPED_TRACE(failClose);
        fake::reset();
        fake::state().failCloseAt = failClose;
        scriptReply("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
        EXPECT_EQ(httpGet("http://server/x", "/dev/null", 0), failClose ? 3 : 0);
        EXPECT_EQ(fake::state().outChecks, 1);
        EXPECT_EQ(fake::state().outOpens, 0);
        EXPECT_EQ(fake::state().closeCalls, 1);
        EXPECT_EQ(fake::state().openOutputs, 0);
    }
}

TEST_F(Exchange, PropfindWithoutBodyPathIsNotRefused) {
    scriptReply("HTTP/1.0 207 Multi-Status\r\n\r\n<m/>");
    EXPECT_EQ(davPropfind("http://h/", nullptr, out.c_str(), 0, 0), 0);
    EXPECT_EQ(readAll(out), "<m/>");
}

// Endings of every stage: the code, the box, exactly one quit per call, and
// the error number httpLastError gives behind the code. With the boxes
// turned off each ends the same way and shows nothing.
TEST_F(Exchange, EveryEndingHasItsCodeBoxAndOneQuit) {
    struct Case {
        const char* name;
        void (*script)(fake::State&);
        int result;
        const char* box = nullptr;      // expected box text, or null for none
        const char* caption = nullptr;  // its caption
        int quits;
        int error = 0;                  // httpLastError afterwards
    };
    const Case cases[] = {
        {.name = "lookup fails", .script = [](fake::State& s) { s.incoming = {hostDone(11001)}; },
         .result = 11001, .box = "Could not get IP address (11001)", .caption = "server", .quits = 1, .error = 11001},
        {.name = "lookup result without address", .script = [](fake::State& s) {
             s.lookupAddrs.clear();
             s.incoming = {hostDone(0, 0)}; },
         .result = 11004, .box = "Could not get IP address (11004)", .caption = "server", .quits = 1, .error = 11004},
        {.name = "lookup cannot start", .script = [](fake::State& s) {
             s.lookupResult = 0;
             s.lastError = 10093; },
         .result = 1, .box = "Could not get IP address (1)", .caption = "server", .quits = 0, .error = 10093},
        {.name = "no socket", .script = [](fake::State& s) {
             s.failSockets = true;
             s.incoming = {hostDone()}; },
         .result = 1, .box = "Invalid socket", .caption = "Quodra/2.0.0", .quits = 1, .error = 10047},
        {.name = "connect fails at once", .script = [](fake::State& s) {
             s.connectError = 10061;
             s.incoming = {hostDone()}; },
         .result = 1, .box = "Error 10061 connecting socket", .caption = "Quodra/2.0.0", .quits = 1, .error = 10061},
        {.name = "connect event carries refusal", .script = [](fake::State& s) {
             s.incoming = {hostDone(), net(16, 10061)}; },
         .result = 1, .quits = 1, .error = 10061},
        {.name = "close before any reply", .script = [](fake::State& s) {
             s.incoming = {hostDone(), net(16), net(32)}; },
         .result = 4, .quits = 1, .error = 0},
        {.name = "reset before the reply was complete", .script = [](fake::State& s) {
             s.recvScript = {fake::bytes("HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nabc")};
             s.incoming = {hostDone(), net(16), net(1), net(32, 10054)}; },
         .result = 10054, .quits = 1, .error = 10054},
        {.name = "reset reported by the close, drain then sees an end", .script = [](fake::State& s) {
             s.recvScript = {fake::bytes("HTTP/1.0 200 OK\r\n\r\nabc"), fake::fail(10035),
                             fake::closed()};
             s.incoming = {hostDone(), net(16), net(1), net(32, 10054)}; },
         .result = 10054, .quits = 1, .error = 10054},
        {.name = "body short of its length", .script = [](fake::State& s) {
             s.recvScript = {fake::bytes("HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nabc"),
                             fake::closed()};
             s.incoming = {hostDone(), net(16), net(1), net(32)}; },
         .result = 4, .quits = 1, .error = 0},
        {.name = "events with would-block halves are dropped", .script = [](fake::State& s) {
             s.recvScript = {fake::bytes("HTTP/1.0 204 No Content\r\n\r\n"), fake::closed()};
             s.incoming = {hostDone(), net(16), net(32, 10035), net(1, 10035),
                           net(1), net(32)}; },
         .result = 0, .quits = 1, .error = 0},
        {.name = "events for an unknown socket do nothing", .script = [](fake::State& s) {
             s.recvScript = {fake::bytes("HTTP/1.0 200 OK\r\n\r\nz"), fake::closed()};
             s.incoming = {hostDone(), {nullptr, WM_NETNOTIFY, 7, 32}, net(16), net(1),
                           net(32)}; },
         .result = 0, .quits = 1, .error = 0},
        {.name = "loop fails: nothing more arrives", .script = [](fake::State& s) {
             s.incoming = {hostDone(), net(16)}; },
         .result = 1, .quits = 0, .error = 0},
        // A complete reply ends the exchange; the peer's silence after it
        // (here: nothing more arrives) is never waited for.
        {.name = "sized reply, then silence", .script = [](fake::State& s) {
             s.recvScript = {fake::bytes("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc")};
             s.incoming = {hostDone(), net(16), net(1)}; },
         .result = 0, .quits = 1, .error = 0},
        {.name = "interim head, then a bodiless reply, then silence", .script = [](fake::State& s) {
             s.recvScript = {fake::bytes("HTTP/1.1 100 Continue\r\n\r\n"),
                             fake::bytes("HTTP/1.0 204 No Content\r\n\r\n")};
             s.incoming = {hostDone(), net(16), net(1)}; },
         .result = 0, .quits = 1, .error = 0},
        {.name = "lengths that disagree", .script = [](fake::State& s) {
             s.recvScript = {fake::bytes("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n"
                                         "Content-Length: 4\r\n\r\nabcd")};
             s.incoming = {hostDone(), net(16), net(1)}; },
         .result = 6, .quits = 1, .error = 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        c.script(fake::state());
        EXPECT_EQ(httpGet("http://server/x", out.c_str(), 0), c.result);
        EXPECT_EQ(httpLastError(), c.error);
        const auto& s = fake::state();
        if (c.box) {
            ASSERT_EQ(s.boxes.size(), 1u);
            EXPECT_EQ(s.boxes[0].text, c.box);
            EXPECT_EQ(s.boxes[0].caption, c.caption);
            EXPECT_EQ(s.boxes[0].type, 16u);
            EXPECT_EQ(s.boxes[0].owner, nullptr);
        } else {
            EXPECT_TRUE(s.boxes.empty());
        }
        EXPECT_EQ(quits(), c.quits);
        EXPECT_EQ(s.destroyedWindows.size(), 1u);
        EXPECT_EQ(s.openInputs + s.openOutputs + s.openSockets, 0);

        SCOPED_TRACE("message boxes off");
        fake::reset();
        c.script(fake::state());
        EXPECT_EQ(httpSetOption(QUODRA_OPTION_MESSAGE_BOXES, 0), 1);
        EXPECT_EQ(httpGet("http://server/x", out.c_str(), 0), c.result);
        EXPECT_EQ(httpSetOption(QUODRA_OPTION_MESSAGE_BOXES, 1), 0);
        EXPECT_EQ(httpLastError(), c.error);
        EXPECT_TRUE(fake::state().boxes.empty());
        EXPECT_EQ(quits(), c.quits);
    }
}

// A write or close of the output file that fails (disk full, I/O error)
// loses bytes: the exchange ends with 3 whichever way the reply ended, and
// only the bytes that reached the file are counted.
TEST_F(Exchange, OutputThatCannotBeWrittenOrClosedGives3) {
    const std::string sized = "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n";
    const std::string unsized = "HTTP/1.0 200 OK\r\n\r\n";
    struct Case {
        const char* name;
        std::string head;
        int failWriteAt, failCloseAt;
        size_t writeShort;
        fake::Step ending;  // after the two body pieces
        int result;
        const char* stored;
    };
    const Case cases[] = {
        {"second write stores nothing", sized, 2, 0, 0, fake::closed(), 3, "abcde"},
        {"first write stores two bytes", sized, 1, 0, 2, fake::closed(), 3, "ab"},
        {"close fails after a sized reply", sized, 0, 1, 0, fake::closed(), 3, "abcdefghij"},
        {"close fails after an unsized reply", unsized, 0, 1, 0, fake::closed(), 3,
         "abcdefghij"},
        {"write fails in an unsized reply", unsized, 2, 0, 1, fake::closed(), 3, "abcdef"},
        {"a reset keeps its own code", unsized, 0, 1, 0, fake::fail(10054), 10054,
         "abcdefghij"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        auto& s = fake::state();
        s.failWriteAt = c.failWriteAt;
        s.writeShort = c.writeShort;
        s.failCloseAt = c.failCloseAt;
        s.recvScript = {fake::bytes(c.head + "abcde"), fake::bytes("fghij"), c.ending};
        s.incoming = {hostDone(), net(16), net(1), net(32)};
        EXPECT_EQ(httpGet("http://server/x", out.c_str(), 0), c.result);
        EXPECT_EQ(readAll(out), c.stored);
        EXPECT_EQ(quits(), 1);
        EXPECT_EQ(s.openOutputs, 0);
    }
}

// An https URL makes its socket secure for the URL's host between its
// creation and its selection; the request bytes are those of plain HTTP.
TEST_F(Exchange, SecureUrlMakesTheSocketSecureBeforeSelectingIt) {
    scriptReply("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_EQ(httpGet("HTTPS://server/a", out.c_str(), 0), 0);
    EXPECT_EQ(fake::sent(), std::string("GET /a HTTP/1.0\r\n") + kHead + "Host: server\r\n\r\n");
    EXPECT_EQ(readAll(out), "hello");
    const auto& s = fake::state();
    ASSERT_EQ(s.secured.size(), 1u);
    EXPECT_EQ(s.secured[0].sock, SOCK);
    EXPECT_EQ(s.secured[0].host, "server");
    EXPECT_EQ(s.secured[0].flags, 0);
    EXPECT_EQ(s.secured[0].selectsBefore, 0u);
    EXPECT_EQ(s.secured[0].connectsBefore, 0u);
    ASSERT_EQ(s.selects.size(), 1u);

    // Turning the checks off reaches the platform; plain http and a URL
    // without a scheme stay plain, and any other scheme goes nowhere.
    EXPECT_EQ(httpSetOption(QUODRA_OPTION_VERIFY_CERTIFICATES, 0), 1);
    scriptReply("HTTP/1.0 200 OK\r\n\r\nx");
    int insecure = httpGet("https://127.0.0.1:8443/", out.c_str(), 0);
    EXPECT_EQ(httpSetOption(QUODRA_OPTION_VERIFY_CERTIFICATES, 1), 0);
    EXPECT_EQ(insecure, 0);
    ASSERT_EQ(s.secured.size(), 2u);
    EXPECT_EQ(s.secured[1].host, "127.0.0.1");
    EXPECT_EQ(s.secured[1].flags, plat::kSecureNoVerify);
    for (const char* url : {"http://server/", "//server/", "server/"}) {
        scriptReply("HTTP/1.0 200 OK\r\n\r\nx");
        EXPECT_EQ(httpGet(url, out.c_str(), 0), 0) << url;
    }
    size_t sockets = s.sockets.size();
    for (const char* url : {"ftp://server/", "htps://server/", "httpss://server/"})
        EXPECT_EQ(httpGet(url, out.c_str(), 0), 1) << url;
    EXPECT_EQ(s.sockets.size(), sockets);
    EXPECT_EQ(s.secured.size(), 2u);
}

// The secure socket's own failures end with their codes; a reply that was
// whole stays complete whatever ended the connection.
TEST_F(Exchange, SecureFailuresEndWithTheirCodes) {
    const std::string sized = "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc";
    const std::string unsized = "HTTP/1.0 200 OK\r\n\r\nabc";
    struct Case {
        const char* name;
        std::function<void(fake::State&)> script;
        int result;
        const char* body;  // output file contents; null: no file
    };
    const Case cases[] = {
        {"cannot be made secure", [](fake::State& s) {
             s.secureResult = -1;
             s.incoming = {hostDone()}; }, 7, nullptr},
        {"handshake fails", [](fake::State& s) {
             s.incoming = {hostDone(), net(16, plat::kErrSecureFailed)}; }, 7, nullptr},
        {"certificate rejected", [](fake::State& s) {
             s.incoming = {hostDone(), net(16, plat::kErrCertRejected)}; }, 10, nullptr},
        {"TCP connect refused", [](fake::State& s) {
             s.incoming = {hostDone(), net(16, 10061)}; }, 1, nullptr},
        {"send fails in a broken record", [](fake::State& s) {
             s.sendScript = {fake::fail(plat::kErrSecureFailed)};
             s.incoming = {hostDone(), net(16)}; }, 7, nullptr},
        {"unsized body cut without closing notice", [&](fake::State& s) {
             s.recvScript = {fake::bytes(unsized), fake::fail(plat::kErrSecureTruncated)};
             s.incoming = {hostDone(), net(16), net(1)}; }, 4, "abc"},
        {"unsized body, the close tells the cut", [&](fake::State& s) {
             s.recvScript = {fake::bytes(unsized)};
             s.incoming = {hostDone(), net(16), net(1), net(32, plat::kErrSecureTruncated)}; },
         4, "abc"},
        {"unsized body ended by the closing notice", [&](fake::State& s) {
             s.recvScript = {fake::bytes(unsized), fake::closed()};
             s.incoming = {hostDone(), net(16), net(1), net(32)}; }, 0, "abc"},
        {"sized body whole, then cut", [&](fake::State& s) {
             s.recvScript = {fake::bytes(sized), fake::fail(plat::kErrSecureTruncated)};
             s.incoming = {hostDone(), net(16), net(1)}; }, 0, "abc"},
        {"broken record mid-body", [&](fake::State& s) {
             s.recvScript = {fake::bytes(sized.substr(0, sized.size() - 1)),
                             fake::fail(plat::kErrSecureFailed)};
             s.incoming = {hostDone(), net(16), net(1)}; }, 7, "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        std::remove(out.c_str());
        c.script(fake::state());
        EXPECT_EQ(httpGet("https://server/x", out.c_str(), 0), c.result);
        const auto& s = fake::state();
        EXPECT_TRUE(s.boxes.empty());
        EXPECT_EQ(quits(), 1);
        ASSERT_EQ(s.closedSockets.size(), 1u);
        if (c.body) EXPECT_EQ(readAll(out), c.body);
        else EXPECT_FALSE(exists(out));
    }
    // A socket that could not be made secure is neither selected nor connected.
    fake::reset();
    fake::state().secureResult = -1;
    fake::state().incoming = {hostDone()};
    EXPECT_EQ(httpGet("https://server/x", out.c_str(), 0), 7);
    EXPECT_TRUE(fake::state().selects.empty());
    EXPECT_TRUE(fake::state().connects.empty());
}

// A name's addresses are tried in the lookup's order, one socket each, until
// one connects; a failed one's socket is closed first. The call ends as the
// last failure says: 1, with the box of a failure seen at once.
TEST_F(Exchange, ConnectFallsBackAcrossTheAddressesInOrder) {
    // A sized reply: the call ends as soon as it is whole.
    const std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
    const plat::SockAddr v6 = fake::ipv6("2001:db8::7"), v4 = fake::ipv4(10, 0, 0, 7),
                         v4b = fake::ipv4(10, 0, 0, 8);
    struct Case {
        const char* name;
        std::vector<plat::SockAddr> addrs;  // what the lookup gives
        void (*script)(fake::State&);
        int result;
        std::vector<std::string> tried;     // connects, in order
        const char* box = nullptr;
    };
    const Case cases[] = {
        {.name = "first refused at once, second answers",
         .addrs = {v6, v4},
         .script = [](fake::State& s) {
             s.connectScript = {10061, 10035};
             s.incoming = {hostDone(0, 2), net(16), net(1)}; },
         .result = 0,
         .tried = {"23 2001:db8::7 8080", "2 10.0.0.7 8080"}},
        {.name = "first refused through its event, second answers",
         .addrs = {v6, v4},
         .script = [](fake::State& s) {
             s.incoming = {hostDone(0, 2), net(16, 10061), net(16), net(1)}; },
         .result = 0,
         .tried = {"23 2001:db8::7 8080", "2 10.0.0.7 8080"}},
        {.name = "no IPv6 socket here: the IPv4 address answers",
         .addrs = {v6, v4},
         .script = [](fake::State& s) {
             s.failFamily = 23;
             s.incoming = {hostDone(0, 2), net(16), net(1)}; },
         .result = 0,
         .tried = {"2 10.0.0.7 8080"}},
        {.name = "third answers after an unreachable and a refused one",
         .addrs = {v6, v4, v4b},
         .script = [](fake::State& s) {
             s.connectScript = {10051, 10035, 10035};
             s.incoming = {hostDone(0, 3), net(16, 10061), net(16), net(1)}; },
         .result = 0,
         .tried = {"23 2001:db8::7 8080", "2 10.0.0.7 8080", "2 10.0.0.8 8080"}},
        {.name = "all refused through their events",
         .addrs = {v6, v4, v4b},
         .script = [](fake::State& s) {
             s.incoming = {hostDone(0, 3), net(16, 10061), net(16, 10060), net(16, 10061)}; },
         .result = 1,
         .tried = {"23 2001:db8::7 8080", "2 10.0.0.7 8080", "2 10.0.0.8 8080"}},
        {.name = "all fail at once: the last one's box",
         .addrs = {v6, v4},
         .script = [](fake::State& s) {
             s.connectScript = {10051, 10061};
             s.incoming = {hostDone(0, 2)}; },
         .result = 1,
         .tried = {"23 2001:db8::7 8080", "2 10.0.0.7 8080"},
         .box = "Error 10061 connecting socket"},
        {.name = "refused, then no socket for the last",
         .addrs = {v4, v6},
         .script = [](fake::State& s) {
             s.failFamily = 23;
             s.connectScript = {10061};
             s.incoming = {hostDone(0, 2)}; },
         .result = 1,
         .tried = {"2 10.0.0.7 8080"},
         .box = "Invalid socket"},
        {.name = "only as many as the completion counts",
         .addrs = {v6, v4, v4b},
         .script = [](fake::State& s) {
             s.incoming = {hostDone(0, 2), net(16, 10061), net(16, 10061)}; },
         .result = 1,
         .tried = {"23 2001:db8::7 8080", "2 10.0.0.7 8080"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        auto& s = fake::state();
        s.lookupAddrs = c.addrs;
        s.recvScript = {fake::bytes(reply), fake::closed()};
        c.script(s);
        EXPECT_EQ(httpGet("http://server:8080/x", out.c_str(), 0), c.result);
        EXPECT_EQ(connected(), c.tried);
        if (c.result == 0) {
            EXPECT_EQ(readAll(out), "ok");
            EXPECT_EQ(fake::sent().rfind("GET /x HTTP/1.0\r\n", 0), 0u) << "sent once, whole";
            EXPECT_EQ(fake::sent().find("GET", 1), std::string::npos);
        } else {
            EXPECT_EQ(fake::sent(), "");
        }
        if (c.box) {
            ASSERT_EQ(s.boxes.size(), 1u);
            EXPECT_EQ(s.boxes[0].text, c.box);
        } else {
            EXPECT_TRUE(s.boxes.empty());
        }
        // Each socket made was closed, a failed one before the next was made.
        EXPECT_EQ(s.openSockets, 0);
        EXPECT_EQ(s.closedSockets.size(), s.sockets.size());
        EXPECT_EQ(quits(), 1);
        EXPECT_TRUE(s.incoming.empty()) << "the call ended before its events did";
    }
}

// Trying the next address is no progress: the limit counts from the lookup,
// across every address, not afresh for each.
TEST_F(Exchange, NoProgressLimitSpansEveryAddress) {
    httpSetOption(QUODRA_OPTION_IDLE_LIMIT, 1);
    auto& s = fake::state();
    s.timerAdvance = 600;
    s.lookupAddrs = {fake::ipv6("2001:db8::7"), fake::ipv4(10, 0, 0, 7)};
    const fake::Posted tick{nullptr, 0x113, IDLE_TIMER, 0};
    s.incoming = {hostDone(0, 2), tick, net(16, 10061), tick, net(16)};
    EXPECT_EQ(httpGet("http://server/x", out.c_str(), 0), 10060);
    EXPECT_EQ(s.connects.size(), 2u);
    EXPECT_EQ(s.incoming.size(), 1u) << "ended at the wrong tick";
    EXPECT_EQ(s.openSockets, 0);
}

TEST_F(Exchange, CloseEventDrainsWhatIsStillWaiting) {
    // The read event takes the head and finds nothing more for now; the
    // close is reported while the last bytes are still unread.
    auto& s = fake::state();
    s.recvScript = {fake::bytes("HTTP/1.0 200 OK\r\n\r\n"), fake::fail(10035),
                    fake::bytes("tail"), fake::closed()};
    s.incoming = {hostDone(), net(16), net(1), net(32)};
    EXPECT_EQ(httpGet("http://server/x", out.c_str(), 0), 0);
    EXPECT_EQ(readAll(out), "tail");
}

TEST_F(Exchange, SilentPeerEndsWithTimedOut) {
    httpSetOption(QUODRA_OPTION_IDLE_LIMIT, 1);
    auto& s = fake::state();
    s.timerAdvance = 600;
    const fake::Posted tick{nullptr, 0x113, IDLE_TIMER, 0};
    const fake::Posted otherTimer{nullptr, 0x113, 99, 0};
    // Connected and sent, then only timer ticks: 600 ms without progress is
    // within the limit, another timer's tick is not ours, 1,800 ms is over.
    s.incoming = {hostDone(), net(16), tick, otherTimer, tick, tick};
    EXPECT_EQ(httpGet("http://server/x", out.c_str(), 0), 10060);
    EXPECT_EQ(quits(), 1);
    EXPECT_EQ(s.incoming.size(), 1u) << "ended at the wrong tick";
}

// A secure socket's handshake moves bytes the core sees nothing of until
// FD_CONNECT; the platform tells when they last moved, and that is
// progress: a handshake that keeps moving is not cut off, one that stops is.
TEST_F(Exchange, HandshakeBytesCountAsProgress) {
    struct Case {
        const char* what;
        std::vector<int> movedAgo;  // at each tick, ms since the handshake last moved; -1 = not told
        int result;
        size_t left;  // events never taken
    };
    const Case cases[] = {
        {"it keeps moving", {100, 100, 100, 100}, 0, 0},
        {"it stops", {100, 100, -1, -1}, 10060, 2},  // at 2,400 ms: 1,300 since 1,100
        {"only before the core's own progress", {2000, 2000, 2000, 2000}, 10060, 4},
        {"the platform tells nothing", {}, 10060, 4},  // at 1,200 ms
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::reset();
        httpSetOption(QUODRA_OPTION_IDLE_LIMIT, 1);
        auto& s = fake::state();
        s.timerAdvance = 600;
        s.recvScript = {fake::bytes("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok")};
        const fake::Posted tick{nullptr, 0x113, IDLE_TIMER, 0};
        // Ticks at 600, 1,200, 1,800 and 2,400 ms, then the handshake is done.
        s.incoming = {hostDone(), tick, tick, tick, tick, net(16), net(1)};
        size_t ticks = 0;
        s.onArrival = [&](const fake::Posted& p) {
            if (p.msg != 0x113) return;
            size_t i = ticks++;
            if (i < c.movedAgo.size() && c.movedAgo[i] >= 0)
                for (const fake::MadeSocket& m : s.sockets) s.moved[m.sock] = s.tick - c.movedAgo[i];
        };
        EXPECT_EQ(httpGet("https://server/x", out.c_str(), 0), c.result);
        EXPECT_EQ(s.incoming.size(), c.left) << "ended at the wrong tick";
        if (c.result == 0) {
            EXPECT_EQ(readAll(out), "ok");
        }
        s.onArrival = nullptr;
    }
}

TEST_F(Exchange, WindowThatCannotBeCreatedStartsNothing) {
    fake::state().failCreateWindow = true;
    EXPECT_EQ(httpGet("http://server/x", out.c_str(), 0), 1);
    EXPECT_TRUE(fake::state().lookups.empty());
    EXPECT_TRUE(fake::state().destroyedWindows.empty());
    EXPECT_FALSE(exists(out));
}

TEST_F(Exchange, SocketsStartAtTheFirstCallNeverFromTheEntryPoint) {
    // The entry point runs under the loader lock: it keeps the module handle
    // and does nothing else, whatever the reason.
    plat::Instance inst = hDllInst;
    for (unsigned long reason : {1ul, 2ul, 3ul, 0ul})
        EXPECT_EQ(DllEntryPoint(inst, reason, nullptr), 1);
    EXPECT_EQ(hDllInst, inst);
    EXPECT_EQ(fake::state().startups, 0);
    EXPECT_EQ(fake::state().cleanups, 0);
    EXPECT_TRUE(fake::state().boxes.empty());

    // First calls racing on several threads start the socket layer once (or
    // not at all, when an earlier test of this process did).
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([] { EXPECT_EQ(startLibrary(), 1); });
    for (std::thread& t : threads) t.join();
    scriptReply("HTTP/1.0 200 OK\r\n\r\nx");
    EXPECT_EQ(httpGet("http://server/x", out.c_str(), 0), 0);
    EXPECT_LE(fake::state().startups, 1);
    EXPECT_EQ(fake::state().cleanups, 0);
}

TEST_F(Exchange, OtherMessagesGoToTheDefaultProcedure) {
    EXPECT_EQ(NetWndProc(reinterpret_cast<plat::Hwnd>(0x77), 0x0F, 1, 2),
              0x5EED0000 + 0x0F);
    // Socket events for no live record have no effect and return 0.
    EXPECT_EQ(NetWndProc(reinterpret_cast<plat::Hwnd>(0x77), WM_NETNOTIFY, 5, 1), 0);
}

// Every allocation of a call may fail: the call returns a code, shows its
// box when one is due, and leaves nothing behind (the leak checker tells).
// With the boxes turned off the same failure ends the same way, silently.
TEST_F(Exchange, EachAllocationFailureEndsCleanly) {
    writeInput("hello");
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\n";
    auto failAt = [&](long k, long* calls) {
        fake::reset();
        scriptReply(head + "ok");
        qallocResetCount();
        qallocFailAt(k);
        int r = httpPostFile("http://server/u", in.c_str(), out.c_str(), 0);
        *calls = qallocCount();
        qallocFailAt(0);
        return r;
    };
    bool headCopyFailed = false;
    for (long k = 1; k < 200; ++k) {
        SCOPED_TRACE(k);
        long calls = 0;
        int r = failAt(k, &calls);
        ASSERT_EQ(liveHead(), nullptr);
        if (k > calls) {
            EXPECT_EQ(r, 0);  // the countdown was never reached
            EXPECT_EQ(httpLastHead(nullptr, 0), static_cast<int>(head.size()));
            EXPECT_TRUE(headCopyFailed) << "the copy of the head was never made to fail";
            return;
        }
        const auto boxes = fake::state().boxes;
        EXPECT_GE(boxes.size(), 1u) << "a failure went unreported";
        for (const auto& b : boxes)
            EXPECT_EQ(b.text.rfind("new failed: ", 0), 0u) << b.text;
        if (!boxes.empty() && boxes[0].text == "new failed: lasthead") {
            // The reply was stored whole: keeping its head for the caller
            // failed, which must not turn the call into a failure.
            headCopyFailed = true;
            EXPECT_EQ(r, 0);
            EXPECT_EQ(readAll(out), "ok");
            EXPECT_EQ(httpLastStatus(), 200);
            EXPECT_EQ(httpLastHead(nullptr, 0), 0);
        }

        httpSetOption(QUODRA_OPTION_MESSAGE_BOXES, 0);
        int quiet = failAt(k, &calls);
        httpSetOption(QUODRA_OPTION_MESSAGE_BOXES, 1);
        EXPECT_EQ(quiet, r) << "turning the boxes off changed the result";
        EXPECT_TRUE(fake::state().boxes.empty());
        ASSERT_EQ(liveHead(), nullptr);
    }
    FAIL() << "the call never ran without a failing allocation";
}

}  // namespace
