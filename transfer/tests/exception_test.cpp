// Ondrel::Exception: message composition, nesting through wrappers, the fixed texts.
#include "transfer/ondrel/exception.h"

#include <gtest/gtest.h>
#include <winsock2.h>

#include <string>

using Ondrel::Exception;

namespace {

TEST(ExceptionTest, MessageIsTheCodeOrTheCodeAndTheDetail) {
  struct {
    const char* code;
    const char* detail;
    const char* message;
  } cases[] = {
      {"socks4_request_failed", "", "socks4_request_failed"},
      {"http_bind_fail", "not support", "http_bind_fail <<< not support"},
      {"", "x", " <<< x"},
  };
  for (const auto& c : cases) EXPECT_EQ(Exception(c.code, c.detail).message(), c.message);
}

// What a wrapping operation does: raise its own code with the caught message as detail.
void Rethrow(const char* code, void (*inner)()) {
  try {
    inner();
  } catch (const Exception& e) {
    throw Exception(code, e.message());
  }
}

TEST(ExceptionTest, WrappedMessagesNestFromTheOutside) {
  try {
    Rethrow(Ondrel::codes::kSocks4ConnectFail, [] {
      WSASetLastError(10060);
      throw Exception(Ondrel::codes::kSocketConnectTimeout, Ondrel::WinsockErrorText());
    });
    FAIL() << "nothing thrown";
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(),
              "socks4_connect_fail <<< socket_connect_timeout <<< Winsock error code: 10060");
  }
}

TEST(ExceptionTest, CopyKeepsTheMessageAndThrowsByValue) {
  Exception original("ftp_stat_fail", "550 no");
  Exception copy(original);
  EXPECT_EQ(copy.message(), "ftp_stat_fail <<< 550 no");
  try {
    throw copy;
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), original.message());
  }
}

TEST(ExceptionTest, WinsockTextHasTheErrorValueAndNoLineEnd) {
  WSASetLastError(10061);
  EXPECT_EQ(Ondrel::WinsockErrorText(), "Winsock error code: 10061");
  WSASetLastError(0);
  EXPECT_EQ(Ondrel::WinsockErrorText(), "Winsock error code: 0");
}

TEST(ExceptionTest, Socks5ReplyTexts) {
  const char* expected[] = {"",
                            "",
                            "Connection not allowed by ruleset",
                            "Network unreachable",
                            "Host unreachable",
                            "Connection refused",
                            "TTL expired",
                            "Command not supported",
                            "Address type not supported",
                            ""};
  for (int code = 0; code < 10; ++code)
    EXPECT_EQ(Ondrel::Socks5ReplyText(code), expected[code]) << "reply " << code;
  EXPECT_EQ(Ondrel::Socks5ReplyText(-1), "");
}

// The texts other parts of the system compare against, written out once more.
TEST(ExceptionTest, CodeTextsAreTheSystemsOwn) {
  namespace c = Ondrel::codes;
  namespace d = Ondrel::details;
  const std::pair<const char*, const char*> texts[] = {
      {c::kSocketCreateFail, "socket_create_fail"},
      {c::kSocketConnectFail, "socket_connect_fail"},
      {c::kSocketConnectException, "socket_connect_exception"},
      {c::kSocketConnectTimeout, "socket_connect_timeout"},
      {c::kSocketBindFail, "socket_bind_fail"},
      {c::kSocketListenFail, "socket_listen_fail"},
      {c::kSocketAcceptFail, "socket_accept_fail"},
      {c::kSocks4ConnectFail, "socks4_connect_fail"},
      {c::kSocks4RequestFailed, "socks4_request_failed"},
      {c::kSocks4RequestRejected, "socks4_request_rejected"},
      {c::kSocks4BadResponse, "socks4_bad_response"},
      {c::kSocks4BindFail, "socks4_bind_fail"},
      {c::kSocks4AcceptFail, "socks4_accept_fail"},
      {c::kSocks5AuthFail, "socks5_auth_fail"},
      {c::kSocks5RespAuthFail, "socks5_respauth_fail"},
      {c::kSocks5RequestFailed, "socks5_request_failed"},
      {c::kSocks5BadResponse, "socks5_bad_response"},
      {c::kSocks5ConnectFail, "socks5_connect_fail"},
      {c::kSocks5BindFail, "socks5_bind_fail"},
      {c::kSocks5BindRequestFailed, "mpSockets5_request_failed"},
      {c::kSocks5AcceptFail, "socks5_accept_fail"},
      {c::kHttpConnectFail, "http_connect_fail"},
      {c::kHttpBindFail, "http_bind_fail"},
      {c::kConnInvalidSocket, "conn_invalid_socket"},
      {c::kFtpLoginFail, "ftp_login_fail"},
      {c::kFtpPortCmdFail, "ftp_port_cmd_fail"},
      {c::kFtpStartFail, "ftp_start_fail"},
      {c::kFtpStatFail, "ftp_stat_fail"},
      {c::kFtpListFail, "ftp_list_fail"},
      {d::kTimeout, "timeout"},
      {d::kTerminate, "terminate"},
      {d::kSelectError, "select error"},
      {d::kClosed, "closed"},
      {d::kServerRefuse, "server refuse"},
      {d::kNotSupport, "not support"},
      {d::kIdentdConnectFail, "identd_connect_fail"},
      {d::kIdentdAuthFail, "identd_auth_fail"},
      {d::kSocks4ConnectionRejected, "socks4_connection_rejected"},
      {d::kAuthMethodNotSupported, "Authentication method not supported"},
      {d::kInvalidUserPassword, "Invalid Username/Password"},
  };
  for (const auto& t : texts) EXPECT_STREQ(t.first, t.second);
}

}  // namespace
