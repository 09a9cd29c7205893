// Splits scheme://[account:password@]host[:port]/path[?query] into its parts.
#pragma once
#include <cstdint>
#include <string>

namespace QNetwork::QProtocol {

// Parse always succeeds and never reads past the text's terminating NUL. Text outside the form
// above gives these documented results:
// - no "://": the scheme is empty and the whole text is read as credentials, host and port;
// - no "/" after the host: the rest of the text is the host part, path and query stay empty;
// - an empty text (or null): every part empty, port -1;
// - a port text is read like atoi (leading blanks, a sign, digits; none gives 0), and a value
//   beyond the 32-bit range is clamped to it, so 20 digits give 2147483647.
class CQURL {
public:
    CQURL() = default;
    CQURL(const CQURL&) = default;
    CQURL& operator=(const CQURL&) = default;

    bool Parse(const char* url);

    const char* GetIP() const { return m_strHost.c_str(); }
    int32_t GetPort() const { return m_nPort; }
    const std::string& GetSuffixAndQuery() const { return m_strSuffixAndQuery; }
    const std::string& GetAccount() const { return m_strAccount; }
    const std::string& GetPassword() const { return m_strPassword; }
    const std::string& GetScheme() const { return m_strScheme; }
    const std::string& GetPath() const { return m_strPath; }
    const std::string& GetQuery() const { return m_strQuery; }

protected:
    void Clear();

    std::string m_strScheme;
    std::string m_strAccount;
    std::string m_strPassword;
    std::string m_strHost;
    int32_t m_nPort = -1;
    std::string m_strPath;
    std::string m_strQuery;
    std::string m_strSuffixAndQuery;
};

// The url with the password of its account shown as "***" (http://alice:***@host/...), for
// every trace, message and file: exactly the text CQURL::Parse reads as the password is
// hidden, whatever it holds. A url without a password comes back as it is.
std::string HidePassword(const std::string& url);

// The decimal number at the start of a text, read like atoi: leading white space skipped, an
// optional sign, digits up to the first other character (none: 0), clamped to 32 bits.
int32_t ReadLeadingNumber(const std::string& text);

}  // namespace QNetwork::QProtocol
