#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/memory_stream.h"
#include "net/http/http_request.h"
#include "net/http/http_response.h"
#include "net/http/url.h"
#include "tests/net/http_test_util.h"

using QNetwork::QProtocol::CQURL;
using QNetwork::QProtocol::HTTP::CQHttpRequest;
using QNetwork::QProtocol::HTTP::CQHttpResponse;

namespace {

std::string BodyOf(CQHttpResponse& r) {
    QIO::CQMemoryStream& body = r.GetBody();
    return std::string(reinterpret_cast<const char*>(body.ToUChar()),
                       static_cast<size_t>(body.GetLength()));
}

CQURL Url(const std::string& text) {
    CQURL u;
    EXPECT_TRUE(u.Parse(text.c_str()));
    return u;
}

}  // namespace

TEST(CQURL, PartsOfWellFormedAndOddUrls) {
    struct Case {
        const char* url;
        const char *scheme, *account, *password, *host;
        int port;
        const char *path, *query, *suffix;
    };
    const std::string twentyDigits = "http://h:" + std::string(20, '9') + "/p";
    const Case cases[] = {
        {"http://192.168.1.10:8080/PlayBack1.cgi?a=1&b=x y", "http", "", "", "192.168.1.10", 8080,
         "/PlayBack1.cgi", "a=1&b=x y", "/PlayBack1.cgi?a=1&b=x y"},
        {"http://admin:se:cret@10.0.0.2/x", "http", "admin", "se:cret", "10.0.0.2", 80, "/x", "",
         "/x"},
        {"HtTp://h/", "HtTp", "", "", "h", 80, "/", "", "/"},
        {"rtsp://h/s", "rtsp", "", "", "h", 554, "/s", "", "/s"},
        {"ftp://h/f", "ftp", "", "", "h", -1, "/f", "", "/f"},
        {"http://h:81/p", "http", "", "", "h", 81, "/p", "", "/p"},  // colon, no "@"
        {"http://h:/p", "http", "", "", "h", 80, "/p", "", "/p"},    // empty port text
        {"http://h:x1/p", "http", "", "", "h", 0, "/p", "", "/p"},   // no digits
        {"http://h:0/p", "http", "", "", "h", 0, "/p", "", "/p"},
        {"http://u:p@h:554/a?b?c", "http", "u", "p", "h", 554, "/a", "b?c", "/a?b?c"},
        {"http://h/p?", "http", "", "", "h", 80, "/p", "", "/p?"},
        {twentyDigits.c_str(), "http", "", "", "h", 2147483647, "/p", "", "/p"},
        // Outside what the library builds: documented results.
        {"", "", "", "", "", -1, "", "", ""},
        {"h:80/p", "", "", "", "h", 80, "/p", "", "/p"},          // no "://"
        {"http://host", "http", "", "", "host", 80, "", "", ""},  // no "/" after the host
        {"http://u:p@host:8", "http", "u", "p", "host", 8, "", "", ""},
        {"://", "", "", "", "", -1, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        CQURL u;
        u.Parse("http://stale:stale@old:1/old?old");  // every field is cleared first
        EXPECT_TRUE(u.Parse(c.url));
        EXPECT_EQ(u.GetScheme(), c.scheme);
        EXPECT_EQ(u.GetAccount(), c.account);
        EXPECT_EQ(u.GetPassword(), c.password);
        EXPECT_STREQ(u.GetIP(), c.host);
        EXPECT_EQ(u.GetPort(), c.port);
        EXPECT_EQ(u.GetPath(), c.path);
        EXPECT_EQ(u.GetQuery(), c.query);
        EXPECT_EQ(u.GetSuffixAndQuery(), c.suffix);
        const CQURL copy(u);
        EXPECT_EQ(copy.GetSuffixAndQuery(), u.GetSuffixAndQuery());
        EXPECT_EQ(copy.GetPort(), u.GetPort());
    }
    CQURL u;
    EXPECT_TRUE(u.Parse(nullptr));
    EXPECT_EQ(u.GetPort(), -1);
}

TEST(CQHttpRequest, RequestTextsByteForByte) {
    struct Case {
        const char* name;
        std::function<std::string(CQHttpRequest&)> build;
        std::string text;
    };
    const auto fromUrl = [](CQHttpRequest& r, const char* url) {
        std::string out = "old text";
        EXPECT_TRUE(r.Build(Url(url), out));
        return out;
    };
    const std::string longNonce(2000, 'n');
    const Case cases[] = {
        {"plain GET, blanks escaped in the request line only",
         [&](CQHttpRequest& r) { return fromUrl(r, "http://1.2.3.4:80/a b?c=d e"); },
         "GET /a%20b?c=d%20e HTTP/1.1\r\n\r\n"},
        {"Basic from the URL's credentials",
         [&](CQHttpRequest& r) {
             r.GetRealm() = "NVR";
             return fromUrl(r, "http://admin:12345@1.2.3.4/x");
         },
         "GET /x HTTP/1.1\r\nAuthorization: Basic YWRtaW46MTIzNDU=\r\n\r\n"},
        {"Basic without credentials",
         [&](CQHttpRequest& r) {
             r.GetRealm() = "NVR";
             return fromUrl(r, "http://1.2.3.4/x");
         },
         "GET /x HTTP/1.1\r\nAuthorization: Basic Og==\r\n\r\n"},
        {"nonce without realm adds nothing",
         [&](CQHttpRequest& r) {
             r.GetNonce() = "abc";
             return fromUrl(r, "http://u:p@1.2.3.4/x");
         },
         "GET /x HTTP/1.1\r\n\r\n"},
        {"rebuilt for another URL: one line, for the new URL",
         [&](CQHttpRequest& r) {
             r.GetRealm() = "NVR";
             fromUrl(r, "http://a:b@1.2.3.4/x");
             return fromUrl(r, "http://admin:12345@1.2.3.4/y");
         },
         "GET /y HTTP/1.1\r\nAuthorization: Basic YWRtaW46MTIzNDU=\r\n\r\n"},
        {"table order, whatever the order of the calls",
         [&](CQHttpRequest& r) {
             r.SetContentType("text/plain");
             r.SetContentLength(7);
             r.SetContentLength(-12);
             r.GetRealm() = "R";
             r.GetHeaderTable()["Host"] = "1.2.3.4:80";
             return fromUrl(r, "http://1.2.3.4/");
         },
         "GET / HTTP/1.1\r\nAuthorization: Basic Og==\r\nContent-Length: -12\r\n"
         "Content-Type: text/plain\r\nHost: 1.2.3.4:80\r\n\r\n"},
        {"request line set by SetHeader, build without URL",
         [&](CQHttpRequest& r) {
             r.SetHeader("/x y", "HTTP/1.0", "POST");
             r.GetRealm() = "R";  // not refreshed by this build
             std::string out;
             EXPECT_TRUE(r.Build(out));
             return out;
         },
         "POST /x%20y HTTP/1.0\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQHttpRequest r;
        EXPECT_EQ(c.build(r), c.text);
        CQHttpRequest copy(r);
        std::string a, b;
        r.Build(a);
        copy.Build(b);
        EXPECT_EQ(a, b);  // the copy has the same table
    }
}

TEST(CQHttpRequest, DigestMatchesIndependentComputation) {
    struct Case {
        const char *url, *method, *realm, *nonce, *user, *password, *uri, *line;
    };
    const std::string longNonce(1500, 'f');
    const Case cases[] = {
        {"http://admin:pass word@10.1.1.1:80/PlayBack1.cgi?begin=2024-01-02 03:04:05", "GET",
         "NVR Digest", "dcd98b7102dd2f0e8b11d0f600bfb0c093", "admin", "pass word",
         "/PlayBack1.cgi?begin=2024-01-02 03:04:05",
         "GET /PlayBack1.cgi?begin=2024-01-02%2003:04:05 HTTP/1.1"},
        {"http://:@10.1.1.1/", "GET", "r", "n", "", "", "/", "GET / HTTP/1.1"},
        // A value far beyond 999 characters is sent whole.
        {"http://u:p@10.1.1.1/x", "GET", "r", longNonce.c_str(), "u", "p", "/x", "GET /x HTTP/1.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        CQHttpRequest r;
        r.GetRealm() = c.realm;
        r.GetNonce() = c.nonce;
        std::string text;
        r.Build(Url(c.url), text);
        const std::string response =
            nettest::AuthTool({"digest", c.user, c.realm, c.password, c.method, c.uri, c.nonce});
        ASSERT_EQ(response.size(), 32u);
        const std::string expected = std::string(c.line) + "\r\nAuthorization: Digest username=\"" +
                                     c.user + "\", realm=\"" + c.realm + "\", nonce=\"" + c.nonce +
                                     "\", uri=\"" + c.uri + "\", response=\"" + response +
                                     "\"\r\n\r\n";
        EXPECT_EQ(text, expected);
    }
}

TEST(CQHttpResponse, ParseHeadsAndBodies) {
    struct Case {
        const char* name;
        std::string data;
        int result;
        int code;
        const char *version, *reason, *body;
        size_t fields;
    };
    const Case cases[] = {
        {"three bytes", "HTT", -1, 0, "", "", "", 0},
        {"no empty line", "HTTP/1.1 200 OK\r\nA: b\r\n", -1, 0, "", "", "", 0},
        {"ends with the empty line", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", 38, 200,
         "HTTP/1.1", "OK", "", 1},
        {"fewer body bytes than announced", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd", 39,
         200, "HTTP/1.1", "OK", "abcd", 1},
        {"more body bytes than announced",
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789abcdefghij", 39, 200, "HTTP/1.1",
         "OK", "0123456789", 1},
        {"no length: no body", "HTTP/1.0 404 Not Found\r\nServer: x\r\n\r\nbody", 37, 404,
         "HTTP/1.0", "Not Found", "", 1},
        {"zero length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nbody", 38, 200, "HTTP/1.1",
         "OK", "", 1},
        {"garbage length", "HTTP/1.1 200 OK\r\nContent-Length: x9\r\n\r\nbody", 39, 200, "HTTP/1.1",
         "OK", "", 1},
        {"status line only", "HTTP/1.1 401 Unauthorized\r\n\r\n", 29, 401, "HTTP/1.1",
         "Unauthorized", "", 0},
        {"status line without reason sets nothing", "HTTP/1.1 401\r\n\r\n", 16, 0, "", "", "", 0},
        {"empty line first", "\r\n\r\nrest", 4, 0, "", "", "", 0},
        {"lines without colon skipped, empty values kept",
         "HTTP/1.1 200 OK\r\nnocolon\r\nX-Empty:\r\n:anonymous\r\n\r\n", 50, 200, "HTTP/1.1", "OK",
         "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQHttpResponse r;
        EXPECT_EQ(r.Parse(c.data.data(), static_cast<int>(c.data.size())), c.result);
        EXPECT_EQ(r.GetResponseCode(), c.code);
        EXPECT_EQ(r.GetVersion(), c.version);
        EXPECT_EQ(r.GetReason(), c.reason);
        EXPECT_EQ(BodyOf(r), c.body);
        EXPECT_EQ(r.GetHeaderTable().size(), c.fields);
    }
}

TEST(CQHttpResponse, FieldsStateAcrossParsesAndLookups) {
    CQHttpResponse r;
    const std::string a =
        "HTTP/1.1 401 Unauthorized\r\nX-A:  first value \r\nX-A:second\r\nx-a: lower\r\n"
        "Content-Length:\t 12abc\r\nX-N: -42x\r\n\r\n";
    ASSERT_GT(r.Parse(a.data(), static_cast<int>(a.size())), 0);
    const auto range = r.GetHeaderTable().equal_range("X-A");
    ASSERT_EQ(std::distance(range.first, range.second), 2);
    EXPECT_EQ(range.first->second, "first value ");  // arrival order, trailing blank kept
    EXPECT_EQ(std::next(range.first)->second, "second");
    std::string s = "unchanged";
    EXPECT_TRUE(r.GetHeader("X-A", s));
    EXPECT_EQ(s, "first value ");
    EXPECT_TRUE(r.GetHeader("x-a", s));
    EXPECT_EQ(s, "lower");
    s = "unchanged";
    EXPECT_FALSE(r.GetHeader("X-Missing", s));
    EXPECT_EQ(s, "unchanged");
    int n = 7;
    EXPECT_FALSE(r.GetHeader("X-Missing", n));
    EXPECT_EQ(n, 7);
    EXPECT_TRUE(r.GetHeader("X-N", n));
    EXPECT_EQ(n, -42);
    EXPECT_EQ(r.GetContentLength(), 12);

    // The next parse replaces table and body but keeps the status of the last line that set it.
    const std::string b = "HTTP/1.1 500\r\nContent-Length: 3\r\n\r\nxyz";
    r.Parse(b.data(), static_cast<int>(b.size()));
    EXPECT_EQ(r.GetResponseCode(), 401);
    EXPECT_EQ(r.GetReason(), "Unauthorized");
    EXPECT_EQ(BodyOf(r), "xyz");
    EXPECT_FALSE(r.GetHeader("X-A", s));
    EXPECT_EQ(r.Parse(b.data(), 2), -1);
    EXPECT_EQ(BodyOf(r), "");
    EXPECT_EQ(r.GetContentLength(), -1);
}

TEST(CQHttpResponse, ChallengesSetRealmAndNonce) {
    struct Case {
        const char* name;
        std::vector<std::string> responses;  // parsed one after another
        std::string realm, nonce;
    };
    const std::string r150(150, 'r'), n200(200, 'n');
    const auto challenge = [](const std::string& values) {
        return "HTTP/1.1 401 Unauthorized\r\n" + values + "\r\n";
    };
    const Case cases[] = {
        {"Basic", {challenge("WWW-Authenticate: Basic realm=\"NVR\"\r\n")}, "NVR", ""},
        {"Digest with more after the nonce",
         {challenge("WWW-Authenticate: Digest realm=\"r1\", nonce=\"abc\", qop=\"auth\"\r\n")},
         "r1",
         "abc"},
        {"Digest listing qop first",
         {challenge("WWW-Authenticate: Digest qop=\"auth\", realm=\"x\", nonce=\"y\"\r\n")},
         "",
         ""},
        {"Basic after Digest keeps the nonce",
         {challenge("WWW-Authenticate: Digest realm=\"d\", nonce=\"n1\"\r\n"),
          challenge("WWW-Authenticate: Basic realm=\"b\"\r\n")},
         "b",
         "n1"},
        {"two challenges in one answer: the last matching one wins",
         {challenge("WWW-Authenticate: Digest realm=\"d\", nonce=\"n1\"\r\n"
                    "WWW-Authenticate: Basic realm=\"b\"\r\nWWW-Authenticate: Bogus\r\n")},
         "b",
         "n1"},
        {"empty realm matches neither",
         {challenge("WWW-Authenticate: Basic realm=\"\"\r\n")},
         "",
         ""},
        {"scheme names are case-sensitive",
         {challenge(
             "WWW-Authenticate: basic realm=\"x\"\r\nwww-authenticate: Basic realm=\"y\"\r\n")},
         "",
         ""},
        {"a blank matches any white space, also none",
         {challenge("WWW-Authenticate: Digest\t realm=\"a\",nonce=\"b\"\r\n")},
         "a",
         "b"},
        {"unterminated realm still captures",
         {challenge("WWW-Authenticate: Basic realm=\"open\r\n")},
         "open",
         ""},
        {"long values are cut at 99",
         {challenge("WWW-Authenticate: Digest realm=\"" + r150 + "\", nonce=\"" + n200 + "\"\r\n")},
         std::string(99, 'r'),
         std::string(99, 'n')},
        {"kept when a later answer has no challenge",
         {challenge("WWW-Authenticate: Digest realm=\"d\", nonce=\"n\"\r\n"), "HTTP/1.1 200 OK"},
         "d",
         "n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQHttpResponse r;
        for (const std::string& data : c.responses)
            r.Parse(data.data(), static_cast<int>(data.size()));
        std::string realm = "x", nonce = "y";
        r.GetAuthenticate(realm, nonce);
        EXPECT_EQ(realm, c.realm);
        EXPECT_EQ(nonce, c.nonce);
    }
}

TEST(CQHttpResponse, ContentTypes) {
    struct Case {
        const char* value;  // null: no Content-Type field
        const char *type, *boundary, *charset;
    };
    const Case cases[] = {
        {"multipart/x-mixed-replace;boundary=\"--abc\"", "multipart/x-mixed-replace", "--abc",
         "old"},
        {"text/html; charset=utf-8", "text/html", "old", "utf-8"},
        {"text/plain; charset=a=b", "text/plain", "old", "old"},  // a further "=": ignored
        {"text/html ; charset = x ; boundary= b ;boundary =c", "text/html", "c", "x"},
        {"a;Charset=x;boundary", "a", "old", "old"},
        {"", "", "old", "old"},
        {nullptr, "old", "old", "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(none)");
        std::string data = "HTTP/1.1 200 OK\r\n";
        if (c.value != nullptr) data += std::string("Content-Type: ") + c.value + "\r\n";
        data += "\r\n";
        CQHttpResponse r;
        r.Parse(data.data(), static_cast<int>(data.size()));
        CQHttpResponse::contenttype t{"old", "old", "old"};
        r.GetContentType(t);
        EXPECT_EQ(t.type, c.type);
        EXPECT_EQ(t.boundary, c.boundary);
        EXPECT_EQ(t.charset, c.charset);
    }
}

TEST(CQHttpResponse, EverySplitPositionOfARealAnswer) {
    const std::string body = "<html><head><title>401 Unauthorized</title></head></html>\n";
    const std::string head =
        "HTTP/1.1 401 Unauthorized\r\nDate: Sun, 06 Dec 2026 12:00:00 GMT\r\nServer: Apache\r\n"
        "WWW-Authenticate: Digest realm=\"varnel digest\", "
        "nonce=\"VsJ8d1brBgA=6c1f0ac7d1b8cfb6cfdac98d0e8ab1c8c2a1f0e1\", algorithm=MD5\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\nContent-Type: text/html; charset=iso-8859-1\r\n\r\n";
    const std::string full = head + body;
    for (size_t cut = 0; cut <= full.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::vector<char> exact(full.begin(), full.begin() + static_cast<long>(cut));
        CQHttpResponse r;
        const int h = r.Parse(exact.data(), static_cast<int>(cut));
        if (cut < head.size()) {
            EXPECT_EQ(h, -1);
            EXPECT_EQ(r.GetResponseCode(), 0);
            EXPECT_TRUE(r.GetHeaderTable().empty());
            continue;
        }
        EXPECT_EQ(h, static_cast<int>(head.size()));
        EXPECT_EQ(r.GetResponseCode(), 401);
        EXPECT_EQ(BodyOf(r), body.substr(0, cut - head.size()));
        std::string realm, nonce;
        r.GetAuthenticate(realm, nonce);
        EXPECT_EQ(realm, "varnel digest");
        EXPECT_EQ(nonce, "VsJ8d1brBgA=6c1f0ac7d1b8cfb6cfdac98d0e8ab1c8c2a1f0e1");
        CQHttpResponse::contenttype t;
        r.GetContentType(t);
        EXPECT_EQ(t.charset, "iso-8859-1");
    }
}
