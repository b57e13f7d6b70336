// Every heap allocation made while a form upload is composed fails in turn:
// each failure is reported once with its own box, and the request is refused
// as a whole (no record, or a record with 1 recorded that no later step adds
// to); nothing is left behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/results.h"
#include "request_fixture.h"

using RequestAllocTest = RequestModelTest;

namespace {

// What one run of the composition left, before the record is destroyed.
struct Outcome {
    bool made = false;
    int result = -1;
    std::string headers;
};

}  // namespace

TEST_F(RequestAllocTest, EachFailingAllocationRefusesTheRequest) {
    const std::string path = writeFile("a.txt", "hello");
    const std::string callLine = "X-Call: 1\r\n";

    // The steps of httpPostFile with one extra call line, as the call and
    // the driver take them; the body path is copied as the call does, which
    // gives up the record when the copy fails.
    auto compose = [&]() {
        Outcome o;
        RequestInfo* before = liveHead();
        RequestInfo* req = createRequest("http://server:8080/up", METHOD_POST);
        if (req) {
            addHeaders(req, callLine.c_str());
            req->inFile = copyText(path.c_str(), "infile");
            if (!req->inFile) {
                destroyRequest(req);
                req = nullptr;
            }
        }
        makeFormEncoding(req);
        calculateContentLength(req);
        makeHeaders(req);
        if (req) {
            o.made = true;
            o.result = req->result;
            o.headers = req->headers ? req->headers : "(null)";
            EXPECT_EQ(destroyRequest(req), 0);
        }
        EXPECT_EQ(liveHead(), before);
        return o;
    };

    // The allocations in the order they happen: the box each failure shows
    // and whether a (refused) record is left for the later steps.
    const struct {
        const char* box;
        bool made;
    } expected[] = {
        {"host", false},        {"RequestInfo", false}, {"urn", false},
        {"request", false},     {"headers", true},
        {"infile", false},      {"formheader", true},   {"formfooter", true},
        {"contenttype", true},
        // makeHeaders' own text, then the grown block.
        {"headers", true},      {"headers", true},
    };
    const size_t known = sizeof expected / sizeof expected[0];

    size_t failures = 0;
    for (long k = 1;; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        fake::reset();
        long live = qallocLive();
        qallocResetCount();
        qallocFailAt(k);
        Outcome got = compose();
        qallocFailAt(0);
        EXPECT_EQ(qallocLive(), live) << "blocks left behind";
        if (qallocCount() < k) {  // ran through without reaching the k-th
            EXPECT_TRUE(fake::state().boxes.empty());
            EXPECT_EQ(got.result, 0);
            EXPECT_EQ(got.headers.rfind(callLine + "User-Agent: ", 0), 0u) << got.headers;
            break;
        }
        ASSERT_LT(failures, known) << "more allocations than known";
        const auto& want = expected[failures++];
        ASSERT_EQ(fake::state().boxes.size(), 1u);
        const auto& box = fake::state().boxes[0];
        EXPECT_EQ(box.text, std::string("new failed: ") + want.box);
        EXPECT_EQ(box.caption, "Quodra/2.0.0");
        EXPECT_EQ(box.type, 16u);
        EXPECT_EQ(box.owner, nullptr);
        EXPECT_EQ(got.made, want.made);
        if (got.made) {
            EXPECT_EQ(got.result, RESULT_REFUSED);
            // Nothing was appended after the failure: never a block that
            // ends as if it were whole.
            EXPECT_EQ(got.headers.find("\r\n\r\n"), std::string::npos) << got.headers;
        }
    }
    EXPECT_EQ(failures, known);
}

// A URL with userinfo adds the user and the password to the record: each
// allocation of the record's creation fails in turn, shows its box, and
// leaves no record and no block behind.
TEST_F(RequestAllocTest, EachFailingAllocationOfAUrlWithUserinfoMakesNoRecord) {
    const char* url = "http://me%40home:pa%3Ass@server:8080/a?b";
    const char* boxes[] = {"host", "RequestInfo", "user", "password", "urn", "request"};
    const size_t known = sizeof boxes / sizeof boxes[0];
    for (long k = 1;; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        fake::reset();
        long live = qallocLive();
        qallocResetCount();
        qallocFailAt(k);
        RequestInfo* req = createRequest(url, METHOD_GET);
        long made = qallocCount();
        qallocFailAt(0);
        if (made < k) {  // ran through without reaching the k-th
            ASSERT_NE(req, nullptr);
            EXPECT_STREQ(req->user, "me@home");
            EXPECT_STREQ(req->password, "pa:ss");
            EXPECT_TRUE(fake::state().boxes.empty());
            destroyRequest(req);
            EXPECT_EQ(static_cast<size_t>(k), known + 1);
            break;
        }
        ASSERT_LE(static_cast<size_t>(k), known) << "more allocations than known";
        EXPECT_EQ(req, nullptr);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{std::string("new failed: ") + boxes[k - 1]});
        EXPECT_EQ(qallocLive(), live) << "blocks left behind";
        EXPECT_EQ(liveHead(), listAtStart);
    }
}
