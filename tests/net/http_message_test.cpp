#include <gtest/gtest.h>

#include "foundation/memory_stream.h"
#include "net/http/http_request.h"
#include "net/http/http_response.h"
#include "net/http/url.h"
#include "tests/net/net_test_util.h"

using QNetwork::QProtocol::CQURL;
using QNetwork::QProtocol::HidePassword;
using QNetwork::QProtocol::HTTP::CQHttpRequest;
using QNetwork::QProtocol::HTTP::CQHttpResponse;

namespace {

std::string BodyOf(CQHttpResponse& r) {
    return std::string(reinterpret_cast<const char*>(r.GetBody().ToUChar()),
                       static_cast<size_t>(r.GetBody().GetLength()));
}

CQHttpResponse& Parsed(CQHttpResponse& r, const std::string& data) {
    r.Parse(data.data(), static_cast<int>(data.size()));
    return r;
}

}  // namespace

TEST(CQURL, Parts) {
    // url -> scheme|account|password|host|port|path|query|suffix and query
    const std::pair<std::string, std::string> cases[] = {
        {"http://192.168.1.10:8080/PlayBack1.cgi?a=1&b=x y",
         "http|||192.168.1.10|8080|/PlayBack1.cgi|a=1&b=x y|/PlayBack1.cgi?a=1&b=x y"},
        {"http://admin:se:cret@10.0.0.2/x", "http|admin|se:cret|10.0.0.2|80|/x||/x"},
        {"HtTp://h/", "HtTp|||h|80|/||/"},
        {"rtsp://h/s", "rtsp|||h|554|/s||/s"},
        {"ftp://h/f", "ftp|||h|-1|/f||/f"},
        {"http://h:81/p", "http|||h|81|/p||/p"},  // a colon but no "@": the port
        {"http://h:/p", "http|||h|80|/p||/p"},    // empty port text: the scheme's default
        {"http://h:x1/p", "http|||h|0|/p||/p"},
        {"http://u:p@h:554/a?b?c", "http|u|p|h|554|/a|b?c|/a?b?c"},
        {"http://h:" + std::string(20, '9') + "/p", "http|||h|2147483647|/p||/p"},
        // Outside what the library builds: the documented results.
        {"", "||||-1|||"},
        {"h:80/p", "|||h|80|/p||/p"},          // no "://"
        {"http://host", "http|||host|80|||"},  // no "/" after the host
    };
    CQURL u;
    for (const auto& [url, parts] : cases) {
        u.Parse(url.c_str());  // the same object each time: every field is cleared first
        const CQURL c(u);
        EXPECT_EQ(c.GetScheme() + "|" + c.GetAccount() + "|" + c.GetPassword() + "|" + c.GetIP() +
                      "|" + std::to_string(c.GetPort()) + "|" + c.GetPath() + "|" + c.GetQuery() +
                      "|" + c.GetSuffixAndQuery(),
                  parts)
            << url;
        u.Parse(HidePassword(url).c_str());  // for traces: the password reads ***, all else stays
        EXPECT_EQ(u.GetPassword() + "|" + u.GetAccount() + u.GetIP() + u.GetSuffixAndQuery(),
                  (c.GetPassword().empty() ? "|" : "***|") + c.GetAccount() + c.GetIP() +
                      c.GetSuffixAndQuery());
    }
}

TEST(CQHttpRequest, TextsByteForByte) {
    const auto build = [](CQHttpRequest& r, const char* url) {
        CQURL u;
        u.Parse(url);
        std::string out = "replaced";
        r.Build(u, out);
        return out;
    };
    const std::pair<std::function<std::string(CQHttpRequest&)>, std::string> cases[] = {
        {[&](CQHttpRequest& r) { return build(r, "http://1.2.3.4:80/a b?c=d e"); },
         "GET /a%20b?c=d%20e HTTP/1.1\r\n\r\n"},
        {[&](CQHttpRequest& r) {
             r.GetRealm() = "NVR";
             build(r, "http://a:b@1.2.3.4/x");
             return build(r, "http://admin:12345@1.2.3.4/y");  // one line, for the new URL
         },
         "GET /y HTTP/1.1\r\nAuthorization: Basic YWRtaW46MTIzNDU=\r\n\r\n"},
        {[&](CQHttpRequest& r) {
             r.GetNonce() = "abc";  // without a realm: no authorization
             return build(r, "http://u:p@1.2.3.4/x");
         },
         "GET /x HTTP/1.1\r\n\r\n"},
        {[&](CQHttpRequest& r) {
             r.SetContentType("text/plain");
             r.SetContentLength(7);
             r.SetContentLength(-12);
             r.GetRealm() = "R";
             r.GetHeaderTable()["Host"] = "1.2.3.4:80";
             return build(r, "http://1.2.3.4/");
         },
         "GET / HTTP/1.1\r\nAuthorization: Basic Og==\r\nContent-Length: -12\r\n"
         "Content-Type: text/plain\r\nHost: 1.2.3.4:80\r\n\r\n"},
        {[&](CQHttpRequest& r) {
             r.SetHeader("/x y", "HTTP/1.0", "POST");
             r.GetRealm() = "R";  // not refreshed by the build without URL
             std::string out;
             r.Build(out);
             return out;
         },
         "POST /x%20y HTTP/1.0\r\n\r\n"},
    };
    for (const auto& [make, text] : cases) {
        CQHttpRequest r;
        EXPECT_EQ(make(r), text);
        CQHttpRequest copy(r);
        EXPECT_EQ(copy.GetHeaderTable(), r.GetHeaderTable());
    }
    // Digest against an independent computation; a nonce far beyond 999 characters goes whole.
    const std::string uri = "/PlayBack1.cgi?begin=2024-01-02 03:04:05";
    for (const std::string& nonce :
         {std::string("dcd98b7102dd2f0e8b11d0f600bfb0c093"), std::string(1500, 'f')}) {
        CQHttpRequest r;
        r.GetRealm() = "NVR Digest";
        r.GetNonce() = nonce;
        const std::string response =
            nettest::AuthTool({"digest", "admin", "NVR Digest", "pass word", "GET", uri, nonce});
        ASSERT_EQ(response.size(), 32u);
        EXPECT_EQ(build(r, ("http://admin:pass word@10.1.1.1:80" + uri).c_str()),
                  "GET /PlayBack1.cgi?begin=2024-01-02%2003:04:05 HTTP/1.1\r\n"
                  "Authorization: Digest username=\"admin\", realm=\"NVR Digest\", nonce=\"" +
                      nonce + "\", uri=\"" + uri + "\", response=\"" + response + "\"\r\n\r\n");
    }
}

// Every prefix of each answer, in a block of exactly its size: the head is found only once it
// is complete, and the body is what came of it.
TEST(CQHttpResponse, HeadsAndBodiesAtEveryCut) {
    struct Case {
        std::string data;
        int result;
        std::string status;  // code|version|reason
        std::string body;
        size_t fields;
        std::string auth = "|";  // realm|nonce
    };
    const std::string page = "<html><head><title>401 Unauthorized</title></head></html>\n";
    const std::string apache =
        "HTTP/1.1 401 Unauthorized\r\nDate: Sun, 06 Dec 2026 12:47:56 GMT\r\n"
        "Server: Apache/2.4.71 (Debian)\r\nWWW-Authenticate: Digest realm=\"varnel digest\", "
        "nonce=\"InmuhPZhBgA=49596fc3d75437367984f7be9c5425b13ee4eabe\", algorithm=MD5, "
        "qop=\"auth\"\r\nContent-Length: " +
        std::to_string(page.size()) + "\r\nContent-Type: text/html; charset=iso-8859-1\r\n\r\n";
    const Case cases[] = {
        {"HTT", -1, "0||", "", 0},
        {"HTTP/1.1 200 OK\r\nA: b\r\n", -1, "0||", "", 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", 38, "200|HTTP/1.1|OK", "", 1},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789abcdefghij", 39, "200|HTTP/1.1|OK",
         "0123456789", 1},
        {"HTTP/1.0 404 Not Found\r\nServer: x\r\n\r\nbody", 37, "404|HTTP/1.0|Not Found", "", 1},
        {"HTTP/1.1 200 OK\r\nContent-Length: x9\r\n\r\nbody", 39, "200|HTTP/1.1|OK", "", 1},
        {"HTTP/1.1 401\r\n\r\n", 16, "0||", "", 0},  // no reason phrase: nothing set
        {"HTTP/1.1 200 OK\r\nnocolon\r\nX-Empty:\r\n:anonymous\r\n\r\n", 50, "200|HTTP/1.1|OK", "",
         2},
        {apache + page, int(apache.size()), "401|HTTP/1.1|Unauthorized", page, 5,
         "varnel digest|InmuhPZhBgA=49596fc3d75437367984f7be9c5425b13ee4eabe"},
    };
    for (const Case& c : cases) {
        for (size_t cut = 0; cut <= c.data.size(); ++cut) {
            const std::vector<char> exact(c.data.begin(), c.data.begin() + long(cut));
            const bool head = c.result >= 0 && cut >= size_t(c.result);
            CQHttpResponse r;
            ASSERT_EQ(r.Parse(exact.data(), int(cut)), head ? c.result : -1) << c.data << cut;
            std::string realm, nonce;
            r.GetAuthenticate(realm, nonce);
            ASSERT_EQ(std::to_string(r.GetResponseCode()) + "|" + r.GetVersion() + "|" +
                          r.GetReason() + " " + BodyOf(r) + " " +
                          std::to_string(r.GetHeaderTable().size()) + " " + realm + "|" + nonce,
                      head ? c.status + " " + c.body.substr(0, cut - c.result) + " " +
                                 std::to_string(c.fields) + " " + c.auth
                           : "0||  0 |")
                << c.data << " cut " << cut;
        }
    }
}

TEST(CQHttpResponse, FieldLookupsAndStateAcrossParses) {
    CQHttpResponse r;
    Parsed(r,
           "HTTP/1.1 401 Unauthorized\r\nX-A:  first \r\nX-A:second\r\nx-a: lower\r\n"
           "Content-Length:\t 12abc\r\nX-N: -42x\r\n\r\n");
    const auto range = r.GetHeaderTable().equal_range("X-A");
    ASSERT_EQ(std::distance(range.first, range.second), 2);
    EXPECT_EQ(range.first->second + "|" + std::next(range.first)->second, "first |second");
    std::string s = "unchanged";
    int n = 7;
    EXPECT_FALSE(r.GetHeader("X-Missing", s) || r.GetHeader("X-Missing", n));
    EXPECT_EQ(s + std::to_string(n), "unchanged7");
    EXPECT_TRUE(r.GetHeader("x-a", s) && r.GetHeader("X-N", n));
    EXPECT_EQ(s + std::to_string(n), "lower-42");
    EXPECT_EQ(r.GetContentLength(), 12);
    // The next parse replaces table and body; the status stays with the last line that set one.
    Parsed(r, "HTTP/1.1 500\r\nContent-Length: 3\r\n\r\nxyz");
    EXPECT_EQ(std::to_string(r.GetResponseCode()) + r.GetReason() + BodyOf(r),
              "401Unauthorizedxyz");
    EXPECT_EQ(r.Parse("HTTP", -3), -1);
    EXPECT_EQ(BodyOf(r) + std::to_string(r.GetContentLength()), "-1");
}

// Answers with these fields parsed in turn, then one without them (which changes no challenge)
// -> realm|nonce afterwards, and the type|boundary|charset of the last answer with fields.
TEST(CQHttpResponse, ChallengesAndContentTypes) {
    const std::string a = "WWW-Authenticate: ", c = "Content-Type: ", none = " -|-|-";
    const std::string r150(150, 'r'), n200(200, 'n');
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{a + "Basic realm=\"NVR\""}, "NVR|" + none},
        {{a + "Digest realm=\"r1\", nonce=\"abc\", qop=\"auth\""}, "r1|abc" + none},
        {{a + "Digest qop=\"auth\", realm=\"x\", nonce=\"y\""}, "|" + none},
        {{a + "Digest realm=\"d\", nonce=\"n1\"", a + "Basic realm=\"b\""}, "b|n1" + none},
        {{a + "Digest realm=\"d\", nonce=\"n1\"\r\n" + a + "Basic realm=\"b\""}, "b|n1" + none},
        {{a + "Basic realm=\"\"", a + "basic realm=\"x\"", a + "Bogus"}, "|" + none},
        {{a + "Digest\t realm=\"a\",nonce=\"b"}, "a|b" + none},  // a blank matches any white space
        {{a + "Digest realm=\"" + r150 + "\", nonce=\"" + n200 + "\""},
         std::string(99, 'r') + "|" + std::string(99, 'n') + none},
        {{c + "multipart/x-mixed-replace;boundary=\"--abc\""},
         "| multipart/x-mixed-replace|--abc|-"},
        {{c + "text/html; charset=utf-8"}, "| text/html|-|utf-8"},
        {{c + "text/plain; charset=a=b"}, "| text/plain|-|-"},  // a further "=": ignored
        {{c + "text/html ; charset = x ; boundary= b ;boundary =c"}, "| text/html|c|x"},
        {{c + "a;Charset=x;boundary"}, "| a|-|-"},
    };
    for (const auto& [fields, expected] : cases) {
        CQHttpResponse r;
        for (const std::string& f : fields)
            Parsed(r, "HTTP/1.1 401 Unauthorized\r\n" + f + "\r\n\r\n");
        CQHttpResponse::contenttype t{"-", "-", "-"};  // left alone without the field
        r.GetContentType(t);
        Parsed(r, "HTTP/1.1 200 OK\r\n\r\n");
        std::string realm = "x", nonce = "y";
        r.GetAuthenticate(realm, nonce);
        EXPECT_EQ(realm + "|" + nonce + " " + t.type + "|" + t.boundary + "|" + t.charset, expected)
            << fields[0];
    }
}
